// The posix_memalign of a test executable that links alloc_hook.cpp: libvekra's
// calls bind to it, so a test can count them and make them fail. Link it only
// into the executables that test allocation (vekra_alloc_hook).
#pragma once

#include <cstddef>

namespace vekra_test {
namespace alloc_hook {

// While fail_next > 0 (counting down), each call fails: it returns ENOMEM or,
// with fail_with_null, the other failure the library must catch, 0 with a
// null pointer.
extern int fail_next;
extern bool fail_with_null;
// Every call counts, failed or not; the last request is kept.
extern int calls;
extern std::size_t last_size, last_alignment;

}  // namespace alloc_hook
}  // namespace vekra_test
