// A set-neutral view of what vekra.hpp does in one variant set, for the
// tests of the C++ interface.
//
// cpp_set.cpp is compiled once per set and runs the wrapper there; it hands
// back only plain data (numbers, fixed arrays, caller buffers), so no
// GoogleTest code and no standard container is ever compiled with a set's
// flags. The GoogleTest code in cpp_test.cpp is baseline code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vekra.hpp>

namespace vekra_cpp_test {

// The result of one scenario: code 0 when nothing was thrown, otherwise the
// caught vekra::error, copied out.
struct Outcome {
  int32_t code;
  char name[40];
  char operation[80];
  char what[160];
};

// How a run of values is drawn.
enum Method : int {
  kScalar = 0,     // one operator() per value (the reference stream)
  kFillPointer,    // fill(pointer, count)
  kFillIterator,   // fill(first, last) over a forward (non-contiguous) iterator
  kFillRange,      // fill(range) over a span-like type with data() and size()
  kGenerateMixed,  // generate<N> with N = 32, 1, 16, 2, 8, 4, ... in turn
  kBuffered,       // vekra::buffered<engine, 24>, one value per call (engines only)
  kMethodCount
};

// Distribution families and element types.
enum Family : int { kUniform = 0, kNormal = 1 };
enum Type : int { kInt = 0, kFloat = 1, kDouble = 2 };

// Failure scenarios of the wrapper; expected codes are in cpp_test.cpp.
enum ErrorCase : int {
  kShortSeedList,     // 2 .. L-1 seeds (not applicable in sse2, where L = 2)
  kHugeSeedCount,     // more than INT32_MAX seeds
  kNullSeeds,         // null seed pointer with a count
  kZeroLaneSeed,      // L seeds, one reducing to 0
  kNegativeSkip,
  kNegativeLeapfrogOffset,
  kZeroStreams,
  kUlongFromRand0,
  kUintFromMcg59,
  kSkipMt19937,
  kMovedFromEngine,
  kEmptyEngineClone,
  kBadIntRange,
  kBadFloatRange,
  kBadSigma,
  kBadUpdate,         // update with b < a: code, and the old parameters stay
  kEmptyDistribution,
  kDistributionEmptyEngine,
  kErrorCaseCount
};

// Code of an Outcome whose scenario does not apply to the set.
constexpr int32_t kNotApplicable = 1;

struct LifetimeReport {
  bool moved_from_empty;        // the source of every move reads !valid()
  bool clone_continues_stream;  // the clone delivers the source's next values
  bool clone_independent;       // drawing from the clone leaves the source alone
  bool any_kind_after_move;     // a typed engine moved into engine<S> keeps its kind
  bool assigned_over_live;      // move-assignment over a live engine takes the new stream
  bool swap_exchanges;
  bool release_hands_over;      // release() leaves the engine empty and the handle usable
  bool distribution_moves;      // moved distributions keep kind and parameters
};

struct UrbgInfo {
  uint64_t min, max;
  int result_bytes;
  bool unsigned_result;
  bool meets_requirements;  // the uniform_random_bit_generator requirements, checked in C++17
  bool draws_in_range;      // 10000 draws all lie in [min, max]
};

struct CppApi {
  vekra::set_id id;
  const char* name;
  int lanes;
  const char* isa;  // the wrapper's inline namespace in this unit
  // n values of an engine of the given kind and seed, drawn by method, then
  // one more by operator(): n + 1 values in out, widened to 64 bits.
  Outcome (*draw_engine)(vekra::kind kind, uint64_t seed, Method method, std::size_t n, uint64_t* out);
  // n values of a distribution (bit patterns of floats and doubles, ints
  // sign-extended) drawn by method from an engine of the given kind, then one
  // more by operator(): n + 1 values in out.
  Outcome (*draw_distribution)(Family family, Type type, double p1, double p2, vekra::kind kind, uint64_t seed,
                               Method method, std::size_t n, uint64_t* out);
  Outcome (*lifetime)(LifetimeReport* report);
  Outcome (*error_case)(ErrorCase c, double* extra);
  UrbgInfo (*urbg)(vekra::kind kind);
  // The seed forms of the named constructors agree: one seed, {seed},
  // (pointer, 1) and a one-element range give one stream; an empty list or
  // range gives the default seed's; L seeds as a range equal (pointer, L).
  bool (*seed_forms_agree)();
  // std::uniform_int_distribution<int>(1, 6) n times, and std::shuffle of
  // 0 .. m-1, both with a mcg31m1 engine from seed.
  Outcome (*with_std_random)(uint32_t seed, int* dice, std::size_t n, uint32_t* perm, std::size_t m);
};

// The three sets, in order sse2, lumoavx2, lumoavx512.
const std::vector<const CppApi*>& cpp_sets();

// Specialised in each set's unit: returns the set it was compiled for.
template <vekra::set_id S>
int probe_set();

}  // namespace vekra_cpp_test
