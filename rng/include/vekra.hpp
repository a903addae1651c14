// vekra.hpp - C++ interface to libvekra (header-only, over vekra.h).
//
// What it adds to the C API:
//   - a tag type per variant set (vekra::sse2, vekra::lumoavx2,
//     vekra::lumoavx512), declared only where the unit enables the set, as
//     vekra.h declares the set's functions;
//   - move-only owners of engines and distributions (vekra::engine,
//     vekra::distribution) that free their object once, with an explicit
//     clone();
//   - engines of a known kind that are uniform random bit generators, so they
//     work with the <random> distributions and with std::shuffle, and that
//     have the rest of a <random> engine's operations (seeding from a seed
//     or a seed sequence, discard, ==, << and >> of the whole state; see
//     "As a <random> engine" in class engine for what differs), and
//     vekra::random_engine, which meets every requirement (copyable, seeded
//     when default-constructed);
//   - vekra::urbg_adapter, which feeds the distributions from any uniform
//     random bit generator;
//   - generate<N>() into a std::array and fill() of any length, taking the
//     widest requests first (the values are those of one stream), and
//     vekra::buffered for fast per-value use;
//   - one exception type, vekra::error, for every failure: the C status code,
//     its name and the operation that failed;
//   - vekra::supported_sets() / cpu_supports() / best_set(): which sets this
//     CPU runs, and vekra::dispatch() to run code with the best one.
//
// The C library itself never throws; this header turns what it reports into
// exceptions. Handles are checked here before they reach the C API: an empty
// (default-constructed or moved-from) object throws error with
// VEKRA_STATUS_NULL_ENGINE or VEKRA_STATUS_NULL_DISTRIBUTION and calls
// nothing. Failures reported by the C API leave the C status word as the C
// call left it.
//
// Instruction sets and units. A set's types exist only in translation units
// compiled with the set's flags:
//
//   vekra::sse2        -msse2 -msse3 -mssse3 (declared in every x86-64 unit;
//                      the CPU needs SSE2, SSE3 and SSSE3)
//   vekra::lumoavx2    -mavx2 -mfma -mbmi2 (CPU: AVX2, FMA, BMI2)
//   vekra::lumoavx512  -mavx512f -mavx512dq -mavx512bw -mavx512vl -mfma -mbmi2
//                      (CPU: AVX-512 F, DQ, BW and VL, AVX2, FMA, BMI2)
//
// A program that uses more than one set keeps each set's code in units
// compiled with that set's flags (cmake/VekraSets.cmake: vekra_variant_objects
// compiles one source once per set) and calls them from baseline code only
// after checking the CPU, typically through vekra::dispatch:
//
//   // work.h, shared by all units
//   template <vekra::set_id> double work(int n);
//
//   // work_set.cpp, compiled once per set
//   #include <vekra.hpp>
//   #include "work.h"
//   using S = vekra::native_set;                 // the set of this unit
//   template <> double work<S::id>(int n) {
//     auto e = vekra::engine<S>::mcg31m1(7);
//     auto u = vekra::distribution<S, double>::uniform(0.0, 1.0);
//     ...
//   }
//
//   // main.cpp, baseline flags
//   double r = vekra::dispatch([&](auto set) { return work<set()>(n); });
//
// Why: inline functions and templates are emitted in every unit that uses
// them and the linker keeps one copy. A copy compiled with AVX-512 flags can
// end up serving a unit built for a CPU without AVX-512. Everything in this
// header that is compiled with a set's flags lives in an inline namespace
// named after the unit's instruction level (vekra::isa_avx512_fma_bmi2 and
// the like: the widest of SSE2, SSSE3, SSE4.1, AVX, AVX2 and AVX-512F, then
// FMA and BMI2), so units of different levels never share a copy of it
// (keep any further flags the same across the units of one level). The few
// parts shared by all units (vekra::error, the CPU query) are compiled for
// the x86-64 baseline whatever the unit's flags. Standard templates used
// with a vekra type (std::shuffle with an engine, std::uniform_int_distribution
// called with one) carry the level in their names as well. Other standard
// templates that a per-set unit instantiates (containers of plain types, the
// helpers of algorithms) are outside this protection: keep containers in
// baseline code and pass plain arrays between the units, as the examples and
// tests do (tests/cpp/check_isa_code.sh checks such objects). A vekra type also differs between
// units of different levels, so it cannot cross such a unit boundary in a
// function signature (the link fails rather than mixing code).
#ifndef VEKRA_HPP
#define VEKRA_HPP

#include <vekra.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <type_traits>
#include <utility>
#if __cplusplus >= 202002L
#include <concepts>
#include <memory>
#endif

// Set-neutral inline code is compiled for the x86-64 baseline in every unit,
// so whichever copy the linker keeps runs on any CPU. It is never inlined:
// inlined into a unit of a wider set it would take that unit's instructions
// (cpu_supports called from an AVX2 unit would shift with BMI2's shrx).
#if defined(__clang__)
#define VEKRA_HPP_BASELINE __attribute__((target("no-sse3,no-popcnt,no-bmi,no-bmi2,no-lzcnt"), noinline))
#else
#define VEKRA_HPP_BASELINE __attribute__((target("arch=x86-64"), noinline))
#endif

// base_detail::query_sets(): the sets the processor and the OS support.
#include "vekra/detail/cpu.hpp"

namespace vekra {

// ---- Sets, kinds, status names (shared by all units) ------------------------

// The three variant sets, in order of width.
enum class set_id : int { sse2 = 0, lumoavx2 = 1, lumoavx512 = 2 };

// A set as a compile-time value: vekra::dispatch passes one of these.
template <set_id S>
using set_constant = std::integral_constant<set_id, S>;

// Engine kinds (the VEKRA_ENGINE_* values); any = not known at compile time.
enum class kind : int32_t {
  any = -1,
  rand0 = VEKRA_ENGINE_RAND0,
  rand = VEKRA_ENGINE_RAND,
  mcg31m1 = VEKRA_ENGINE_MCG31M1,
  mcg59 = VEKRA_ENGINE_MCG59,
  mt19937 = VEKRA_ENGINE_MT19937
};

// Distribution kinds.
enum class distribution_kind : int32_t { uniform = 0, normal = 1 };

// "sse2", "lumoavx2", "lumoavx512".
VEKRA_HPP_BASELINE constexpr const char* set_name(set_id s) noexcept {
  return s == set_id::sse2 ? "sse2" : s == set_id::lumoavx2 ? "lumoavx2" : "lumoavx512";
}

// What a set needs of the CPU beyond x86-64, as cpu_supports() tests it:
// "SSE3 or SSSE3", "AVX2, FMA or BMI2", "AVX-512 F, DQ, BW or VL" (with the
// register state saved by the OS).
VEKRA_HPP_BASELINE constexpr const char* set_needs(set_id s) noexcept {
  return s == set_id::sse2 ? "SSE3 or SSSE3" : s == set_id::lumoavx2 ? "AVX2, FMA or BMI2" : "AVX-512 F, DQ, BW or VL";
}

// "rand0", "rand", "mcg31m1", "mcg59", "mt19937" ("any" for kind::any).
VEKRA_HPP_BASELINE constexpr const char* kind_name(kind k) noexcept {
  switch (k) {
    case kind::rand0: return "rand0";
    case kind::rand: return "rand";
    case kind::mcg31m1: return "mcg31m1";
    case kind::mcg59: return "mcg59";
    case kind::mt19937: return "mt19937";
    case kind::any: break;
  }
  return "any";
}

// The name of a status code as vekra.h spells it ("VEKRA_STATUS_BAD_RANGE"),
// or "VEKRA_STATUS_UNKNOWN".
VEKRA_HPP_BASELINE constexpr const char* status_name(int32_t code) noexcept {
  switch (code) { VEKRA__STATUS_TABLE(VEKRA__STATUS_NAME_CASE) }
  return "VEKRA_STATUS_UNKNOWN";
}

// What a status code means, in a few words.
VEKRA_HPP_BASELINE constexpr const char* status_description(int32_t code) noexcept {
  switch (code) { VEKRA__STATUS_TABLE(VEKRA__STATUS_TEXT_CASE) }
  return "unknown status";
}

// ---- The exception -----------------------------------------------------------

// Every failure of this interface. code() is the C status code (VEKRA_STATUS_*),
// name() its name, operation() the C function or member that failed; what()
// reads "vekra_sse2_new_uniform_distribution_int: bad range
// (VEKRA_STATUS_BAD_RANGE, -10)".
class error : public std::exception {
 public:
  VEKRA_HPP_BASELINE error(int32_t code, const char* operation) noexcept : code_(code), operation_(operation) {
    std::snprintf(message_, sizeof message_, "%s: %s (%s, %d)", operation, status_description(code),
                  status_name(code), static_cast<int>(code));
  }
  VEKRA_HPP_BASELINE error(const error& o) noexcept
      : std::exception(o), code_(o.code_), operation_(o.operation_) {
    std::memcpy(message_, o.message_, sizeof message_);
  }
  VEKRA_HPP_BASELINE error& operator=(const error& o) noexcept {
    code_ = o.code_;
    operation_ = o.operation_;
    std::memcpy(message_, o.message_, sizeof message_);
    return *this;
  }
  VEKRA_HPP_BASELINE ~error() override {}

