// The <random> face of vekra.hpp at work in one variant set (compiled once
// per set); only plain data leaves it (random_api.h).
#include <cstring>
#include <istream>
#include <ostream>
#include <random>  // std::seed_seq in unevaluated checks; the engine adaptors over random_engine
#include <sstream>
#include <string>

#include "random_api.h"
#include "set_name.h"
#include "widen.h"

namespace vekra_random_test {
namespace {

using S = vekra::native_set;
using vekra::kind;
template <kind K>
using E = vekra::engine<S, K>;
template <class T>
using distribution = vekra::distribution<S, T>;

constexpr int L = S::lanes;
constexpr uint64_t kSeed = 20270103;

// ---- The RandomNumberEngine requirements, as a C++17 trait ------------------

template <class G, class = void>
struct random_engine_ops : std::false_type {};
template <class G>
struct random_engine_ops<
    G, std::void_t<typename G::result_type, decltype(G::default_seed), decltype(G(std::declval<typename G::result_type>())),
                   decltype(G(std::declval<std::seed_seq&>())), decltype(std::declval<G&>().seed()),
                   decltype(std::declval<G&>().seed(std::declval<typename G::result_type>())),
                   decltype(std::declval<G&>().seed(std::declval<std::seed_seq&>())), decltype(std::declval<G&>()()),
                   decltype(std::declval<G&>().discard(1ull))>>
    : std::bool_constant<
          std::is_same_v<decltype(std::declval<const G&>() == std::declval<const G&>()), bool> &&
          std::is_same_v<decltype(std::declval<const G&>() != std::declval<const G&>()), bool> &&
          std::is_same_v<decltype(std::declval<std::ostream&>() << std::declval<const G&>()), std::ostream&> &&
          std::is_same_v<decltype(std::declval<std::istream&>() >> std::declval<G&>()), std::istream&> &&
          std::is_same_v<decltype(std::declval<std::wostream&>() << std::declval<const G&>()), std::wostream&> &&
          std::is_same_v<decltype(G::default_seed), const typename G::result_type>> {};

static_assert(random_engine_ops<E<kind::rand0>>::value && random_engine_ops<E<kind::rand>>::value &&
                  random_engine_ops<E<kind::mcg31m1>>::value && random_engine_ops<E<kind::mcg59>>::value &&
                  random_engine_ops<E<kind::mt19937>>::value,
              "typed engines have the operations of a <random> engine");
// The two requirements the owner design leaves out: copies are explicit
// (clone()), and a default-constructed engine is empty.
static_assert(!std::is_copy_constructible_v<E<kind::mt19937>> && std::is_default_constructible_v<E<kind::mt19937>>);
// engine<S> of run-time kind compares, prints, reads and discards, but has
// no seed type.
template <class G, class = void>
struct has_seed : std::false_type {};
template <class G>
struct has_seed<G, std::void_t<decltype(std::declval<G&>().seed())>> : std::true_type {};
static_assert(!has_seed<vekra::engine<S>>::value && has_seed<E<kind::mcg59>>::value);
static_assert(std::is_same_v<decltype(std::declval<vekra::engine<S>&>().discard(1ull)), void> &&
              std::is_same_v<decltype(std::declval<const vekra::engine<S>&>() == std::declval<const vekra::engine<S>&>()), bool>);
// What counts as a seed sequence.
static_assert(vekra::detail::is_seed_seq<std::seed_seq, E<kind::mt19937>, uint32_t>::value &&
              !vekra::detail::is_seed_seq<uint32_t, E<kind::mt19937>, uint32_t>::value &&
              !vekra::detail::is_seed_seq<E<kind::mt19937>, E<kind::mt19937>, uint32_t>::value);
static_assert(E<kind::mt19937>::default_seed == 5489u && E<kind::mcg31m1>::default_seed == 1u &&
              E<kind::mcg59>::default_seed == 1u);

// Untempering undoes mt19937's tempering.
constexpr bool untemper_inverts() {
  uint32_t x = 1;
  for (int i = 0; i < 2000; ++i, x = x * 1664525u + 1013904223u)
    if (vekra::detail::untemper(vekra::detail::temper(x)) != x) return false;
  return vekra::detail::untemper(vekra::detail::temper(0xFFFFFFFFu)) == 0xFFFFFFFFu;
}
static_assert(untemper_inverts());

// ---- Engines in the states the cases start from ------------------------------

template <kind K>
E<K> named(uint64_t seed) {
  if constexpr (K == kind::rand0) return vekra::engine<S>::rand0(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::rand) return vekra::engine<S>::rand(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::mcg31m1) return vekra::engine<S>::mcg31m1(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::mcg59) return vekra::engine<S>::mcg59(seed);
  else return vekra::engine<S>::mt19937(static_cast<uint32_t>(seed));
}

template <kind K>
E<K> own_lanes() {
  if constexpr (K == kind::mcg59) {
    const uint64_t seeds[8] = {11, 2222, 333333, 44444444, 5555555555ull, 66, 777, 8888};
    return vekra::engine<S>::mcg59(seeds, L);
  } else {
    const uint32_t seeds[8] = {11, 2222, 333333, 44444444, 555555555, 66, 777, 8888};
    if constexpr (K == kind::rand0) return vekra::engine<S>::rand0(seeds, L);
    else if constexpr (K == kind::rand) return vekra::engine<S>::rand(seeds, L);
    else return vekra::engine<S>::mcg31m1(seeds, L);
  }
}

// The engine of a setup, or an empty one where the kind cannot have it.
template <kind K>
E<K> make(Start s) {
  E<K> e;
  if constexpr (K == kind::mt19937) {
    if (s != kSingleSeed) return e;
    e = named<K>(kSeed);
  } else {
    e = s == kOwnLaneSeeds ? own_lanes<K>() : named<K>(kSeed);
    if (s == kLeapfrog || s == kLeapfrogSkipped) e.leapfrog(1, 3);
    if (s == kLeapfrogSkipped) e.skip_ahead(4);
  }
  for (int i = 0; i < 5; ++i) e();
  return e;
}

template <kind K>
int compare(E<K>& a, E<K>& b) {
  if (!(a == b) || a != b) return kStateDiffers;
  for (int i = 0; i < 40; ++i)
    if (a() != b()) return kValuesDiffer;
  return kSame;
}

template <class F>
auto by_kind(kind k, F f) {
  switch (k) {
    case kind::rand0: return f(std::integral_constant<kind, kind::rand0>{});
    case kind::rand: return f(std::integral_constant<kind, kind::rand>{});
    case kind::mcg31m1: return f(std::integral_constant<kind, kind::mcg31m1>{});
    case kind::mcg59: return f(std::integral_constant<kind, kind::mcg59>{});
    default: return f(std::integral_constant<kind, kind::mt19937>{});
  }
}

int discard_equals_steps(kind k, Start s, unsigned long long z) {
  return by_kind(k, [&](auto kc) {
    constexpr kind K = decltype(kc)::value;
    E<K> a = make<K>(s), b = make<K>(s);
    if (!a) return static_cast<int>(kSame);
    a.discard(z);
    for (unsigned long long i = 0; i < z; ++i) b();
    return compare(a, b);
  });
}

int discard_composes(kind k, Start s, unsigned long long x, unsigned long long y) {
  return by_kind(k, [&](auto kc) {
    constexpr kind K = decltype(kc)::value;
    E<K> a = make<K>(s), b = make<K>(s);
    if (!a) return static_cast<int>(kSame);
    a.discard(x);
    a.discard(y);
    b.discard(x + y);
    return compare(a, b);
  });
}

int discard_period(kind k, unsigned long long z) {
  return by_kind(k, [&](auto kc) {
    constexpr kind K = decltype(kc)::value;
    if constexpr (K == kind::mt19937) {
      return static_cast<int>(kSame);
    } else {
      const unsigned long long period = K == kind::mcg59 ? 1ull << 57 : 0x7FFFFFFEull;
      E<K> a = make<K>(kSingleSeed), b = make<K>(kSingleSeed);
      a.discard(z);
      b.discard(z % period);
      return compare(a, b);
    }
  });
}

int round_trip(kind k, Start s, char* text, std::size_t cap) try {
  return by_kind(k, [&](auto kc) {
    constexpr kind K = decltype(kc)::value;
    E<K> e = make<K>(s);
    text[0] = 0;
    if (!e) return static_cast<int>(kSame);
    std::stringstream out;
    out << e;
    const std::string t = out.str();
    std::snprintf(text, cap, "%s", t.c_str());
    // Into a typed engine in another state, and into engine<S> of another kind.
    E<K> f = named<K>(999);
    std::istringstream in(t);
    in >> f;
    vekra::engine<S> g = vekra::engine<S>::rand0(5);
    std::istringstream in2(t);
    in2 >> g;
    if (in.fail() || in2.fail()) return static_cast<int>(kStateDiffers);
    std::ostringstream back;
    back << g;
    if (g.engine_kind() != K || back.str() != t) return static_cast<int>(kStateDiffers);
    return compare(e, f);
  });
} catch (const vekra::error&) {
  return kNotThrown + 1;
}

int read_text(kind k, const char* text) {
  return by_kind(k, [&](auto kc) {
    constexpr kind K = decltype(kc)::value;
    E<K> f = named<K>(777);
    const E<K> before = f.clone();
    std::istringstream in(text);
    in >> f;
    if (!in.fail()) return 1;
    return f == before ? 0 : -1;
  });
}

bool stream_flags_kept() {
  E<kind::mcg59> e = make<kind::mcg59>(kOwnLaneSeeds);
  E<kind::mt19937> m = make<kind::mt19937>(kSingleSeed);
  std::ostringstream plain, styled;
  plain << e << ' ' << m;
  styled.flags(std::ios_base::hex | std::ios_base::showbase | std::ios_base::uppercase);
  styled.fill('*');
  styled << e << ' ' << m;
  bool kept = plain.str() == styled.str() &&
              styled.flags() == (std::ios_base::hex | std::ios_base::showbase | std::ios_base::uppercase) &&
              styled.fill() == '*';
  E<kind::mcg59> e2 = named<kind::mcg59>(1);
  E<kind::mt19937> m2 = named<kind::mt19937>(1);
  std::istringstream in(plain.str());
  in.flags(std::ios_base::hex);
  in >> e2 >> m2;
  kept = kept && !in.fail() && in.flags() == std::ios_base::hex && e2 == e && m2 == m;
  // Wide streams too.
  std::wostringstream wide;
  wide << e;
  std::ostringstream narrow;
  narrow << e;
  const std::string n = narrow.str();
  return kept && wide.str() == std::wstring(n.begin(), n.end());
}

bool text_shows_the_state(kind k, Start s) {
  return by_kind(k, [&](auto kc) {
    constexpr kind K = decltype(kc)::value;
    E<K> e = make<K>(s);
    if (!e) return true;
    std::stringstream t;
    t << e;
    unsigned long long kv = 0, n = 0;
    t >> kv >> n;
    if (kv != static_cast<unsigned long long>(K) || !t) return false;
    if constexpr (K == kind::mt19937) {
      unsigned long long w[vekra::detail::kMtWords];
      long long p = -1;
      for (auto& x : w) t >> x;
      t >> p;
      // make() drew 5 values from a fresh engine: one regeneration, index 5.
      return n == 624 && t && p == 5 && vekra::detail::temper(static_cast<uint32_t>(w[p])) == e();
    } else {
      if (n != static_cast<unsigned long long>(L)) return false;
      bool ok = true;
      for (int i = 0; i < L; ++i) {
        unsigned long long x = 0;
        t >> x;
        ok = ok && x == static_cast<unsigned long long>(e());
      }
      unsigned long long m = 0;
      t >> m;
      return ok && !t.fail();
    }
  });
}

// A seed sequence of our own (std::seed_seq::generate would be a standard
// template compiled with this unit's flags).
struct SeedSeq {
  uint32_t salt;
  template <class It>
  void generate(It first, It last) const {
    uint32_t i = 0;
    for (; first != last; ++first, ++i) *first = 0x9E3779B9u * (i + 1) + salt;
  }
};

bool seeding_agrees(kind k) try {
  return by_kind(k, [&](auto kc) {
    constexpr kind K = decltype(kc)::value;
    using seed_type = typename E<K>::seed_type;
    const seed_type s = static_cast<seed_type>(K == kind::mcg59 ? 0x123456789ABull : 4242u);
    E<K> a(s), b = named<K>(s);
    bool ok = compare(a, b) == kSame;
    E<K> c = named<K>(99), d = named<K>(s);
    c.seed(s);
    ok = ok && compare(c, d) == kSame;
    E<K> empty, dflt = named<K>(E<K>::default_seed);
    empty.seed();
    ok = ok && compare(empty, dflt) == kSame;
    const SeedSeq q{77};
    uint32_t words[624];
    q.generate(words, words + 624);
    E<K> want;
    if constexpr (K == kind::mt19937) want = vekra::engine<S>::mt19937(words, 624);
    else if constexpr (K == kind::mcg59) want = named<K>(uint64_t{words[1]} << 32 | words[0]);
    else want = named<K>(words[0]);
    SeedSeq q1 = q, q2 = q;
    E<K> x(q1), y = named<K>(5), want2 = want.clone();
    y.seed(q2);
    return ok && compare(x, want) == kSame && compare(y, want2) == kSame;
  });
} catch (const vekra::error&) {
  return false;
}

// Bit i: case i holds.
constexpr int kEqualityCases = 7;
unsigned equality_cases() try {
  unsigned r = 0;
  auto e = named<kind::mcg31m1>(5);
  auto c = e.clone();
  r |= (e == c && !(e != c)) << 0;
  c();
  r |= (e != c && !(e == c)) << 1;
  E<kind::rand> x, y;
  r |= (x == y) << 2;
  auto live = named<kind::rand>(1);
  r |= (x != live && live != x) << 3;
  // leapfrog(0, 1) keeps the stream; its powers are kept modulo 2^59 where
  // construction keeps them modulo 2^64.
  auto m = named<kind::mcg59>(kSeed);
  auto ml = m.clone();
  ml.leapfrog(0, 1);
  r |= (m == ml && compare(m, ml) == kSame) << 4;
  vekra::engine<S> r0 = vekra::engine<S>::rand0(5), r1 = vekra::engine<S>::rand(5);
  r |= (r0 != r1) << 5;
  auto s0 = named<kind::rand0>(8), s1 = named<kind::rand0>(8);
  s1.skip_ahead(0);
  r |= (s0 == s1) << 6;
  return r;
} catch (const vekra::error&) {
  return 0;
}

// A generator over the outputs of an mt19937 engine, one or two per call.
struct Mt32 {
  using result_type = uint32_t;
  E<kind::mt19937>* e;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }
  result_type operator()() { return (*e)(); }
};
struct Mt64 {
  using result_type = uint64_t;
  E<kind::mt19937>* e;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~0ull; }
  result_type operator()() {
    const uint64_t lo = (*e)();
    return lo | uint64_t{(*e)()} << 32;
  }
};

