// Compiled once per set as C++20: the typed engines model
// std::uniform_random_bit_generator and have the other operations of a
// <random> engine, the engine of unknown kind does not, and the span forms of
// the constructors and of fill() are accepted. Nothing here emits code; a
// failure stops the build.
#include <concepts>
#include <istream>
#include <ostream>
#include <random>
#include <span>
#include <vector>

#include <vekra.hpp>

namespace {

using S = vekra::native_set;
template <vekra::kind K>
using E = vekra::engine<S, K>;

static_assert(std::uniform_random_bit_generator<E<vekra::kind::rand0>>);
static_assert(std::uniform_random_bit_generator<E<vekra::kind::rand>>);
static_assert(std::uniform_random_bit_generator<E<vekra::kind::mcg31m1>>);
static_assert(std::uniform_random_bit_generator<E<vekra::kind::mcg59>>);
static_assert(std::uniform_random_bit_generator<E<vekra::kind::mt19937>>);
static_assert(!std::uniform_random_bit_generator<vekra::engine<S>>);
static_assert(std::uniform_random_bit_generator<vekra::buffered<E<vekra::kind::mt19937>>>);
static_assert(std::movable<E<vekra::kind::mcg31m1>> && !std::copyable<E<vekra::kind::mcg31m1>>);
static_assert(std::movable<vekra::distribution<S, double>> && !std::copyable<vekra::distribution<S, double>>);

static_assert(E<vekra::kind::mcg31m1>::min() == 1 && E<vekra::kind::mcg31m1>::max() == 2147483646u);
static_assert(E<vekra::kind::mcg59>::min() == 1 && E<vekra::kind::mcg59>::max() == (uint64_t{1} << 59) - 1);
static_assert(E<vekra::kind::mt19937>::min() == 0 && E<vekra::kind::mt19937>::max() == 0xFFFFFFFFu);

// The calls compile (they are never run: this unit has no functions to call).
template <class G>
concept takes_spans = requires(G& g, std::span<const uint32_t> seeds, std::span<uint32_t> out,
                               std::vector<uint32_t>& v) {
  { vekra::engine<S>::mt19937(seeds) } -> std::same_as<E<vekra::kind::mt19937>>;
  g.fill(out);
  g.fill(v.begin(), v.end());
  std::uniform_int_distribution<int>(1, 6)(g);
};
static_assert(takes_spans<E<vekra::kind::mcg31m1>>);

// The expressions of the RandomNumberEngine requirements (all but copying
// and a seeded default construction; see vekra.hpp).
template <class G>
concept random_engine_ops =
    requires(G& g, const G& c, typename G::result_type s, std::seed_seq& q, std::ostream& os, std::istream& is,
             unsigned long long z) {
      G(s);
      G(q);
      g.seed();
      g.seed(s);
      g.seed(q);
      g.discard(z);
      { G::default_seed } -> std::convertible_to<typename G::result_type>;
      { c == c } -> std::same_as<bool>;
      { c != c } -> std::same_as<bool>;
      { os << c } -> std::same_as<std::ostream&>;
      { is >> g } -> std::same_as<std::istream&>;
    };
static_assert(random_engine_ops<E<vekra::kind::rand0>> && random_engine_ops<E<vekra::kind::rand>> &&
              random_engine_ops<E<vekra::kind::mcg31m1>> && random_engine_ops<E<vekra::kind::mcg59>> &&
              random_engine_ops<E<vekra::kind::mt19937>>);
static_assert(!random_engine_ops<vekra::engine<S>>);
// random_engine adds the two that the owners leave out.
static_assert(random_engine_ops<vekra::random_engine<S, vekra::kind::mcg59>> &&
              std::copyable<vekra::random_engine<S, vekra::kind::mcg59>> &&
              std::default_initializable<vekra::random_engine<S, vekra::kind::mt19937>> &&
              std::uniform_random_bit_generator<vekra::random_engine<S, vekra::kind::rand>>);

// Distributions take any generator through the adapter.
template <class D, class G>
concept takes_adapted = requires(const D& d, vekra::urbg_adapter<S, G>& a, typename D::result_type* out) {
  { d(a) } -> std::same_as<typename D::result_type>;
  d.template generate<8>(a);
  d.fill(a, out, std::size_t{3});
};
static_assert(takes_adapted<vekra::distribution<S, double>, std::mt19937_64> &&
              takes_adapted<vekra::distribution<S, int32_t>, std::minstd_rand>);

}  // namespace