  VEKRA_HPP_BASELINE int32_t code() const noexcept { return code_; }
  VEKRA_HPP_BASELINE const char* name() const noexcept { return status_name(code_); }
  VEKRA_HPP_BASELINE const char* operation() const noexcept { return operation_; }
  VEKRA_HPP_BASELINE const char* what() const noexcept override { return message_; }

 private:
  int32_t code_;
  const char* operation_;
  char message_[128];
};

// ---- Which sets this CPU runs ------------------------------------------------

namespace base_detail {


[[noreturn]] VEKRA_HPP_BASELINE inline void throw_error(int32_t code, const char* operation) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
  throw error(code, operation);
#else
  (void)code;
  (void)operation;
  std::terminate();
#endif
}

[[noreturn]] VEKRA_HPP_BASELINE inline void throw_missing_set(set_id s) {
  throw_error(VEKRA_STATUS_NOT_SUPPORTED, s == set_id::sse2       ? "vekra::dispatch(sse2): this CPU lacks SSE3 or SSSE3"
                                          : s == set_id::lumoavx2 ? "vekra::dispatch(lumoavx2): this CPU lacks AVX2, FMA or BMI2"
                                                                  : "vekra::dispatch(lumoavx512): this CPU lacks AVX-512 F, DQ, BW or VL");
}

}  // namespace base_detail

// Bit (1u << int(set_id)) for each set this CPU (and its OS) can run;
// measured once per process.
VEKRA_HPP_BASELINE inline unsigned supported_sets() noexcept {
  static const unsigned sets = base_detail::query_sets();
  return sets;
}

VEKRA_HPP_BASELINE inline bool cpu_supports(set_id s) noexcept {
  return (supported_sets() >> static_cast<int>(s)) & 1u;
}

// The widest set this CPU runs (sse2 when it runs none: check cpu_supports).
VEKRA_HPP_BASELINE inline set_id best_set() noexcept {
  const unsigned s = supported_sets();
  return (s & 4u) ? set_id::lumoavx512 : (s & 2u) ? set_id::lumoavx2 : set_id::sse2;
}

// Calls f(vekra::set_constant<s>{}) for the set s chosen at run time, and
// returns what f returns (the same type for all three sets). f is normally a
// generic lambda that calls a function template specialised in the per-set
// units, e.g. [&](auto set) { return work<set()>(n); }; it must not touch a
// set's types itself, since the calling unit is compiled for the baseline.
// Throws error(VEKRA_STATUS_NOT_SUPPORTED) when this CPU cannot run s.
template <class F>
decltype(auto) dispatch(set_id s, F&& f) {
  if (!cpu_supports(s)) base_detail::throw_missing_set(s);
  switch (s) {
    case set_id::lumoavx512: return std::forward<F>(f)(set_constant<set_id::lumoavx512>{});
    case set_id::lumoavx2: return std::forward<F>(f)(set_constant<set_id::lumoavx2>{});
    case set_id::sse2: break;
  }
  return std::forward<F>(f)(set_constant<set_id::sse2>{});
}

// dispatch with the widest set this CPU runs.
template <class F>
decltype(auto) dispatch(F&& f) {
  return dispatch(best_set(), std::forward<F>(f));
}

}  // namespace vekra

// ---- Code compiled with the unit's set flags --------------------------------

#if defined(__AVX512F__)
#define VEKRA_HPP_LEVEL_ avx512
#elif defined(__AVX2__)
#define VEKRA_HPP_LEVEL_ avx2
#elif defined(__AVX__)
#define VEKRA_HPP_LEVEL_ avx
#elif defined(__SSE4_1__)
#define VEKRA_HPP_LEVEL_ sse4
#elif defined(__SSSE3__)
#define VEKRA_HPP_LEVEL_ ssse3
#else
#define VEKRA_HPP_LEVEL_ sse2
#endif
#if defined(__FMA__)
#define VEKRA_HPP_FMA_ _fma
#else
#define VEKRA_HPP_FMA_
#endif
#if defined(__BMI2__)
#define VEKRA_HPP_BMI2_ _bmi2
#else
#define VEKRA_HPP_BMI2_
#endif
#define VEKRA_HPP_CAT4_(a, b, c, d) a##b##c##d
#define VEKRA_HPP_CAT4(a, b, c, d) VEKRA_HPP_CAT4_(a, b, c, d)
// e.g. isa_avx512_fma_bmi2, isa_avx2_fma_bmi2, isa_ssse3, isa_sse2.
#define VEKRA_HPP_ISA VEKRA_HPP_CAT4(isa_, VEKRA_HPP_LEVEL_, VEKRA_HPP_FMA_, VEKRA_HPP_BMI2_)

namespace vekra {
inline namespace VEKRA_HPP_ISA {

// ---- Set tags ------------------------------------------------------------------
//
// Each tag names its set_id, the lanes L (64-bit lanes of the set's vectors,
// which is also the smallest multi-seed count of the congruential kinds) and
// the object alignment V in bytes.

// set_tag<id>: the tag of a set, where this unit enables it.
template <set_id S>
struct set_tag_of;

#define VEKRA_HPP_SET_(set, L)                      \
  struct set {                                      \
    static constexpr set_id id = set_id::set;       \
    static constexpr int lanes = L;                 \
    static constexpr int alignment = 8 * L;         \
    static constexpr const char* name = #set;       \
  };                                                \
  template <>                                       \
  struct set_tag_of<set_id::set> {                  \
    using type = set;                               \
  };
#if defined(VEKRA_HAVE_SSE2)
VEKRA_HPP_SET_(sse2, 2)
#endif
#if defined(VEKRA_HAVE_LUMOAVX2)
VEKRA_HPP_SET_(lumoavx2, 4)
#endif
#if defined(VEKRA_HAVE_LUMOAVX512)
VEKRA_HPP_SET_(lumoavx512, 8)
#endif
#undef VEKRA_HPP_SET_

// The widest set this unit is compiled for: the set of a per-set unit.
#if defined(VEKRA_HAVE_LUMOAVX512)
using native_set = lumoavx512;
#elif defined(VEKRA_HAVE_LUMOAVX2)
using native_set = lumoavx2;
#elif defined(VEKRA_HAVE_SSE2)
using native_set = sse2;
#endif

template <set_id S>
using set_tag = typename set_tag_of<S>::type;

}  // namespace VEKRA_HPP_ISA
}  // namespace vekra