template <class T>
distribution<T> make_distribution(int family) {
  if constexpr (std::is_same_v<T, int32_t>) return distribution<T>::uniform(-3, 1000);
  else return family ? distribution<T>::normal(T(1), T(3)) : distribution<T>::uniform(T(-2), T(5));
}

constexpr std::size_t kMax = 2048;

template <class T, class G>
int adapter_vs_mt(int family, std::size_t n) {
  if (n > kMax) return kValuesDiffer;
  auto src = named<kind::mt19937>(4242);
  auto ref = named<kind::mt19937>(4242);
  G g{&src};
  auto a = vekra::adapt<S>(g);
  const auto d = make_distribution<T>(family);
  T got[kMax + 10], want[kMax + 10];
  d.fill(a, got, n);
  d.fill(ref, want, n);
  // One and two single values, so that a 64-bit generator's spare half is
  // both used up and pending when the request of 8 comes.
  got[n] = d(a);
  want[n] = d(ref);
  if (n % 2) got[n + 1] = d(a), want[n + 1] = d(ref);
  const std::size_t at = n + 1 + n % 2;
  const auto g8 = d.template generate<8>(a), w8 = d.template generate<8>(ref);
  for (int i = 0; i < 8; ++i) got[at + i] = g8[i], want[at + i] = w8[i];
  for (std::size_t i = 0; i < at + 8; ++i)
    if (widen(got[i]) != widen(want[i])) return kValuesDiffer;
  return kSame;
}

