// The wrapper at work in one variant set (compiled once per set). Everything
// here is in an unnamed namespace or specialises per-set templates, and only
// plain data leaves it (see cpp_api.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "cpp_api.h"
#include "set_name.h"
#include "widen.h"

namespace vekra_cpp_test {
namespace {

using S = vekra::native_set;
using vekra::engine;
using vekra::kind;
template <class T>
using distribution = vekra::distribution<S, T>;

Outcome ok() {
  Outcome o{};
  return o;
}

Outcome caught(const vekra::error& e) {
  Outcome o{};
  o.code = e.code();
  std::snprintf(o.name, sizeof o.name, "%s", e.name());
  std::snprintf(o.operation, sizeof o.operation, "%s", e.operation());
  std::snprintf(o.what, sizeof o.what, "%s", e.what());
  return o;
}

// A forward iterator over an array that is not a pointer, so fill() takes
// its buffered path.
template <class T>
struct Forward {
  using iterator_category = std::forward_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = T*;
  using reference = T&;
  T* p;
  T& operator*() const { return *p; }
  Forward& operator++() {
    ++p;
    return *this;
  }
  Forward operator++(int) {
    Forward t = *this;
    ++p;
    return t;
  }
  bool operator==(const Forward& o) const { return p == o.p; }
  bool operator!=(const Forward& o) const { return p != o.p; }
};

// Span-like: data() and size() only.
template <class T>
struct Span {
  T* d;
  std::size_t n;
  T* data() const { return d; }
  std::size_t size() const { return n; }
};

constexpr std::size_t kMaxValues = 4096;

// Draws n values of type T with one (next) function and the bulk operations
// of G (an engine or an engine/distribution pair).
template <class T, class Next, class Fill, class Gen>
void draw(Method m, std::size_t n, uint64_t* out, Next next, Fill fill, Gen gen) {
  T buf[kMaxValues];
  switch (m) {
    case kScalar:
      for (std::size_t i = 0; i < n; ++i) buf[i] = next();
      break;
    case kFillPointer:
      fill(buf, n);
      break;
    case kFillIterator:
      fill(Forward<T>{buf}, Forward<T>{buf + n});
      break;
    case kFillRange:
      fill(Span<T>{buf, n});
      break;
    case kBuffered:
      return;
    default: {
      static const int widths[] = {32, 1, 16, 2, 8, 4};
      std::size_t i = 0;
      for (int w = 0; i < n; w = (w + 1) % 6) {
        const std::size_t left = n - i;
        int k = widths[w];
        while (static_cast<std::size_t>(k) > left) k /= 2;
        i += gen(k, buf + i);
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = widen(buf[i]);
  out[n] = widen(next());  // the stream goes on right after the n values
}

// gen(k, out): generate<k> into out, returning k.
template <class T, class F>
struct Widths {
  F f;
  std::size_t operator()(int k, T* out) const {
    switch (k) {
      case 32: return put(f.template operator()<32>(), out);
      case 16: return put(f.template operator()<16>(), out);
      case 8: return put(f.template operator()<8>(), out);
      case 4: return put(f.template operator()<4>(), out);
      case 2: return put(f.template operator()<2>(), out);
      default: return put(f.template operator()<1>(), out);
    }
  }
  template <std::size_t N>
  static std::size_t put(const std::array<T, N>& a, T* out) {
    std::memcpy(out, &a, sizeof a);
    return N;
  }
};

template <kind K>
struct EngineGen {
  engine<S, K>* e;
  template <int N>
  auto operator()() const {
    return e->template generate<N>();
  }
};

template <kind K>
engine<S, K> make_engine(uint64_t seed) {
  if constexpr (K == kind::rand0) return engine<S>::rand0(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::rand) return engine<S>::rand(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::mcg31m1) return engine<S>::mcg31m1(static_cast<uint32_t>(seed));
  else if constexpr (K == kind::mcg59) return engine<S>::mcg59(seed);
  else return engine<S>::mt19937(static_cast<uint32_t>(seed));
}

template <kind K>
Outcome draw_engine_k(uint64_t seed, Method m, std::size_t n, uint64_t* out) {
  using T = typename engine<S, K>::result_type;
  auto e = make_engine<K>(seed);
  if (m == kBuffered) {
    // The buffered values and the one after them all come from the adaptor.
    vekra::buffered<engine<S, K>, 24> b(std::move(e));
    for (std::size_t i = 0; i <= n; ++i) out[i] = widen(b());
    return ok();
  }
  draw<T>(
      m, n, out, [&] { return e(); }, [&](auto&&... a) { e.fill(a...); },
      Widths<T, EngineGen<K>>{EngineGen<K>{&e}});
  return ok();
}

Outcome draw_engine(kind k, uint64_t seed, Method m, std::size_t n, uint64_t* out) try {
  if (n >= kMaxValues) return Outcome{VEKRA_STATUS_BAD_ARGUMENT, {}, {}, "too many values"};
  switch (k) {
    case kind::rand0: return draw_engine_k<kind::rand0>(seed, m, n, out);
    case kind::rand: return draw_engine_k<kind::rand>(seed, m, n, out);
    case kind::mcg31m1: return draw_engine_k<kind::mcg31m1>(seed, m, n, out);
    case kind::mcg59: return draw_engine_k<kind::mcg59>(seed, m, n, out);
    default: return draw_engine_k<kind::mt19937>(seed, m, n, out);
  }
} catch (const vekra::error& e) {
  return caught(e);
}

template <class T, kind K>
struct DistGen {
  const distribution<T>* d;
  engine<S, K>* e;
  template <int N>
  auto operator()() const {
    return d->template generate<N>(*e);
  }
};

template <class T, kind K>
Outcome draw_dist_tk(Family f, double p1, double p2, uint64_t seed, Method m, std::size_t n, uint64_t* out) {
  auto e = make_engine<K>(seed);
  distribution<T> d;
  if constexpr (std::is_floating_point_v<T>) {
    d = f == kUniform ? distribution<T>::uniform(static_cast<T>(p1), static_cast<T>(p2))
                      : distribution<T>::normal(static_cast<T>(p1), static_cast<T>(p2));
  } else {
    d = distribution<T>::uniform(static_cast<T>(p1), static_cast<T>(p2));
  }
  draw<T>(
      m, n, out, [&] { return d(e); }, [&](auto&&... a) { d.fill(e, a...); },
      Widths<T, DistGen<T, K>>{DistGen<T, K>{&d, &e}});
  return ok();
}

template <class T>
Outcome draw_dist_t(Family f, double p1, double p2, kind k, uint64_t seed, Method m, std::size_t n, uint64_t* out) {
  switch (k) {
    case kind::rand0: return draw_dist_tk<T, kind::rand0>(f, p1, p2, seed, m, n, out);
    case kind::rand: return draw_dist_tk<T, kind::rand>(f, p1, p2, seed, m, n, out);
    case kind::mcg31m1: return draw_dist_tk<T, kind::mcg31m1>(f, p1, p2, seed, m, n, out);
    case kind::mcg59: return draw_dist_tk<T, kind::mcg59>(f, p1, p2, seed, m, n, out);
    default: return draw_dist_tk<T, kind::mt19937>(f, p1, p2, seed, m, n, out);
  }
}

Outcome draw_distribution(Family f, Type t, double p1, double p2, kind k, uint64_t seed, Method m, std::size_t n,
                          uint64_t* out) try {
  if (n >= kMaxValues) return Outcome{VEKRA_STATUS_BAD_ARGUMENT, {}, {}, "too many values"};
  switch (t) {
    case kInt: return draw_dist_t<int32_t>(f, p1, p2, k, seed, m, n, out);
    case kFloat: return draw_dist_t<float>(f, p1, p2, k, seed, m, n, out);
    default: return draw_dist_t<double>(f, p1, p2, k, seed, m, n, out);
  }
} catch (const vekra::error& e) {
  return caught(e);
}

Outcome lifetime(LifetimeReport* r) try {
  *r = LifetimeReport{};
  auto a = engine<S>::mcg31m1(12345);
  auto b = std::move(a);
  bool empty = !a.valid() && !a;
  auto c = b.clone();
  const uint32_t from_b = b(), from_c = c();
  r->clone_continues_stream = from_b == from_c;
  for (int i = 0; i < 5; ++i) c();
  auto d = b.clone();
  r->clone_independent = b() == d();

  engine<S> any = std::move(c);
  empty = empty && !c.valid();
  r->any_kind_after_move = any.valid() && any.engine_kind() == kind::mcg31m1;

  auto x = engine<S>::rand(7);
  auto y = engine<S>::rand(8);
  const uint32_t y_next = y.clone()();
  x = std::move(y);  // frees the object x held
  empty = empty && !y.valid();
  r->assigned_over_live = x() == y_next;

  auto p = engine<S>::rand0(1), q = engine<S>::rand0(2);
  const uint32_t p1 = p.clone()(), q1 = q.clone()();
  swap(p, q);
  r->swap_exchanges = p() == q1 && q() == p1;

  auto rel = engine<S>::mcg31m1(3);
  auto h = rel.release();
  r->release_hands_over = !rel.valid() && h != nullptr && FN(generate_uint)(h) == 3;
  FN(delete_engine)(h);
  rel.reset();  // empty: nothing to free
  b.reset();
  b.reset();

  auto u = distribution<double>::uniform(-1.0, 2.0);
  auto v = std::move(u);
  empty = empty && !u.valid();
  auto w = v.clone();
  w = std::move(v);
  empty = empty && !v.valid();
  r->distribution_moves = w.valid() && w.kind() == vekra::distribution_kind::uniform && w.a() == -1.0 && w.b() == 2.0;
  r->moved_from_empty = empty;
  return ok();
} catch (const vekra::error& e) {
  return caught(e);
}

Outcome error_case(ErrorCase c, double* extra) try {
  const uint32_t seeds[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t zero_lane[8] = {1, 0, 3, 4, 5, 6, 7, 8};
  switch (c) {
    case kShortSeedList:
      if (S::lanes == 2) return Outcome{kNotApplicable, {}, {}, {}};
      engine<S>::mcg31m1(seeds, S::lanes - 1);
      break;
    case kHugeSeedCount:
      engine<S>::mt19937(seeds, std::size_t{1} << 31);
      break;
    case kNullSeeds:
      engine<S>::rand(static_cast<const uint32_t*>(nullptr), 1);
      break;
    case kZeroLaneSeed:
      engine<S>::rand0(zero_lane, S::lanes);
      break;
    case kNegativeSkip: {
      auto e = engine<S>::mcg31m1(5);
      e.skip_ahead(-1);
      break;
    }
    case kNegativeLeapfrogOffset: {
      auto e = engine<S>::mcg31m1(5);
      e.leapfrog(-1, 2);
      break;
    }
    case kZeroStreams: {
      auto e = engine<S>::mcg31m1(5);
      e.leapfrog(0, 0);
      break;
    }
    case kUlongFromRand0: {
      engine<S> e = engine<S>::rand0(5);
      e.generate_ulong<4>();
      break;
    }
    case kUintFromMcg59: {
      engine<S> e = engine<S>::mcg59(5);
      e.generate_uint<4>();
      break;
    }
    case kSkipMt19937: {
      auto e = engine<S>::mt19937(5);
      e.skip_ahead(1);
      break;
    }
    case kMovedFromEngine: {
      auto e = engine<S>::mcg31m1(5);
      auto f = std::move(e);
      e();
      break;
    }
    case kEmptyEngineClone: {
      engine<S> e;
      e.clone();
      break;
    }
    case kBadIntRange:
      distribution<int32_t>::uniform(5, 5);
      break;
    case kBadFloatRange:
      distribution<float>::uniform(1.0f, 1.0f);
      break;
    case kBadSigma:
      distribution<double>::normal(0.0, 0.0);
      break;
    case kBadUpdate: {
      auto d = distribution<int32_t>::uniform(0, 10);
      try {
        d.update(3, 1);
      } catch (const vekra::error& e) {
        extra[0] = d.a();
        extra[1] = d.b();
        throw;
      }
      break;
    }
    case kEmptyDistribution: {
      auto e = engine<S>::mcg31m1(5);
      distribution<float> d;
      d(e);
      break;
    }
    case kDistributionEmptyEngine: {
      engine<S, kind::mcg31m1> e;
      auto d = distribution<float>::uniform(0.0f, 1.0f);
      d.generate<4>(e);
      break;
    }
    case kErrorCaseCount:
      break;
  }
  return ok();
} catch (const vekra::error& e) {
  return caught(e);
}

// The requirements of std::uniform_random_bit_generator, as a C++17 trait.
template <class G, class = void>
struct is_urbg : std::false_type {};
template <class G>
struct is_urbg<G, std::void_t<decltype(std::declval<G&>()()), decltype(G::min()), decltype(G::max())>>
    : std::bool_constant<std::is_unsigned_v<decltype(std::declval<G&>()())> &&
                         std::is_same_v<decltype(std::declval<G&>()()), decltype(G::min())> &&
                         std::is_same_v<decltype(G::min()), decltype(G::max())> && (G::min() < G::max())> {};

static_assert(is_urbg<engine<S, kind::rand0>>::value && is_urbg<engine<S, kind::rand>>::value &&
                  is_urbg<engine<S, kind::mcg31m1>>::value && is_urbg<engine<S, kind::mcg59>>::value &&
                  is_urbg<engine<S, kind::mt19937>>::value,
              "typed engines are uniform random bit generators");
static_assert(is_urbg<vekra::buffered<engine<S, kind::mcg31m1>>>::value &&
                  is_urbg<vekra::buffered<engine<S, kind::mcg59>, 7>>::value,
              "buffered engines are uniform random bit generators");
static_assert(!is_urbg<engine<S>>::value, "an engine of unknown kind has no static range");
static_assert(!std::is_copy_constructible_v<engine<S>> && std::is_nothrow_move_constructible_v<engine<S>> &&
                  !std::is_copy_assignable_v<distribution<float>> &&
                  std::is_nothrow_move_assignable_v<distribution<float>>,
              "move-only owners");

template <kind K>
UrbgInfo urbg_k() {
  using G = engine<S, K>;
  using R = typename G::result_type;
  UrbgInfo i{};
  i.min = G::min();
  i.max = G::max();
  i.result_bytes = sizeof(R);
  i.unsigned_result = std::is_unsigned_v<R>;
  i.meets_requirements = is_urbg<G>::value;
  try {
    auto g = make_engine<K>(20261224);
    bool in = true;
    for (int n = 0; n < 10000; ++n) {
      const R v = g();
      in = in && v >= G::min() && v <= G::max();
    }
    i.draws_in_range = in;
  } catch (const vekra::error&) {
    i.draws_in_range = false;
  }
  return i;
}

UrbgInfo urbg(kind k) {
  switch (k) {
    case kind::rand0: return urbg_k<kind::rand0>();
    case kind::rand: return urbg_k<kind::rand>();
    case kind::mcg31m1: return urbg_k<kind::mcg31m1>();
    case kind::mcg59: return urbg_k<kind::mcg59>();
    default: return urbg_k<kind::mt19937>();
  }
}

template <class E>
std::array<uint64_t, 8> first8(E&& e) {
  std::array<uint64_t, 8> a{};
  for (auto& v : a) v = e();
  return a;
}

bool seed_forms_agree() {
  const uint32_t one[1] = {5};
  const std::array<uint32_t, 1> one_range = {5};
  const std::array<uint32_t, 0> none{};
  const std::array<uint32_t, 8> lanes = {11, 12, 13, 14, 15, 16, 17, 18};
  const std::array<uint64_t, 8> lanes59 = {11, 12, 13, 14, 15, 16, 17, 18};
  const auto five = first8(engine<S>::mcg31m1(5));
  bool agree = first8(engine<S>::mcg31m1({5u})) == five && first8(engine<S>::mcg31m1(one, 1)) == five &&
               first8(engine<S>::mcg31m1(one_range)) == five;
  const auto dflt = first8(engine<S>::mcg31m1(1));
  agree = agree && first8(engine<S>::mcg31m1(none)) == dflt && first8(engine<S>::mcg31m1({})) == dflt;
  agree = agree && first8(engine<S>::rand(lanes)) == first8(engine<S>::rand(lanes.data(), S::lanes));
  agree = agree && first8(engine<S>::mcg59(lanes59)) == first8(engine<S>::mcg59(lanes59.data(), S::lanes));
  agree = agree && first8(engine<S>::mt19937(lanes)) == first8(engine<S>::mt19937(lanes.data(), lanes.size()));
  return agree;
}

Outcome with_std_random(uint32_t seed, int* dice, std::size_t n, uint32_t* perm, std::size_t m) try {
  auto e = engine<S>::mcg31m1(seed);
  std::uniform_int_distribution<int> die(1, 6);
  for (std::size_t i = 0; i < n; ++i) dice[i] = die(e);
  for (std::size_t i = 0; i < m; ++i) perm[i] = static_cast<uint32_t>(i);
  std::shuffle(perm, perm + m, e);
  return ok();
} catch (const vekra::error& e) {
  return caught(e);
}

}  // namespace

template <>
int probe_set<S::id>() {
  return static_cast<int>(S::id);
}

extern const CppApi CAT(kCppApi_, SET);
const CppApi CAT(kCppApi_, SET) = {
    S::id,           S::name,    S::lanes,         STR(VEKRA_HPP_ISA), draw_engine, draw_distribution,
    lifetime, error_case, urbg,  seed_forms_agree, with_std_random,
};

}  // namespace vekra_cpp_test