// detail::capi<S>: the C functions of set S under set-neutral names.
#include "vekra/detail/capi.hpp"
// detail::object_view<S>: the engine state for ==, <<, >> and discard.
#include "vekra/detail/state.hpp"

namespace vekra {
inline namespace VEKRA_HPP_ISA {

namespace detail {

using vekra::base_detail::throw_error;

template <class S, class = void>
struct is_set : std::false_type {};
template <class S>
struct is_set<S, std::void_t<decltype(capi<S>::get_status)>> : std::true_type {};

// Throws the status the failed C call of set S left in the status word (or
// fallback, should the word read 0).
template <class S>
[[noreturn]] void raise_status(const char* operation, int32_t fallback) {
  const int32_t code = capi<S>::get_status();
  throw_error(code != 0 ? code : fallback, operation);
}

// Result type, range and seed type of each engine kind.
template <kind K>
struct kind_traits {};
template <uint32_t Min, uint32_t Max, uint32_t DefaultSeed = 1u>
struct bits32 {
  using result_type = uint32_t;
  using seed_type = uint32_t;
  static constexpr seed_type default_seed = DefaultSeed;
  static constexpr result_type min() noexcept { return Min; }
  static constexpr result_type max() noexcept { return Max; }
};
template <>
struct kind_traits<kind::rand0> : bits32<1u, 0x7FFFFFFEu> {};
template <>
struct kind_traits<kind::rand> : bits32<1u, 0x7FFFFFFEu> {};
template <>
struct kind_traits<kind::mcg31m1> : bits32<1u, 0x7FFFFFFEu> {};
template <>
struct kind_traits<kind::mt19937> : bits32<0u, 0xFFFFFFFFu, 5489u> {};
template <>
struct kind_traits<kind::mcg59> {
  using result_type = uint64_t;
  using seed_type = uint64_t;
  static constexpr seed_type default_seed = 1u;
  static constexpr result_type min() noexcept { return 1u; }
  static constexpr result_type max() noexcept { return (uint64_t{1} << 59) - 1u; }
};

constexpr bool serves_uint(kind k) noexcept { return k != kind::mcg59; }
constexpr bool serves_ulong(kind k) noexcept { return k == kind::mcg59; }

// Ranges with data() and size(), such as std::vector, std::array and
// std::span: the seeds are read from data().
template <class R, class T, class = void>
struct is_contiguous_of : std::false_type {};
template <class R, class T>
struct is_contiguous_of<R, T, std::void_t<decltype(std::data(std::declval<R&>())), decltype(std::size(std::declval<R&>()))>>
    : std::is_convertible<decltype(std::data(std::declval<R&>())), T*> {};

// Writes n values through gen.put<N>(T* out), which stores the next N values
// of the stream at out: 32 at a time, then at most one request each of 16, 8,
// 4, 2 and 1.
template <class T, class Gen>
void fill_pointer(Gen& gen, T* out, std::size_t n) {
  for (; n >= 32; n -= 32, out += 32) gen.template put<32>(out);
  if (n & 16) gen.template put<16>(out), out += 16;
  if (n & 8) gen.template put<8>(out), out += 8;
  if (n & 4) gen.template put<4>(out), out += 4;
  if (n & 2) gen.template put<2>(out), out += 2;
  if (n & 1) gen.template put<1>(out);
}

template <int N, class T, class Gen, class It>
It fill_chunk(Gen& gen, It out) {
  T buf[std::size_t{N}];
  gen.template put<N>(buf);
  for (int i = 0; i < N; ++i, ++out) *out = buf[i];
  return out;
}

// fill_pointer over forward iterators: contiguous ones (pointers, and in
// C++20 any contiguous iterator over T) are written directly, others through
// a small buffer.
template <class T, class Gen, class It>
void fill_range(Gen& gen, It first, It last) {
  using value = typename std::iterator_traits<It>::value_type;
  if constexpr (std::is_pointer_v<It> && std::is_same_v<std::remove_cv_t<value>, T>) {
    fill_pointer<T>(gen, first, static_cast<std::size_t>(last - first));
#if __cplusplus >= 202002L && defined(__cpp_lib_concepts)
  } else if constexpr (std::contiguous_iterator<It> && std::is_same_v<std::remove_cv_t<value>, T>) {
    fill_pointer<T>(gen, std::to_address(first), static_cast<std::size_t>(last - first));
#endif
  } else {
    auto n = static_cast<std::size_t>(std::distance(first, last));
    for (; n >= 32; n -= 32) first = fill_chunk<32, T>(gen, first);
    if (n & 16) first = fill_chunk<16, T>(gen, first);
    if (n & 8) first = fill_chunk<8, T>(gen, first);
    if (n & 4) first = fill_chunk<4, T>(gen, first);
    if (n & 2) first = fill_chunk<2, T>(gen, first);
    if (n & 1) fill_chunk<1, T>(gen, first);
  }
}

template <class T, class Gen, class R>
void fill_any(Gen& gen, R& r) {
  if constexpr (is_contiguous_of<R, T>::value) {
    fill_pointer<T>(gen, std::data(r), static_cast<std::size_t>(std::size(r)));
  } else {
    fill_range<T>(gen, std::begin(r), std::end(r));
  }
}

template <int N>
constexpr bool valid_width() {
  return N == 1 || N == 2 || N == 4 || N == 8 || N == 16 || N == 32;
}

// The owner engine and distribution share: one C handle H, moved but never
// copied, deleted once with Api::destroy. Empty after a move, reset() or
// release().
template <class H, class Api>
class unique_handle {
 public:
  using handle_type = H;

  unique_handle() noexcept = default;
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  // Moving hands the object over; the source is left empty.
  unique_handle(unique_handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  unique_handle& operator=(unique_handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  ~unique_handle() { reset(); }

  // Deletes the object now; the owner is empty afterwards.
  void reset() noexcept {
    if (h_) Api::destroy(h_);
    h_ = nullptr;
  }
  // Gives up ownership: the caller deletes the handle with the C API's
  // delete function. The owner is empty afterwards.
  H release() noexcept {
    H h = h_;
    h_ = nullptr;
    return h;
  }
  // The C handle (null when empty), for calls into vekra.h.
  H handle() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != nullptr; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

 protected:
  explicit unique_handle(H h) noexcept : h_(h) {}
  H h_ = nullptr;
};

}  // namespace detail

template <class S, class T>
class distribution;

// ---- Engines ---------------------------------------------------------------------
//
// engine<S, K> owns one engine object of set S. With a kind K it is a uniform
// random bit generator: operator() returns the next value of the stream as
// result_type (uint32_t, or uint64_t for mcg59) in [min(), max()]:
//
//   rand0, rand, mcg31m1   uint32_t  [1, 2^31 - 2]
//   mcg59                  uint64_t  [1, 2^59 - 1]
//   mt19937                uint32_t  [0, 2^32 - 1]
//
// engine<S> (kind::any) holds an engine of any kind; every typed engine moves
// into one. Every request, of any width, takes the next values of the one
// stream, so operator(), generate<N>() and fill() can be mixed freely.
// operator() makes one C call per value and keeps no buffer, so the wrapper's
// position is always the C engine's; fill() is the fast path. An engine is
// used by one thread at a time: clone it for each thread (and leapfrog or
// skip_ahead the clones to split the stream between them).
//
// The named constructors exist on every engine<S, K>:
//   engine<S>::mcg31m1(seed)              one seed
//   engine<S>::mcg31m1(seeds, count)      new_mcg31m1_engine_ex(count, seeds)
//   engine<S>::mcg31m1(range)             a std::vector, std::array, std::span ...
//   engine<S>::mcg31m1({s0, s1, ...})     an initializer list
// and the same for rand0, rand, mt19937 (uint32_t seeds) and mcg59
// (uint64_t seeds). They throw error with VEKRA_STATUS_BAD_SEED_COUNT (a
// count of 2 .. L-1 for the congruential kinds, or above INT32_MAX),
// VEKRA_STATUS_BAD_ARGUMENT (null seeds, a lane seed that reduces to 0) or
// VEKRA_STATUS_OUT_OF_MEMORY. An empty range means no seeds (the default
// seed); a null pointer with a count is passed on as it is.
template <class S, kind K = kind::any>
class engine : public detail::kind_traits<K>,
               public detail::unique_handle<typename detail::capi<S>::engine_t, detail::capi<S>> {
  static_assert(detail::is_set<S>::value,
                "vekra::engine<S>: S is a set tag (vekra::sse2, lumoavx2, lumoavx512) of this unit");
  using api = detail::capi<S>;
  using owner = detail::unique_handle<typename api::engine_t, api>;
  using owner::h_;
  template <class, kind>
  friend class engine;

 public:
  using set_type = S;
  using handle_type = typename api::engine_t;
  static constexpr kind static_kind = K;

#define VEKRA_HPP_NAMED_(name, seed_t)                                                                \
  static engine<S, kind::name> name(seed_t seed) {                                                    \
    return engine<S, kind::name>::make(api::new_engine(kind::name, seed), kind::name, false);         \
  }                                                                                                   \
  static engine<S, kind::name> name(const seed_t* seeds, std::size_t count) {                         \
    return engine<S, kind::name>::make_ex(kind::name, seeds, count);                                  \
  }                                                                                                   \
  static engine<S, kind::name> name(std::initializer_list<seed_t> seeds) {                            \
    return engine<S, kind::name>::make_ex(kind::name, seeds.size() ? seeds.begin() : &zero_seed<seed_t>, seeds.size()); \
  }                                                                                                   \
  template <class R, std::enable_if_t<detail::is_contiguous_of<const R, const seed_t>::value, int> = 0> \
  static engine<S, kind::name> name(const R& seeds) {                                                 \
    const auto n = static_cast<std::size_t>(std::size(seeds));                                        \
    return engine<S, kind::name>::make_ex(kind::name, n ? std::data(seeds) : &zero_seed<seed_t>, n);  \
  }
  VEKRA_HPP_NAMED_(rand0, uint32_t)
  VEKRA_HPP_NAMED_(rand, uint32_t)
  VEKRA_HPP_NAMED_(mcg31m1, uint32_t)
  VEKRA_HPP_NAMED_(mcg59, uint64_t)
  VEKRA_HPP_NAMED_(mt19937, uint32_t)
#undef VEKRA_HPP_NAMED_

  // An empty engine: every operation but assignment, destruction and
  // valid() throws error(VEKRA_STATUS_NULL_ENGINE). Moving, reset(),
  // release(), handle() and valid() are those of detail::unique_handle.
  engine() noexcept = default;
  engine(engine&&) noexcept = default;
  engine& operator=(engine&&) noexcept = default;
  // A typed engine moves into an engine<S> of kind any.
  template <kind K2, std::enable_if_t<K == kind::any && K2 != kind::any, int> = 0>
  engine(engine<S, K2>&& o) noexcept : owner(o.release()), kind_(o.kind_) {}

  // The kind of the engine object (K, unless K is any).
  kind engine_kind() const noexcept { return kind_; }

  // A second engine in the same state: it continues with the same values,
  // independently (vekra_<set>_copy_engine). Throws OUT_OF_MEMORY.
  engine clone() const {
    engine c;
    c.h_ = api::copy(checked());
    c.kind_ = kind_;
    if (!c.h_) detail::raise_status<S>(api::copy_name, VEKRA_STATUS_OUT_OF_MEMORY);
    return c;
  }

  // Restarts the stream nskip values further on (rebuilding every lane from
  // lane 0). Throws BAD_ARGUMENT for nskip < 0 and NOT_SUPPORTED for
  // mt19937; the engine is then unchanged.
  engine& skip_ahead(int64_t nskip) {
    if (!api::skipahead(checked(), nskip)) detail::raise_status<S>(api::skipahead_name, VEKRA_STATUS_BAD_ARGUMENT);
    return *this;
  }

  // Makes the engine deliver stream k of nstreams streams that deal out its
  // sequence in turn: values k, k + nstreams, k + 2 nstreams, ... Throws
  // BAD_ARGUMENT for k < 0, BAD_STREAM_COUNT for nstreams <= 0 and
  // NOT_SUPPORTED for mt19937; the engine is then unchanged.
  engine& leapfrog(int32_t k, int32_t nstreams) {
    if (!api::leapfrog(checked(), k, nstreams)) detail::raise_status<S>(api::leapfrog_name, VEKRA_STATUS_BAD_ARGUMENT);
    return *this;
  }

  // ---- As a <random> engine --------------------------------------------------
  //
  // A typed engine meets the RandomNumberEngine requirements of <random>
  // except two that its owner design rules out: a default-constructed engine
  // is empty (use engine(default_seed), or seed() on it), and copies are
  // explicit (clone(), which allocates); vekra::random_engine<S, K> below
  // adds those two. What the rest means here:
  //
  //   engine(s), seed(s)    new_<kind>_engine(s). For mt19937 that is MT19937's
  //                         initialisation by array with the one-word key {s},
  //                         so engine(s) and std::mt19937(s) give different
  //                         sequences by design (std::mt19937 seeds with its
  //                         plain initialisation); default_seed is 5489 as
  //                         there, 1 for the congruential kinds.
  //   engine(q), seed(q)    q a seed sequence (q.generate(first, last) of
  //                         32-bit words, as std::seed_seq): one word is the
  //                         seed of a 31-bit kind, two (low first) that of
  //                         mcg59, a single stream either way; mt19937 takes
  //                         624 words as the key of its initialisation by
  //                         array (std::mt19937(q) takes them as its state).
  //   seed()                seed(default_seed).
  //   discard(z)            the state z values on, as z calls of operator().
  //                         Congruential kinds jump in O(log z): the library's
  //                         skip-ahead when the lanes hold one stream of the
  //                         base multiplier, else the same jump done here per
  //                         lane (engines with L seeds of their own, leapfrog
  //                         streams). mt19937 has no jump: discard runs the
  //                         z / 624 block regenerations the values need and
  //                         skips the words between them (no tempering).
  //   ==, !=                equal states: equal values from now on. Empty
  //                         engines are equal to each other only.
  //   os << e, is >> e      the whole state as decimal numbers separated by
  //                         spaces: the kind (VEKRA_ENGINE_*), then for the
  //                         congruential kinds the lane count L, the next L
  //                         values and the multiplier M of L steps; for
  //                         mt19937 624, the 624 words and the index of the
  //                         next word. The form depends on the set through L
  //                         (mt19937's does not). >> checks kind, counts and
  //                         ranges; bad input sets failbit and leaves e as it
  //                         was. Stream formatting is as <random> fixes it
  //                         (dec; left and a space fill on output), and the
  //                         stream's flags are restored.
  // Construction and seeding throw as the named constructors do; seeding
  // makes a new engine object and frees the old one only once that worked,
  // and seeds an empty engine too. discard and << of an empty engine throw
  // NULL_ENGINE; >> into one fills it. Everything but seeding is also there
  // on engine<S> of run-time kind.
  //
  // The state is read and written in the engine object by its layout
  // (vekra/detail/state.hpp): the C API has no call for the whole state.
  // std::seed_seq::generate is a standard template: a unit compiled with a
  // set's flags that calls it emits a copy with that set's instructions
  // (see the top of this file).

  template <kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  explicit engine(typename detail::kind_traits<K2>::seed_type s)
      : engine(make(api::new_engine(K, s), K, false)) {}
  template <class Q, kind K2 = K,
            std::enable_if_t<K2 != kind::any &&
                                 detail::is_seed_seq<Q, engine, typename detail::kind_traits<K2>::seed_type>::value,
                             int> = 0>
  explicit engine(Q& q) : engine(from_seed_seq(q)) {}

  template <kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  void seed() {
    *this = engine(detail::kind_traits<K2>::default_seed);
  }
  template <kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  void seed(typename detail::kind_traits<K2>::seed_type s) {
    *this = engine(s);
  }
  template <class Q, kind K2 = K,
            std::enable_if_t<K2 != kind::any &&
                                 detail::is_seed_seq<Q, engine, typename detail::kind_traits<K2>::seed_type>::value,
                             int> = 0>
  void seed(Q& q) {
    *this = from_seed_seq(q);
  }

  void discard(unsigned long long z) {
    using view = detail::object_view<S>;
    handle_type h = checked();
    if (z == 0) return;
    if (detail::is_congruential(kind_)) {
      const detail::cong_arith ar = detail::cong_arith::of(kind_);
      if (z <= static_cast<unsigned long long>(INT64_MAX) && view::base_stream(h, ar))
        api::skipahead(h, static_cast<int64_t>(z));
      else
        view::jump(h, ar, z);
      return;
    }
    while (z > 0) {
      const int32_t p = view::index(h);
      if (p >= detail::kMtWords) {
        api::gen_uint(h);  // regenerates the block and takes its first word
        --z;
        continue;
      }
      const unsigned long long left = static_cast<unsigned long long>(detail::kMtWords - p);
      const unsigned long long step = z < left ? z : left;
      view::set_index(h, p + static_cast<int32_t>(step));
      z -= step;
    }
  }

  friend bool operator==(const engine& x, const engine& y) noexcept {
    if (!x.h_ || !y.h_) return !x.h_ && !y.h_;
    return detail::object_view<S>::same_state(x.h_, y.h_);
  }
  friend bool operator!=(const engine& x, const engine& y) noexcept { return !(x == y); }

  template <class C, class Tr>
  friend std::basic_ostream<C, Tr>& operator<<(std::basic_ostream<C, Tr>& os, const engine& e) {
    using view = detail::object_view<S>;
    using stream = std::basic_ostream<C, Tr>;
    const handle_type h = e.checked();
    const auto flags = os.flags(stream::dec | stream::left);
    const C fill = os.fill(os.widen(' '));
    const C space = os.widen(' ');
    os << static_cast<int>(e.kind_);
    if (detail::is_congruential(e.kind_)) {
      os << space << view::L;
      for (int i = 0; i < view::L; ++i) os << space << view::lane(h, i);
      os << space << view::multiplier(h, detail::cong_arith::of(e.kind_));
    } else {
      os << space << detail::kMtWords;
      for (int i = 0; i < detail::kMtWords; ++i) os << space << view::word(h, i);
      os << space << view::index(h);
    }
    os.flags(flags);
    os.fill(fill);
    return os;
  }

  template <class C, class Tr>
  friend std::basic_istream<C, Tr>& operator>>(std::basic_istream<C, Tr>& is, engine& e) {
    using stream = std::basic_istream<C, Tr>;
    const auto flags = is.flags(stream::dec | stream::skipws);
    engine r;
    try {
      r = read_state(is);
    } catch (...) {
      is.flags(flags);
      throw;
    }
    is.flags(flags);
    if (r.h_) e = static_cast<engine&&>(r);
    else is.setstate(stream::failbit);
    return is;
  }

  // The next value of a typed engine.
  template <kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  typename detail::kind_traits<K2>::result_type operator()() {
    if constexpr (K2 == kind::mcg59) return api::gen_ulong(checked());
    else return api::gen_uint(checked());
  }

  // The next N values (N = 1, 2, 4, 8, 16, 32) of a typed engine.
  template <int N, kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  std::array<typename detail::kind_traits<K2>::result_type, std::size_t{N}> generate() {
    using T = typename detail::kind_traits<K2>::result_type;
    std::array<T, std::size_t{N}> out;
    store<N, T>(static_cast<void*>(&out));
    return out;
  }

  // The C result of the next N values, as vekra.h returns it (vectors).
  template <int N, kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  auto generate_native() {
    if constexpr (K2 == kind::mcg59) return api::template gen_ulong<N>(checked());
    else return api::template gen_uint<N>(checked());
  }

  // Fills [first, last) (forward iterators) or a range with the next values
  // of a typed engine; requests of 32 values first, then the narrower ones.
  template <class It, kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  void fill(It first, It last) {
    detail::fill_range<typename detail::kind_traits<K2>::result_type>(*this, first, last);
  }
  template <class R, kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  void fill(R&& range) {
    detail::fill_any<typename detail::kind_traits<K2>::result_type>(*this, range);
  }
  template <kind K2 = K, std::enable_if_t<K2 != kind::any, int> = 0>
  void fill(typename detail::kind_traits<K2>::result_type* out, std::size_t n) {
    detail::fill_pointer(*this, out, n);
  }

  // Raw 32-bit values of any kind; NOT_SUPPORTED for mcg59.
  template <int N>
  std::array<uint32_t, std::size_t{N}> generate_uint() {
    handle_type h = checked();
    if (!detail::serves_uint(kind_)) {
      api::gen_uint(h);
      detail::raise_status<S>(api::gen_uint_name, VEKRA_STATUS_NOT_SUPPORTED);
    }
    std::array<uint32_t, std::size_t{N}> out;
    copy_out<N, uint32_t>(&out, api::template gen_uint<N>(h));
    return out;
  }
  // Raw 64-bit values of any kind; NOT_SUPPORTED except for mcg59.
  template <int N>
  std::array<uint64_t, std::size_t{N}> generate_ulong() {
    handle_type h = checked();
    if (!detail::serves_ulong(kind_)) {
      api::gen_ulong(h);
      detail::raise_status<S>(api::gen_ulong_name, VEKRA_STATUS_NOT_SUPPORTED);
    }
    std::array<uint64_t, std::size_t{N}> out;
    copy_out<N, uint64_t>(&out, api::template gen_ulong<N>(h));
    return out;
  }

  // Used by fill: stores the next N values of a typed engine at out.
  template <int N, class T>
  void put(T* out) {
    store<N, T>(out);
  }

  friend void swap(engine& a, engine& b) noexcept {
    engine t(static_cast<engine&&>(a));
    a = static_cast<engine&&>(b);
    b = static_cast<engine&&>(t);
  }

 private:
  template <class T>
  static constexpr T zero_seed = 0;

  template <int N, class T, class R>
  static void copy_out(void* out, const R& r) noexcept {
    static_assert(sizeof(R) >= N * sizeof(T), "result holds N values");
    std::memcpy(out, &r, N * sizeof(T));
  }
  template <int N, class T>
  void store(void* out) {
    static_assert(detail::valid_width<N>(), "requests are of 1, 2, 4, 8, 16 or 32 values");
    if constexpr (sizeof(T) == 8) copy_out<N, T>(out, api::template gen_ulong<N>(checked()));
    else copy_out<N, T>(out, api::template gen_uint<N>(checked()));
  }

  handle_type checked() const {
    if (!h_) detail::throw_error(VEKRA_STATUS_NULL_ENGINE, "vekra::engine (empty)");
    return h_;
  }

  template <class Q>
  static engine from_seed_seq(Q& q) {
    if constexpr (K == kind::mt19937) {
      uint32_t key[detail::kMtWords];
      q.generate(key, key + detail::kMtWords);
      return make_ex(K, key, detail::kMtWords);
    } else if constexpr (K == kind::mcg59) {
      uint32_t w[2];
      q.generate(w, w + 2);
      return make(api::new_engine(K, uint64_t{w[1]} << 32 | w[0]), K, false);
    } else {
      uint32_t w[1];
      q.generate(w, w + 1);
      return make(api::new_engine(K, w[0]), K, false);
    }
  }

  // The engine a text form describes, or an empty one for bad input.
  template <class In>
  static engine read_state(In& is) {
    using view = detail::object_view<S>;
    long long kv = -1, n = -1;
    if (!(is >> kv >> n)) return engine();
    if (K == kind::any ? kv < 0 || kv > VEKRA_ENGINE_MT19937 : kv != static_cast<long long>(K)) return engine();
    const kind k = static_cast<kind>(kv);
    if (detail::is_congruential(k)) {
      const detail::cong_arith ar = detail::cong_arith::of(k);
      unsigned long long x[view::L + 1];
      if (n != view::L) return engine();
      for (auto& v : x)
        if (!(is >> v)) return engine();
      for (int i = 0; i < view::L; ++i)
        if (!ar.valid_lane(x[i])) return engine();
      if (!ar.valid_multiplier(x[view::L])) return engine();
      engine r = k == kind::mcg59 ? make(api::new_engine(k, uint64_t{1}), k, false)
                                  : make(api::new_engine(k, uint32_t{1}), k, false);
      for (int i = 0; i < view::L; ++i) view::set_lane(r.h_, i, x[i]);
      view::set_multiplier(r.h_, ar, x[view::L]);
      return r;
    }
    uint32_t words[detail::kMtWords];
    unsigned long long v = 0;
    long long p = -1;
    bool zero = true;
    if (n != detail::kMtWords) return engine();
    for (int i = 0; i < detail::kMtWords; ++i) {
      if (!(is >> v) || v > 0xFFFFFFFFu) return engine();
      words[i] = static_cast<uint32_t>(v);
      zero = zero && (i == 0 ? (words[i] >> 31) == 0 : words[i] == 0);
    }
    if (!(is >> p) || p < 0 || p > detail::kMtWords || zero) return engine();
    engine r = make(api::new_engine(k, uint32_t{1}), k, false);
    for (int i = 0; i < detail::kMtWords; ++i) view::set_word(r.h_, i, words[i]);
    view::set_index(r.h_, static_cast<int32_t>(p));
    return r;
  }

  static engine make(handle_type h, kind k, bool ex) {
    if (!h) detail::raise_status<S>(api::new_name(k, ex), VEKRA_STATUS_OUT_OF_MEMORY);
    engine e;
    e.h_ = h;
    e.kind_ = k;
    return e;
  }
  template <class Seed>
  static engine make_ex(kind k, const Seed* seeds, std::size_t count) {
    if (count > 0x7FFFFFFFu) detail::throw_error(VEKRA_STATUS_BAD_SEED_COUNT, api::new_name(k, true));
    return make(api::new_engine_ex(k, static_cast<int32_t>(count), seeds), k, true);
  }

  kind kind_ = K;
};

// buffered<E, N>: a uniform random bit generator over a typed engine E that
// takes the engine's values N at a time with fill() and hands them out one by
// one. The values and their order are those of E::operator(), at close to
// the speed of fill(); use it where <random> or an algorithm calls the
// generator once per value. The engine itself runs ahead of what has been
// handed out by up to N values: engine() and release() see it there, and the
// values still buffered are not delivered by it again.
template <class E, std::size_t N = 256>
class buffered {
  static_assert(E::static_kind != kind::any, "vekra::buffered needs an engine of a known kind");
  static_assert(N > 0, "vekra::buffered holds at least one value");

 public:
  using engine_type = E;
  using result_type = typename E::result_type;
  static constexpr result_type min() noexcept { return E::min(); }
  static constexpr result_type max() noexcept { return E::max(); }

  explicit buffered(E&& e) noexcept : e_(static_cast<E&&>(e)) {}
  buffered(buffered&& o) noexcept : e_(static_cast<E&&>(o.e_)), pos_(o.pos_) {
    std::memcpy(buf_, o.buf_, sizeof buf_);
    o.pos_ = N;
  }
  buffered& operator=(buffered&& o) noexcept {
    if (this != &o) {
      e_ = static_cast<E&&>(o.e_);
      std::memcpy(buf_, o.buf_, sizeof buf_);
      pos_ = o.pos_;
      o.pos_ = N;
    }
    return *this;
  }

  // The next value; refills the buffer with fill() when it is used up.
  // Throws what fill() throws (NULL_ENGINE for an empty engine).
  result_type operator()() {
    if (pos_ == N) {
      e_.fill(buf_, N);
      pos_ = 0;
    }
    return buf_[pos_++];
  }
  // Values taken from the engine but not handed out yet.
  std::size_t pending() const noexcept { return N - pos_; }
  // Drops the pending values: the next call starts at the engine's position.
  void discard_pending() noexcept { pos_ = N; }
  E& engine() noexcept { return e_; }
  // Hands the engine back (positioned after the pending values, which are dropped).
  E release() noexcept {
    pos_ = N;
    return static_cast<E&&>(e_);
  }

 private:
  E e_;
  std::size_t pos_ = N;
  result_type buf_[N];
};

// random_engine<S, K>: a typed engine that meets every RandomNumberEngine
// requirement, the two engine<S, K> leaves out included: it is copyable (a
// copy is a clone(), which allocates and can throw OUT_OF_MEMORY), and a
// default-constructed one holds the default_seed state. Use it where generic
// code copies engines or makes them itself (std::discard_block_engine,
// std::independent_bits_engine, std::shuffle_order_engine over a vekra
// engine); everything else is engine<S, K>'s, and an engine<S, K> moves into
// one. A moved-from random_engine is empty, as an engine<S, K> is.
template <class S, kind K>
class random_engine : public engine<S, K> {
  static_assert(K != kind::any, "vekra::random_engine needs an engine of a known kind");
  using base = engine<S, K>;

 public:
  random_engine() : base(base::default_seed) {}
  explicit random_engine(typename base::seed_type s) : base(s) {}
  template <class Q,
            std::enable_if_t<detail::is_seed_seq<Q, random_engine, typename base::seed_type>::value &&
                                 !std::is_base_of_v<base, std::remove_cv_t<Q>>,
                             int> = 0>
  explicit random_engine(Q& q) : base(q) {}
  explicit random_engine(base&& e) noexcept : base(static_cast<base&&>(e)) {}

  random_engine(const random_engine& o) : base(o.clone()) {}
  random_engine& operator=(const random_engine& o) {
    if (this != &o) base::operator=(o.clone());
    return *this;
  }
  random_engine(random_engine&&) noexcept = default;
  random_engine& operator=(random_engine&&) noexcept = default;
};

// urbg_adapter<S, G>: any uniform random bit generator G (std::mt19937_64,
// a generator of your own) as the source of the distributions of set S:
//
//   std::mt19937_64 g(42);
//   vekra::urbg_adapter<S, std::mt19937_64> src(g);   // or vekra::adapt<S>(g)
//   auto d = vekra::distribution<S, double>::normal(0.0, 1.0);
//   double x = d(src);  d.fill(src, out, n);  d.generate<8>(src);
//
// The distributions' kernels read their raw values from an engine object,
// so the adapter keeps an mt19937 engine object of set S and, before each
// request of N values, writes g's next N 32-bit words into it as the words
// its next N draws temper (each word untempered). The values are therefore
// exactly those the distribution gives an mt19937 engine of the set whose
// next outputs are g's words: the same arithmetic, scale 2^-32, one word per
// value, the set's rounding. Words from g: g() - min() when G spans 2^32
// values; the low then the high half of g() - min() when it spans 2^64;
// otherwise unbiased words built from as many calls as they take (a
// generator of 2^31 - 2 values, such as std::minstd_rand, needs two calls
// per word and now and then a third pair).
//
// What it costs: construction allocates and seeds one mt19937 object (about
// 2.5 KB, a few microseconds). Per value: the calls of g, about two dozen
// integer operations to untemper (vectorised over the request) and a store;
// per request, the one library call a vekra engine makes too. Measured
// (cpp_bench, uniform doubles, g = splitmix64): a fifth to a third of the
// speed of a vekra engine's fill, and 3.4 to 5.7 times that of
// std::uniform_real_distribution over the same g. A vekra engine stays the
// fast path. g is used by reference and must outlive the adapter; one
// thread at a time, like an engine.
template <class S, class G>
class urbg_adapter {
  using range_type = std::common_type_t<decltype(G::max()), unsigned long long>;
  static constexpr range_type range = static_cast<range_type>(G::max() - G::min());
  static_assert(G::min() < G::max(), "vekra::urbg_adapter: G is a uniform random bit generator");

 public:
  using generator_type = G;
  explicit urbg_adapter(G& g) : g_(&g), e_(engine<S>::mt19937(0u)) {}

  G& generator() const noexcept { return *g_; }

  // The mt19937 engine whose next N outputs are g's next N words.
  template <int N>
  engine<S, kind::mt19937>& load() {
    using view = detail::object_view<S>;
    static_assert(detail::valid_width<N>(), "requests are of 1, 2, 4, 8, 16 or 32 values");
    void* h = e_.handle();
    uint32_t w[N];
    if constexpr (range == ~0ull && N >= 2) {
      if (!spare_ready_) {
        for (int i = 0; i < N; i += 2) {
          const uint64_t v = draw();
          w[i] = static_cast<uint32_t>(v);
          w[i + 1] = static_cast<uint32_t>(v >> 32);
        }
      } else {
        for (int i = 0; i < N; ++i) w[i] = word();
      }
    } else {
      for (int i = 0; i < N; ++i) w[i] = word();
    }
    for (int i = 0; i < N; ++i) w[i] = detail::untemper(w[i]);  // a loop the compiler vectorises
    std::memcpy(view::at(h, 2 * view::V + 4 * (detail::kMtWords - N)), w, sizeof w);
    view::set_index(h, detail::kMtWords - N);
    return e_;
  }

 private:
  uint64_t draw() { return static_cast<uint64_t>((*g_)() - G::min()); }
  uint32_t word() {
    if constexpr (range == 0xFFFFFFFFu) {
      return static_cast<uint32_t>(draw());
    } else if constexpr (range == ~0ull) {
      if (spare_ready_) {
        spare_ready_ = false;
        return spare_;
      }
      const uint64_t v = draw();
      spare_ = static_cast<uint32_t>(v >> 32);
      spare_ready_ = true;
      return static_cast<uint32_t>(v);
    } else if constexpr (range > 0xFFFFFFFFu) {
      // Accept draws below the largest multiple of 2^32 the range holds.
      constexpr uint64_t count = static_cast<uint64_t>(range) + 1, limit = count - count % (uint64_t{1} << 32);
      for (;;) {
        const uint64_t v = draw();
        if (v < limit) return static_cast<uint32_t>(v);
      }
    } else {
      // acc is uniform on [0, span) with span = count^calls; accepted below
      // the largest multiple of 2^32 in span, its low 32 bits are uniform.
      constexpr uint64_t count = static_cast<uint64_t>(range) + 1;
      for (;;) {
        uint64_t acc = 0, span = 1;
        while (span <= 0xFFFFFFFFu) {
          acc = acc * count + draw();
          span *= count;
        }
        if (acc < span - span % (uint64_t{1} << 32)) return static_cast<uint32_t>(acc);
      }
    }
  }

  G* g_;
  engine<S, kind::mt19937> e_;
  uint32_t spare_ = 0;
  bool spare_ready_ = false;
};

template <class S, class G>
urbg_adapter<S, G> adapt(G& g) {
  return urbg_adapter<S, G>(g);
}

// The typed engines under their own names: vekra::mcg31m1_engine<S> ...
template <class S>
using rand0_engine = engine<S, kind::rand0>;
template <class S>
using rand_engine = engine<S, kind::rand>;
template <class S>
using mcg31m1_engine = engine<S, kind::mcg31m1>;
template <class S>
using mcg59_engine = engine<S, kind::mcg59>;
template <class S>
using mt19937_engine = engine<S, kind::mt19937>;

// ---- Distributions ----------------------------------------------------------------
//
// distribution<S, T> owns one distribution object of set S with values of
// type T: int32_t (uniform only), float or double.
//
//   distribution<S, T>::uniform(a, b)      values in [a, b); throws BAD_RANGE
//                                          when b <= a (int) or a >= b
//   distribution<S, T>::normal(mean, sigma) throws BAD_ARGUMENT when sigma <= 0
//
// The object holds parameters only: every value comes from the engine passed
// with the request, one raw engine value per result. d(e), d.generate<N>(e)
// and d.fill(e, ...) take the next values of e's stream in any mix. The
// wrapper keeps the two parameters too, for clone() and the accessors.
// Generation only reads the distribution: threads may share one as long as
// nobody updates it meanwhile. Generation cannot fail once both handles are
// checked (normal int distributions do not exist here), so it reads no
// status word.
template <class S, class T>
class distribution : public detail::unique_handle<typename detail::capi<S>::dist_t, detail::capi<S>> {
  static_assert(detail::is_set<S>::value,
                "vekra::distribution<S, T>: S is a set tag (vekra::sse2, lumoavx2, lumoavx512) of this unit");
  static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, double>,
                "vekra::distribution<S, T>: T is int32_t, float or double");
  using api = detail::capi<S>;
  using owner = detail::unique_handle<typename api::dist_t, api>;
  using owner::h_;
  static constexpr int type_index = std::is_same_v<T, int32_t> ? 0 : std::is_same_v<T, float> ? 1 : 2;

 public:
  using set_type = S;
  using result_type = T;
  using handle_type = typename api::dist_t;

  static distribution uniform(T a, T b) {
    return make(api::new_uniform(a, b), distribution_kind::uniform, a, b);
  }
  template <class U = T, std::enable_if_t<std::is_floating_point_v<U>, int> = 0>
  static distribution normal(T mean, T sigma) {
    return make(api::new_normal(mean, sigma), distribution_kind::normal, mean, sigma);
  }

  // An empty distribution: using it throws error(VEKRA_STATUS_NULL_DISTRIBUTION).
  // Moving, reset(), release(), handle() and valid() are those of
  // detail::unique_handle.
  distribution() noexcept = default;
  distribution(distribution&&) noexcept = default;
  distribution& operator=(distribution&&) noexcept = default;

  distribution_kind kind() const noexcept { return kind_; }
  // uniform: a and b; normal: mean and sigma.
  T a() const noexcept { return p1_; }
  T b() const noexcept { return p2_; }
  T mean() const noexcept { return p1_; }
  T sigma() const noexcept { return p2_; }

  // A new object with the same kind and parameters.
  distribution clone() const {
    checked();
    return kind_ == distribution_kind::uniform ? make(api::new_uniform(p1_, p2_), kind_, p1_, p2_)
                                               : make_normal(p1_, p2_);
  }

  // New parameters for the same kind (a, b or mean, sigma), checked as by
  // the constructor; on failure the old ones stay.
  distribution& update(T p1, T p2) {
    handle_type h = checked();
    handle_type r = kind_ == distribution_kind::uniform ? api::update_uniform(h, p1, p2) : update_normal(h, p1, p2);
    if (!r) detail::raise_status<S>(api::update_dist_name(kind_, type_index), VEKRA_STATUS_BAD_ARGUMENT);
    p1_ = p1;
    p2_ = p2;
    return *this;
  }

  // The next value from engine e.
  template <vekra::kind K>
  T operator()(engine<S, K>& e) const {
    const auto eh = engine_of(e);
    const handle_type dh = checked();
    if constexpr (std::is_same_v<T, int32_t>) return api::gen_int(eh, dh);
    else if constexpr (std::is_same_v<T, float>) return api::gen_float(eh, dh);
    else return api::gen_double(eh, dh);
  }

  // The next N values (N = 1, 2, 4, 8, 16, 32) from engine e.
  template <int N, vekra::kind K>
  std::array<T, std::size_t{N}> generate(engine<S, K>& e) const {
    std::array<T, std::size_t{N}> out;
    source<K> src{this, &e};
    src.template put<N>(static_cast<void*>(&out));
    return out;
  }

  // The C result of the next N values from e, as vekra.h returns it.
  template <int N, vekra::kind K>
  auto generate_native(engine<S, K>& e) const {
    const auto eh = engine_of(e);
    const handle_type dh = checked();
    if constexpr (std::is_same_v<T, int32_t>) return api::template gen_int<N>(eh, dh);
    else if constexpr (std::is_same_v<T, float>) return api::template gen_float<N>(eh, dh);
    else return api::template gen_double<N>(eh, dh);
  }

  // Fills [first, last), a range, or n values at out from engine e; requests
  // of 32 values first, then the narrower ones.
  template <vekra::kind K, class It>
  void fill(engine<S, K>& e, It first, It last) const {
    source<K> src{this, &e};
    detail::fill_range<T>(src, first, last);
  }
  template <vekra::kind K, class R>
  void fill(engine<S, K>& e, R&& range) const {
    source<K> src{this, &e};
    detail::fill_any<T>(src, range);
  }
  template <vekra::kind K>
  void fill(engine<S, K>& e, T* out, std::size_t n) const {
    source<K> src{this, &e};
    detail::fill_pointer(src, out, n);
  }

  // The same from any uniform random bit generator, through its adapter
  // (vekra::urbg_adapter): the values an mt19937 engine would give whose
  // next outputs are the generator's words.
  template <class G>
  T operator()(urbg_adapter<S, G>& g) const {
    return (*this)(g.template load<1>());
  }
  template <int N, class G>
  std::array<T, std::size_t{N}> generate(urbg_adapter<S, G>& g) const {
    return generate<N>(g.template load<N>());
  }
  template <class G, class It>
  void fill(urbg_adapter<S, G>& g, It first, It last) const {
    adapted<G> src{this, &g};
    detail::fill_range<T>(src, first, last);
  }
  template <class G, class R>
  void fill(urbg_adapter<S, G>& g, R&& range) const {
    adapted<G> src{this, &g};
    detail::fill_any<T>(src, range);
  }
  template <class G>
  void fill(urbg_adapter<S, G>& g, T* out, std::size_t n) const {
    adapted<G> src{this, &g};
    detail::fill_pointer(src, out, n);
  }

  friend void swap(distribution& a, distribution& b) noexcept {
    distribution t(static_cast<distribution&&>(a));
    a = static_cast<distribution&&>(b);
    b = static_cast<distribution&&>(t);
  }

 private:
  template <vekra::kind K>
  struct source {
    const distribution* d;
    engine<S, K>* e;
    template <int N>
    void put(void* out) const {
      static_assert(detail::valid_width<N>(), "requests are of 1, 2, 4, 8, 16 or 32 values");
      const auto r = d->template generate_native<N>(*e);
      std::memcpy(out, &r, N * sizeof(T));
    }
  };

  template <class G>
  struct adapted {
    const distribution* d;
    urbg_adapter<S, G>* g;
    template <int N>
    void put(void* out) const {
      const auto r = d->template generate_native<N>(g->template load<N>());
      std::memcpy(out, &r, N * sizeof(T));
    }
  };

  template <vekra::kind K>
  static typename engine<S, K>::handle_type engine_of(const engine<S, K>& e) {
    if (!e.valid()) detail::throw_error(VEKRA_STATUS_NULL_ENGINE, "vekra::distribution: empty engine");
    return e.handle();
  }

  handle_type checked() const {
    if (!h_) detail::throw_error(VEKRA_STATUS_NULL_DISTRIBUTION, "vekra::distribution (empty)");
    return h_;
  }

  static handle_type update_normal(handle_type h, T m, T s) noexcept {
    if constexpr (std::is_floating_point_v<T>) return api::update_normal(h, m, s);
    else return (void)m, (void)s, h;  // int distributions are uniform
  }
  static distribution make_normal(T m, T s) {
    if constexpr (std::is_floating_point_v<T>) return make(api::new_normal(m, s), distribution_kind::normal, m, s);
    else return make(nullptr, distribution_kind::normal, m, s);
  }
  static distribution make(handle_type h, distribution_kind k, T p1, T p2) {
    if (!h) detail::raise_status<S>(api::new_dist_name(k, type_index), VEKRA_STATUS_OUT_OF_MEMORY);
    distribution d;
    d.h_ = h;
    d.kind_ = k;
    d.p1_ = p1;
    d.p2_ = p2;
    return d;
  }

  distribution_kind kind_ = distribution_kind::uniform;
  T p1_ = 0;
  T p2_ = 0;
};

}  // inline namespace VEKRA_HPP_ISA
}  // namespace vekra

#endif  // VEKRA_HPP
