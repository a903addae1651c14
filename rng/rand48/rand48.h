// Process-wide state of the 48-bit family, shared by the POSIX functions and
// their SIMD forms.
//
// The sequence is X' = (a * X + c) mod 2^48. Two parameter rows: row 0 holds
// the standard a = 0x5DEECE66D, c = 0xB for good; row 1 holds whatever the
// last lcong48 gave (the standard values until then). The selector says
// which row is in use, so a step reads its a and c with one indexed load.
//
// Step tables: entry k of a row jumps k + 1 elements at once:
//   step_mul[k] = a^(k+1),  step_add[k] = c * (1 + a + ... + a^k)   (mod 2^48)
// A vector form of width N loads entries 0..N-1 and applies them to one
// broadcast value, so lane j holds the element j + 1 steps ahead.
//
// Masked-lane tables: for each 8-bit lane mask m, lane j jumps by the number
// k of set bits of m in bits 0..j (k = 0: multiplier 1, addend 0). A masked
// form applies entry m, so the i-th selected lane gets the i-th next element
// and the last lane always holds the new state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vekra {
namespace rand48 {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
constexpr uint64_t kStdA = 0x5DEECE66Dull;
constexpr uint64_t kStdC = 0xB;
constexpr int kSteps = 32;
constexpr int kMasks = 256;
constexpr int kMaskLanes = 8;

struct Tables {
  alignas(64) uint64_t step_mul[2][kSteps];
  alignas(64) uint64_t step_add[2][kSteps];
  alignas(64) uint64_t mask_mul[2][kMasks][kMaskLanes];
  alignas(64) uint64_t mask_add[2][kMasks][kMaskLanes];
};

// Defined in state.cpp; hidden, reached PC-relative from every level (the
// declarations say so too: otherwise each access would load the address
// from the GOT first, which the linker can only turn into a lea).
#define VEKRA_R48_HIDDEN __attribute__((visibility("hidden")))
VEKRA_R48_HIDDEN extern Tables tables;
VEKRA_R48_HIDDEN extern uint64_t current;   // the value X, bits 48..63 always zero
VEKRA_R48_HIDDEN extern int32_t selector;   // 0 standard, 1 lcong48's row

// The rows the selector chooses, kept as pointers beside it: step_row is
// tables.step_mul[selector], mask_row tables.mask_mul[selector][0]. A row's
// addends lie a fixed distance after its multipliers (kStepAdd, kMaskAdd
// entries), so one load reaches the whole row and a form does no address
// arithmetic on the selector. Every store of the selector goes through
// select_row, which keeps the three together.
VEKRA_R48_HIDDEN extern const uint64_t* step_row;
VEKRA_R48_HIDDEN extern const uint64_t* mask_row;
constexpr std::ptrdiff_t kStepAdd = (offsetof(Tables, step_add) - offsetof(Tables, step_mul)) / 8;
constexpr std::ptrdiff_t kMaskAdd = (offsetof(Tables, mask_add) - offsetof(Tables, mask_mul)) / 8;
static_assert(kStepAdd == 2 * kSteps && kMaskAdd == 2 * kMasks * kMaskLanes, "rows of one table are adjacent");

inline void select_row(int32_t r) {
  selector = r;
  step_row = tables.step_mul[r];
  mask_row = tables.mask_mul[r][0];
}

// Number of set bits of m among bits 0..j.
constexpr int prefix_count(unsigned m, int j) {
  int k = 0;
  for (int i = 0; i <= j; ++i) k += (m >> i) & 1u;
  return k;
}

// The double constants of the forms below AVX-512 as whole vectors, defined
// in state.cpp so that no level sees their values: each is then the memory
// operand of the one instruction that uses it. Written as broadcasts, the
// compiler would first load each into a register (a load and a shuffle in
// SSE2, a broadcast in AVX), one more instruction apiece in forms of about
// twenty. two52: 2^52, which is also the bias whose bits are OR-ed in;
// scale: 2^-48; mask48: the double whose bits are 2^48 - 1.
struct alignas(32) Splat4 {
  double v[4];
};
struct FormConstants {
  Splat4 two52, scale, mask48;
};
VEKRA_R48_HIDDEN extern const FormConstants kFormConstants;

// kSelect[m]: lane j all-ones when bit j of m is set (m < 16), the clean
// lane masks of the vector-masked forms.
VEKRA_R48_HIDDEN extern const uint64_t kSelect[16][4];

// 48-bit value of a three-word array, least significant word first.
inline uint64_t load48(const unsigned short* s) {
  return uint64_t{s[0]} | uint64_t{s[1]} << 16 | uint64_t{s[2]} << 32;
}
inline void store48(unsigned short* s, uint64_t v) {
  s[0] = static_cast<unsigned short>(v);
  s[1] = static_cast<unsigned short>(v >> 16);
  s[2] = static_cast<unsigned short>(v >> 32);
}

// The forms, generic over the lane operations O of one width and level:
// O::jump(v, mul, add) = (mul[j] * v + add[j]) mod 2^48 in lane j, j < O::N,
// and O::get/put the state of a three-word array. Each level instantiates it
// with operations of its own namespace, so the copies never share a symbol.
//
// The new state, the value of the last lane, is computed apart in a general
// register with one scalar multiply-add of the same entry: taking it from
// the vector would put the whole vector computation and a lane extraction on
// the serial chain from one call to the next.
template <class O>
struct Forms {
  using VI = typename O::VI;
  static constexpr int N = O::N;
  static uint64_t last(uint64_t v, const uint64_t* mul, const uint64_t* add) {
    return (mul[N - 1] * v + add[N - 1]) & kMask48;
  }
  static VI shared() {
    const uint64_t* mul = step_row;
    const uint64_t v = current;
    current = last(v, mul, mul + kStepAdd);
    return O::jump(v, mul, mul + kStepAdd);
  }
  static VI shared(unsigned m) {
    const uint64_t* mul = mask_row + m * kMaskLanes;
    const uint64_t v = current;
    current = last(v, mul, mul + kMaskAdd);
    return O::jump(v, mul, mul + kMaskAdd);
  }
  static VI array(unsigned short* s) {
    const uint64_t* mul = step_row;
    const uint64_t v = O::get(s);
    O::put(s, last(v, mul, mul + kStepAdd));
    return O::jump(v, mul, mul + kStepAdd);
  }
  static VI array(unsigned short* s, unsigned m) {
    const uint64_t* mul = mask_row + m * kMaskLanes;
    const uint64_t v = O::get(s);
    O::put(s, last(v, mul, mul + kMaskAdd));
    return O::jump(v, mul, mul + kMaskAdd);
  }
};

// lcong48, one implementation per processor level (simd.cpp); all write the
// same row 1.
namespace base { void lcong48_impl(unsigned short param[7]); }
namespace avx1 { void lcong48_impl(unsigned short param[7]); }
namespace avx2 { void lcong48_impl(unsigned short param[7]); }
namespace qrx { void lcong48_impl(unsigned short param[7]); }

}  // namespace rand48
}  // namespace vekra
