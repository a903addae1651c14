// The C++ face's CPU check called from a unit of each set: on a processor
// without the set it must still run (its code stays baseline code).
#include <vekra.hpp>

#define VEKRA_CHECK_NAME_(id) header_cpp_supports_##id
#define VEKRA_CHECK_NAME(id) VEKRA_CHECK_NAME_(id)

extern "C" int VEKRA_CHECK_NAME(VEKRA_SET_ID)(int set) {
  return vekra::cpu_supports(static_cast<vekra::set_id>(set)) ? 1 : 0;
}
