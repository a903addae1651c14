// The shared state, its tables at load and the scalar POSIX functions.
#include "rand48.h"

#include "vekra.h"

namespace vekra {
namespace rand48 {
namespace {

// Both rows start with the standard parameters, computed here at compile
// time: a program that never calls lcong48 does no table work at run time.
constexpr Tables initial_tables() {
  Tables t{};
  for (int r = 0; r < 2; ++r) {
    uint64_t mul = kStdA, add = kStdC;
    for (int k = 0; k < kSteps; ++k) {
      t.step_mul[r][k] = mul;
      t.step_add[r][k] = add;
      add = (kStdA * add + kStdC) & kMask48;
      mul = (mul * kStdA) & kMask48;
    }
    for (unsigned m = 0; m < kMasks; ++m) {
      for (int j = 0; j < kMaskLanes; ++j) {
        const int k = prefix_count(m, j);
        t.mask_mul[r][m][j] = k ? t.step_mul[r][k - 1] : 1;
        t.mask_add[r][m][j] = k ? t.step_add[r][k - 1] : 0;
      }
    }
  }
  return t;
}
constexpr Tables kInitialTables = initial_tables();
static_assert(kInitialTables.step_mul[0][1] == ((kStdA * kStdA) & kMask48), "a^2");
static_assert(kInitialTables.mask_add[0][0xA][1] == kStdC, "mask 0b1010, lane 1: one step");

unsigned short seed48_buffer[3];

inline uint64_t step(uint64_t v) {
  const uint64_t* row = step_row;
  return (row[0] * v + row[kStepAdd]) & kMask48;
}
// Exact: a 48-bit integer is a double, and the scale is a power of two.
inline double to_unit(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)) * 0x1p-48; }
inline long top31(uint64_t v) { return static_cast<long>(v >> 17); }
inline long signed32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 16)); }

}  // namespace

Tables tables = kInitialTables;
uint64_t current = 0;
int32_t selector = 0;
const uint64_t* step_row = tables.step_mul[0];
const uint64_t* mask_row = tables.mask_mul[0][0];

const FormConstants kFormConstants = {{{0x1p52, 0x1p52, 0x1p52, 0x1p52}},
                                       {{0x1p-48, 0x1p-48, 0x1p-48, 0x1p-48}},
                                       {{0x0.0ffffffffffffp-1022, 0x0.0ffffffffffffp-1022, 0x0.0ffffffffffffp-1022,
                                         0x0.0ffffffffffffp-1022}}};

namespace {
constexpr uint64_t lane(unsigned m, int j) { return (m >> j) & 1u ? ~uint64_t{0} : 0; }
}  // namespace
alignas(32) const uint64_t kSelect[16][4] = {
#define VEKRA_R48_SEL(m) {lane(m, 0), lane(m, 1), lane(m, 2), lane(m, 3)},
    VEKRA_R48_SEL(0) VEKRA_R48_SEL(1) VEKRA_R48_SEL(2) VEKRA_R48_SEL(3) VEKRA_R48_SEL(4) VEKRA_R48_SEL(5)
    VEKRA_R48_SEL(6) VEKRA_R48_SEL(7) VEKRA_R48_SEL(8) VEKRA_R48_SEL(9) VEKRA_R48_SEL(10) VEKRA_R48_SEL(11)
    VEKRA_R48_SEL(12) VEKRA_R48_SEL(13) VEKRA_R48_SEL(14) VEKRA_R48_SEL(15)
#undef VEKRA_R48_SEL
};

}  // namespace rand48
}  // namespace vekra

using namespace vekra::rand48;

extern "C" {

VEKRA_API double drand48(void) noexcept { return to_unit(current = step(current)); }

VEKRA_API double erand48(unsigned short xsubi[3]) noexcept {
  const uint64_t v = step(load48(xsubi));
  store48(xsubi, v);
  return to_unit(v);
}

VEKRA_API long lrand48(void) noexcept { return top31(current = step(current)); }

VEKRA_API long nrand48(unsigned short xsubi[3]) noexcept {
  const uint64_t v = step(load48(xsubi));
  store48(xsubi, v);
  return top31(v);
}

VEKRA_API long mrand48(void) noexcept { return signed32(current = step(current)); }

VEKRA_API long jrand48(unsigned short xsubi[3]) noexcept {
  const uint64_t v = step(load48(xsubi));
  store48(xsubi, v);
  return signed32(v);
}

VEKRA_API void srand48(long seedval) noexcept {
  select_row(0);
  current = uint64_t{static_cast<uint32_t>(seedval)} << 16 | 0x330E;
}

VEKRA_API unsigned short* seed48(unsigned short seed16v[3]) noexcept {
  // The previous value is saved before the argument is read, as the C
  // library does: seed48(seed48(v)) therefore leaves the state at v.
  store48(seed48_buffer, current);
  current = load48(seed16v);
  select_row(0);
  return seed48_buffer;
}

}  // extern "C"
