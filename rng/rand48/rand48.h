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

// Defined in state.cpp; hidden, reached PC-relative from every level.
extern Tables tables;
extern uint64_t current;   // the value X, bits 48..63 always zero
extern int32_t selector;   // 0 standard, 1 lcong48's row

// Number of set bits of m among bits 0..j.
constexpr int prefix_count(unsigned m, int j) {
  int k = 0;
  for (int i = 0; i <= j; ++i) k += (m >> i) & 1u;
  return k;
}

// kSelect[m]: lane j all-ones when bit j of m is set (m < 16), the clean
// lane masks of the vector-masked forms.
extern const uint64_t kSelect[16][4];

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
// O::jump(v, mul, add) = (mul[j] * v + add[j]) mod 2^48 in lane j, O::last
// the last lane, O::get/put the state of a three-word array (put from the
// last lane). Each level instantiates it with operations of its own
// namespace, so the copies never share a symbol.
template <class O>
struct Forms {
  using VI = typename O::VI;
  static VI next(uint64_t v) {
    const int r = selector;
    return O::jump(v, tables.step_mul[r], tables.step_add[r]);
  }
  static VI next(uint64_t v, unsigned m) {
    const int r = selector;
    return O::jump(v, tables.mask_mul[r][m], tables.mask_add[r][m]);
  }
  static VI shared() {
    const VI y = next(current);
    current = O::last(y);
    return y;
  }
  static VI shared(unsigned m) {
    const VI y = next(current, m);
    current = O::last(y);
    return y;
  }
  static VI array(unsigned short* s) {
    const VI y = next(O::get(s));
    O::put(s, y);
    return y;
  }
  static VI array(unsigned short* s, unsigned m) {
    const VI y = next(O::get(s), m);
    O::put(s, y);
    return y;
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
