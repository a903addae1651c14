/* The header's CPU check, compiled as C once per set with that set's flags:
   every copy must run (and agree) on any processor, even one without the
   set it was compiled for. */
#include <vekra.h>

#define VEKRA_CHECK_NAME_(what, id) header_##what##_##id
#define VEKRA_CHECK_NAME(what, id) VEKRA_CHECK_NAME_(what, id)

unsigned VEKRA_CHECK_NAME(supported_sets, VEKRA_SET_ID)(void) { return vekra_supported_sets(); }
int VEKRA_CHECK_NAME(cpu_supports, VEKRA_SET_ID)(int set) { return vekra_cpu_supports(set); }