template <class G>
int adapter_vs_mt_t(int family, int type, std::size_t n) {
  if (type == 0) return adapter_vs_mt<int32_t, G>(family, n);
  if (type == 1) return adapter_vs_mt<float, G>(family, n);
  return adapter_vs_mt<double, G>(family, n);
}

int adapter_equals_mt19937(int width, int family, int type, std::size_t n) try {
  return width == 32 ? adapter_vs_mt_t<Mt32>(family, type, n) : adapter_vs_mt_t<Mt64>(family, type, n);
} catch (const vekra::error&) {
  return kNotThrown + 1;
}

// 2^31 - 2 values from 1, as the minimal standard generators have.
struct Minstd {
  using result_type = uint32_t;
  uint64_t x;
  static constexpr result_type min() { return 1; }
  static constexpr result_type max() { return 0x7FFFFFFEu; }
  result_type operator()() { return static_cast<result_type>(x = x * 48271 % 0x7FFFFFFF); }
};
// 2^59 - 1 values from 1.
struct Wide59 {
  using result_type = uint64_t;
  uint64_t x;
  static constexpr result_type min() { return 1; }
  static constexpr result_type max() { return (uint64_t{1} << 59) - 1; }
  result_type operator()() {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return 1 + z % max();
  }
};

template <class G>
int other_range(std::size_t n, double* mean) {
  if (n > kMax) return kValuesDiffer;
  G g1{12345}, g2{12345};
  auto a1 = vekra::adapt<S>(g1);
  auto a2 = vekra::adapt<S>(g2);
  const auto d = distribution<float>::uniform(0.0f, 1.0f);
  float got[kMax], want[kMax];
  d.fill(a1, got, n);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 5) {
    const auto four = d.template generate<4>(a2);
    for (int j = 0; j < 4; ++j) want[i + j] = four[j];
    if (i + 4 < n) want[i + 4] = d(a2);
  }
  for (; i < n; ++i) want[i] = d(a2);
  double sum = 0;
  for (i = 0; i < n; ++i) {
    if (widen(got[i]) != widen(want[i]) || !(got[i] >= 0.0f && got[i] <= 1.0f)) return kValuesDiffer;
    sum += got[i];
  }
  *mean = n ? sum / static_cast<double>(n) : 0.5;
  return kSame;
}

