// The engine method table of one set: one record per kind, indexed by kind.
#include "cong31.h"
#include "mcg59.h"
#include "mt19937.h"

namespace vekra {
namespace VEKRA_NS {

const EngineRecord kEngineTable[5] = {
    cong31_record<Rand0>(),
    cong31_record<Rand>(),
    cong31_record<Mcg31m1>(),
    mcg59_record(),
    mt19937_record(),
};

}  // namespace VEKRA_NS
}  // namespace vekra
