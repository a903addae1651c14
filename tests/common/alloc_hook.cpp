// posix_memalign for the allocation tests (see alloc_hook.h); the C library's
// own serves every call that is not made to fail.
#include "alloc_hook.h"

#include <dlfcn.h>
#include <errno.h>

namespace vekra_test {
namespace alloc_hook {
int fail_next = 0;
bool fail_with_null = false;
int calls = 0;
std::size_t last_size = 0, last_alignment = 0;
}  // namespace alloc_hook
}  // namespace vekra_test

extern "C" int posix_memalign(void** p, size_t alignment, size_t size) {
  namespace hook = vekra_test::alloc_hook;
  using Fn = int (*)(void**, size_t, size_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_memalign"));
  ++hook::calls;
  hook::last_size = size;
  hook::last_alignment = alignment;
  if (hook::fail_next > 0) {
    --hook::fail_next;
    if (hook::fail_with_null) {
      *p = nullptr;
      return 0;
    }
    return ENOMEM;
  }
  return real(p, alignment, size);
}