int adapter_other_ranges(int which, std::size_t n, double* mean) try {
  return which == 0 ? other_range<Minstd>(n, mean) : other_range<Wide59>(n, mean);
} catch (const vekra::error&) {
  return kNotThrown + 1;
}

// ---- vekra::random_engine ----------------------------------------------------

using RE = vekra::random_engine<S, kind::mcg31m1>;
static_assert(random_engine_ops<RE>::value && random_engine_ops<vekra::random_engine<S, kind::mt19937>>::value &&
                  std::is_default_constructible_v<RE> && std::is_copy_constructible_v<RE> &&
                  std::is_copy_assignable_v<RE> && std::is_nothrow_move_constructible_v<RE>,
              "random_engine meets every RandomNumberEngine requirement");

bool random_engine_works() try {
  RE a;
  auto dflt = named<kind::mcg31m1>(RE::default_seed);
  bool ok = a == dflt;
  RE b = a;
  ok = ok && b == a && b.handle() != a.handle();
  b();
  ok = ok && b != a;
  a();
  ok = ok && b == a;
  RE c(7u);
  c = a;
  ok = ok && c == a && compare(c, a) == kSame;
  RE d(named<kind::mcg31m1>(9));
  auto nine = named<kind::mcg31m1>(9);
  ok = ok && compare(d, nine) == kSame;

  // discard_block_engine<E, 5, 2>: two values of every five.
  std::discard_block_engine<RE, 5, 2> db;
  auto ref = named<kind::mcg31m1>(RE::default_seed);
  for (int block = 0; block < 20; ++block) {
    for (int i = 0; i < 2; ++i) ok = ok && db() == ref();
    ref.discard(3);
  }
  std::stringstream text;
  text << db;
  std::discard_block_engine<RE, 5, 2> db2(123u);
  text >> db2;
  ok = ok && !text.fail() && db2 == db && db2() == db();

  // independent_bits_engine: 64-bit values from the 31-bit one, as a copy gives them.
  std::independent_bits_engine<RE, 64, uint64_t> ib(55u);
  auto ib2 = ib;
  for (int i = 0; i < 50; ++i) ok = ok && ib() == ib2();
  // shuffle_order_engine over mt19937, copied mid-stream.
  std::shuffle_order_engine<vekra::random_engine<S, kind::mt19937>, 16> so(3u);
  for (int i = 0; i < 700; ++i) so();
  auto so2 = so;
  for (int i = 0; i < 700; ++i) ok = ok && so() == so2();
  return ok;
} catch (const vekra::error&) {
  return false;
}

}  // namespace

extern const RandomApi CAT(kRandomApi_, SET);
const RandomApi CAT(kRandomApi_, SET) = {
    S::id,          S::name,           S::lanes,           discard_equals_steps, discard_composes,
    discard_period, round_trip,        read_text,          stream_flags_kept,    text_shows_the_state,
    seeding_agrees, equality_cases,    kEqualityCases,     adapter_equals_mt19937, adapter_other_ranges,
    random_engine_works,
};

}  // namespace vekra_random_test
