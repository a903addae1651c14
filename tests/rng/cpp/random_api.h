// A set-neutral view of the <random> face of vekra.hpp in one variant set:
// the engine operations of <random> (seeding, discard, comparison, the text
// form of the state) and the adapter of any generator to the distributions.
// random_set.cpp is compiled once per set and hands back plain data only;
// random_test.cpp (baseline code) holds the expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vekra.hpp>

namespace vekra_random_test {

// How an engine is brought into the state a case starts from.
enum Start : int {
  kSingleSeed = 0,   // one seed, then 5 draws
  kOwnLaneSeeds,     // L seeds of its own (congruential kinds)
  kLeapfrog,         // leapfrog(1, 3): a step multiplier other than a
  kLeapfrogSkipped,  // leapfrog(1, 3), then skip_ahead(4): base lanes with M = a^(3L)
  kStartCount
};

// Why a comparison of two engines failed: 0 when it did not.
enum Mismatch : int { kSame = 0, kStateDiffers = 1, kValuesDiffer = 2, kNotThrown = 3 };

struct RandomApi {
  vekra::set_id id;
  const char* name;
  int lanes;
  // discard(z) against z calls of operator() from an equal engine: kSame,
  // or what differed. Returns kSame for setups the kind cannot have.
  int (*discard_equals_steps)(vekra::kind k, Start s, unsigned long long z);
  // discard(x) then discard(y) against discard(x + y) (any size: no steps).
  int (*discard_composes)(vekra::kind k, Start s, unsigned long long x, unsigned long long y);
  // A single-stream 31-bit engine discards z and z mod (2^31 - 2), its
  // period, alike (also for z beyond INT64_MAX).
  int (*discard_period)(vekra::kind k, unsigned long long z);
  // << then >> into an engine of other state (typed, and engine<S> of
  // run-time kind): kSame when the result equals the source and continues
  // its values; the text written to text (at most cap bytes).
  int (*round_trip)(vekra::kind k, Start s, char* text, std::size_t cap);
  // >> of text into a typed engine of kind k: 1 when it read, 0 when it set
  // failbit and left the engine as it was, -1 when it failed and moved it.
  int (*read_text)(vekra::kind k, const char* text);
  // The stream's flags and fill survive << and >>, and << writes the same
  // text under std::hex, std::showbase and a width.
  bool (*stream_flags_kept)();
  // The text form's numbers against the engine's outputs: for the
  // congruential kinds the L values after "kind L" are its next L outputs;
  // for mt19937 the word at the index tempers to the next output.
  bool (*text_shows_the_state)(vekra::kind k, Start s);
  // The seeding forms: engine(s), seed(s), seed(), engine(q), seed(q), all
  // against the named constructors (q a seed sequence of our own).
  bool (*seeding_agrees)(vekra::kind k);
  // Equality cases: bit i set when case i holds (cases in random_set.cpp).
  unsigned (*equality_cases)();
  int equality_case_count;
  // n values of a distribution through urbg_adapter over a generator of
  // range width bits (32 or 64: the outputs of an mt19937 engine, one or two
  // per call, low first) against the same distribution on that mt19937
  // engine: kSame or kValuesDiffer. family 0 uniform, 1 normal; type 0 int,
  // 1 float, 2 double.
  int (*adapter_equals_mt19937)(int width, int family, int type, std::size_t n);
  // Through the adapter over generators of other ranges (2^31 - 2 values
  // starting at 1, and 2^59 - 1 values): fill, generate<N> and operator()
  // give one stream, uniform float values lie in [0, 1), and their mean over
  // n values (returned in mean) is near 1/2.
  int (*adapter_other_ranges)(int which, std::size_t n, double* mean);
  // vekra::random_engine: seeded when default-constructed, copies that
  // equal their source and go on independently, and at work inside the
  // standard's engine adaptors (discard_block_engine, independent_bits_engine,
  // shuffle_order_engine), against the values of a plain engine.
  bool (*random_engine_works)();
};

// The three sets, in order sse2, lumoavx2, lumoavx512.
const std::vector<const RandomApi*>& random_sets();

}  // namespace vekra_random_test
