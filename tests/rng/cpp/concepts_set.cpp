// Compiled once per set as C++20: the typed engines model
// std::uniform_random_bit_generator, the engine of unknown kind does not, and
// the span forms of the constructors and of fill() are accepted. Nothing here
// emits code; a failure stops the build.
#include <concepts>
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

}  // namespace
