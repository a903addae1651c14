// The variant set a translation unit is compiled for.
//
// Every source under rng/frame, rng/engines and rng/distributions is compiled
// three times, once per set, with that set's instruction flags,
// VEKRA_SET_ID = 0 (sse2), 1 (lumoavx2) or 2 (lumoavx512) and VEKRA_SET its
// name (cmake/VekraSets.cmake). All of its code lives in namespace
// vekra::VEKRA_NS, so the three copies never share a
// symbol: an inline function or template emitted by two sets would otherwise
// be one weak symbol, and the linker could keep the AVX-512 copy for all.
// The only names outside that namespace are the exported vekra_<set>_...
// functions, which carry the set in their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vekra.h"

#if !defined(VEKRA_SET_ID) || !defined(VEKRA_SET)
#error "per-set sources are compiled with VEKRA_SET_ID and VEKRA_SET (cmake/VekraSets.cmake)"
#endif
#define VEKRA_NS VEKRA_SET

#define VEKRA_CAT_(a, b) a##b
#define VEKRA_CAT(a, b) VEKRA_CAT_(a, b)
// VEKRA_FN(op) is the exported name vekra_<set>_<op>;
// VEKRA_T(name) the public type vekra_<set>_<name>.
#define VEKRA_FN(op) VEKRA_CAT(VEKRA_CAT(vekra_, VEKRA_NS), VEKRA_CAT(_, op))
#define VEKRA_T(name) VEKRA_CAT(VEKRA_CAT(vekra_, VEKRA_NS), VEKRA_CAT(_, name))

// Applies X to every request width.
#define VEKRA_FOR_EACH_WIDTH(X) X(1) X(2) X(4) X(8) X(16) X(32)

namespace vekra {
namespace VEKRA_NS {

// Vector width in bytes (16, 32, 64) and number of 64-bit lanes.
constexpr int V = 16 << VEKRA_SET_ID;
constexpr int L = V / 8;

using EngineHandle = VEKRA_T(engine);
using DistributionHandle = VEKRA_T(distribution);

// Result<E, N>: the public result type of N elements of type E.
template <typename E, int N>
struct ResultOf;
#define VEKRA_RESULT_(E, T, N) \
  template <>                  \
  struct ResultOf<E, N> {      \
    using type = VEKRA_T(T##N##_t); \
  };
#define VEKRA_RESULTS_(E, T) \
  VEKRA_RESULT_(E, T, 1)     \
  VEKRA_RESULT_(E, T, 2)     \
  VEKRA_RESULT_(E, T, 4)     \
  VEKRA_RESULT_(E, T, 8)     \
  VEKRA_RESULT_(E, T, 16)    \
  VEKRA_RESULT_(E, T, 32)
VEKRA_RESULTS_(uint32_t, uint)
VEKRA_RESULTS_(int32_t, int)
VEKRA_RESULTS_(float, float)
VEKRA_RESULTS_(uint64_t, ulong)
VEKRA_RESULTS_(double, double)
#undef VEKRA_RESULTS_
#undef VEKRA_RESULT_
template <typename E, int N>
using Result = typename ResultOf<E, N>::type;

// One group G<N> for each request width, member w<N>; at<N>(b) selects it.
// A kind fills the groups from a policy M with `template <int N> static
// constexpr G<N> at()`, by by_width<G, M>(). Members rather than bases, so
// that a record stays standard-layout and offsetof reaches every entry.
template <template <int> class G>
struct ByWidth {
  G<1> w1;
  G<2> w2;
  G<4> w4;
  G<8> w8;
  G<16> w16;
  G<32> w32;
};
template <int N, template <int> class G>
constexpr const G<N>& at(const ByWidth<G>& b) {
  if constexpr (N == 1) return b.w1;
  else if constexpr (N == 2) return b.w2;
  else if constexpr (N == 4) return b.w4;
  else if constexpr (N == 8) return b.w8;
  else if constexpr (N == 16) return b.w16;
  else return b.w32;
}
template <template <int> class G, class M>
constexpr ByWidth<G> by_width() {
  return {M::template at<1>(), M::template at<2>(), M::template at<4>(),
          M::template at<8>(), M::template at<16>(), M::template at<32>()};
}

// Whether R is one of the public structs of vectors (member v).
template <typename R, typename = void>
struct HasVectors : std::false_type {};
template <typename R>
struct HasVectors<R, std::void_t<decltype(sizeof(R::v))>> : std::true_type {};

// m = v where they are the same type, else the bytes of v.
template <typename M>
inline void assign(M& m, const M& v) {
  m = v;
}
template <typename M, typename Vec>
inline void assign(M& m, const Vec& v) {
  std::memcpy(&m, &v, sizeof m);
}

// Writes the bytes of v at byte offset off of result r. Results are filled
// piecewise in element order. A whole member vector, or the whole of a
// native vector result, is assigned as such, so that the compiler writes
// straight into the caller's return slot.
template <typename R, typename Vec>
inline void put(R& r, std::size_t off, const Vec& v) {
  static_assert(sizeof(Vec) <= sizeof(R), "piece larger than result");
  if constexpr (HasVectors<R>::value) {
    if constexpr (sizeof(r.v[0]) == sizeof(Vec)) {
      assign(r.v[off / sizeof(Vec)], v);
      return;
    }
  } else if constexpr (sizeof(R) == sizeof(Vec)) {
    assign(r, v);
    return;
  }
  std::memcpy(reinterpret_cast<char*>(&r) + off, &v, sizeof(Vec));
}

// A result no wider than v: its leading bytes (the elements past N of a
// 128-bit result are unspecified).
template <typename R, typename Vec>
inline void put_prefix(R& r, const Vec& v) {
  static_assert(sizeof(R) <= sizeof(Vec), "result wider than vector");
  std::memcpy(&r, &v, sizeof(R));
}

// Element 0 of a result, for the scalar generate_<type> forms.
template <typename E, typename R>
inline E first(const R& r) {
  E e;
  std::memcpy(&e, &r, sizeof e);
  return e;
}

// Declarations of library-internal functions and data defined in another
// unit: hidden, so calls and loads are direct rather than through the PLT
// and GOT (-fvisibility=hidden only covers definitions).
#define VEKRA_INTERNAL __attribute__((visibility("hidden")))

// Status word of this thread and set (defined in frame.cpp).
VEKRA_INTERNAL void fail(int32_t code);

// One block of size bytes aligned to V from posix_memalign, or null after
// writing VEKRA_STATUS_OUT_OF_MEMORY.
VEKRA_INTERNAL void* allocate(std::size_t size);

// Writes code to the status word and returns a zero result; kept out of line
// and cold so that the checks on the hot paths stay a test and a branch.
template <typename R>
__attribute__((noinline, cold)) R fail_with_zero(int32_t code) {
  fail(code);
  return R{};
}

}  // namespace VEKRA_NS
}  // namespace vekra
