// Monte Carlo estimate of pi over MPI ranks, reproducible for any rank count.
//
// The points come from one stream of one engine. Every run deals them out two
// ways: in blocks (rank r skips ahead to its first value) and by leapfrog
// (rank r of R takes points r, r + R, ...). Each rank counts its points inside
// the quarter circle, and MPI_Reduce sums the counts on rank 0. Both ways, and
// every rank count, give the count of one process going through the whole
// stream (-check also runs that on rank 0 and compares).
//
// Rank 0 reads the options and hands them to the others, so every rank works
// on the same run; a refused run ends every rank with status 1.
#include <mpi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pi_mpi.h"

namespace {

const char* const prog = "vekra_mpi_pi";

// What rank 0 read from the command line. Plain data: it is broadcast as bytes.
struct options {
  vekra::kind kind = vekra::kind::mcg59;
  int set = -1;  // a vekra::set_id, or -1 for the widest set every rank runs
  uint64_t points = 10080000;  // splits over any rank count from 1 to 10
  uint64_t seed = 20261224;
  bool check = false;
};

enum class parsed { run, help, refused };

void usage(FILE* f) {
  std::fprintf(f,
               "usage: mpirun -np R %s [-kind K] [-set S] [-points N] [-seed X] [-check]\n"
               "Estimates pi from N random points (default 10080000) of one stream, dealt out\n"
               "to the R ranks in blocks (skip-ahead) and by leapfrog; the count of points inside\n"
               "the circle is the same for every R. N must be a multiple of R.\n"
               "  -kind K   rand0, rand, mcg31m1 or mcg59 (default mcg59)\n"
               "  -set S    sse2, lumoavx2 or lumoavx512 (default: the widest set every rank runs)\n"
               "  -seed X   the engine's seed (default 20261224; below 2^32 except for mcg59)\n"
               "  -check    rank 0 also counts the whole stream alone and compares\n",
               prog);
}

// A decimal number without sign, at most max.
bool number(const char* s, uint64_t max, uint64_t& out) {
  if (!*s) return false;
  uint64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    const uint64_t d = static_cast<uint64_t>(*s - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// The number of values after which the stream of k from seed repeats.
uint64_t period(vekra::kind k, uint64_t seed) {
  if (k != vekra::kind::mcg59) return 2147483646u;  // all three multipliers are primitive roots
  // x -> a x mod 2^59 with a = 5 mod 8: 2^57 values from an odd seed, half as
  // many for each factor 2 of the seed (a zero seed means 1).
  uint64_t s = seed & ((uint64_t{1} << 59) - 1);
  if (s == 0) s = 1;
  const int twos = __builtin_ctzll(s);
  return twos >= 57 ? 1 : uint64_t{1} << (57 - twos);
}

const char* set_needs(int set) {
  return set == 0 ? "SSE2, SSE3 and SSSE3" : set == 1 ? "AVX2, FMA and BMI2" : "AVX-512 F, DQ, BW and VL";
}

parsed parse(int argc, char** argv, int ranks, options& o) {
  bool seed_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "-help") || !std::strcmp(a, "--help") || !std::strcmp(a, "-h")) return parsed::help;
    if (!std::strcmp(a, "-check")) {
      o.check = true;
      continue;
    }
    const bool known = !std::strcmp(a, "-kind") || !std::strcmp(a, "-set") || !std::strcmp(a, "-points") ||
                       !std::strcmp(a, "-seed");
    if (!known) {
      std::fprintf(stderr, "%s: unknown option '%s' (-help lists them)\n", prog, a);
      return parsed::refused;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", prog, a);
      return parsed::refused;
    }
    const char* v = argv[++i];
    if (!std::strcmp(a, "-kind")) {
      if (!std::strcmp(v, "rand0")) o.kind = vekra::kind::rand0;
      else if (!std::strcmp(v, "rand")) o.kind = vekra::kind::rand;
      else if (!std::strcmp(v, "mcg31m1")) o.kind = vekra::kind::mcg31m1;
      else if (!std::strcmp(v, "mcg59")) o.kind = vekra::kind::mcg59;
      else if (!std::strcmp(v, "mt19937")) {
        std::fprintf(stderr,
                     "%s: mt19937 has neither skip-ahead nor leapfrog, so its stream cannot be dealt out "
                     "to ranks: use rand0, rand, mcg31m1 or mcg59\n",
                     prog);
        return parsed::refused;
      } else {
        std::fprintf(stderr, "%s: unknown kind '%s' (rand0, rand, mcg31m1 or mcg59)\n", prog, v);
        return parsed::refused;
      }
    } else if (!std::strcmp(a, "-set")) {
      o.set = -1;
      for (int s = 0; s < 3; ++s) {
        if (!std::strcmp(v, vekra::set_name(static_cast<vekra::set_id>(s)))) o.set = s;
      }
      if (o.set < 0) {
        std::fprintf(stderr, "%s: unknown set '%s' (sse2, lumoavx2 or lumoavx512)\n", prog, v);
        return parsed::refused;
      }
    } else if (!std::strcmp(a, "-points")) {
      if (!number(v, UINT64_MAX, o.points) || o.points == 0) {
        std::fprintf(stderr, "%s: bad point count '%s' (a whole number above 0)\n", prog, v);
        return parsed::refused;
      }
    } else {
      if (!number(v, UINT64_MAX, o.seed)) {
        std::fprintf(stderr, "%s: bad seed '%s'\n", prog, v);
        return parsed::refused;
      }
      seed_given = true;
    }
  }
  if (seed_given && o.kind != vekra::kind::mcg59 && o.seed > UINT32_MAX) {
    std::fprintf(stderr, "%s: seed %" PRIu64 " does not fit the 32-bit seed of %s\n", prog, o.seed,
                 vekra::kind_name(o.kind));
    return parsed::refused;
  }
  if (ranks > INT32_MAX / 2) {
    std::fprintf(stderr, "%s: %d ranks are more than the leapfrog stream count allows\n", prog, ranks);
    return parsed::refused;
  }
  if (o.points % static_cast<uint64_t>(ranks) != 0) {
    std::fprintf(stderr, "%s: %" PRIu64 " points do not split over %d ranks: give a multiple of %d\n", prog,
                 o.points, ranks, ranks);
    return parsed::refused;
  }
  const uint64_t p = period(o.kind, o.seed);
  if (o.points > p / 2) {
    std::fprintf(stderr,
                 "%s: %" PRIu64 " points take more values than the stream of %s from seed %" PRIu64
                 " has before it repeats (%" PRIu64 ")\n",
                 prog, o.points, vekra::kind_name(o.kind), o.seed, p);
    return parsed::refused;
  }
  return parsed::run;
}

// Counts this rank's hits with set; false (and a message) when the library
// refused.
bool count(vekra::set_id set, const share& s, uint64_t& hits) {
  try {
    hits = vekra::dispatch(set, [&](auto id) { return count_hits<id()>(s); });
    return true;
  } catch (const vekra::error& e) {
    std::fprintf(stderr, "%s: rank %d: %s\n", prog, s.rank, e.what());
    return false;
  }
}

int run(int rank, int ranks, const options& o) {
  // The set: each rank checks its own CPU, since ranks may run on different
  // machines. Sets are nested, so the narrowest of the ranks' widest sets is
  // one they all run.
  int set = o.set;
  if (set < 0) {
    const int mine = vekra::cpu_supports(vekra::best_set()) ? static_cast<int>(vekra::best_set()) : -1;
    MPI_Allreduce(&mine, &set, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (set < 0) {
      if (rank == 0) std::fprintf(stderr, "%s: a rank's CPU runs none of the variant sets\n", prog);
      return 1;
    }
  } else {
    const int lacking = vekra::cpu_supports(static_cast<vekra::set_id>(set)) ? ranks : rank;
    int first = ranks;
    MPI_Allreduce(&lacking, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first < ranks) {
      if (rank == 0) {
        std::fprintf(stderr, "%s: set %s needs %s, which the CPU of rank %d lacks\n", prog,
                     vekra::set_name(static_cast<vekra::set_id>(set)), set_needs(set), first);
      }
      return 1;
    }
  }
  const auto id = static_cast<vekra::set_id>(set);

  share s{o.kind, o.seed, o.points, rank, ranks, split::blocks};
  uint64_t hits[2] = {0, 0}, total[2] = {0, 0};
  int ok = count(id, s, hits[0]);
  s.way = split::leapfrog;
  ok = count(id, s, hits[1]) && ok;
  uint64_t whole = 0;
  if (o.check && rank == 0) {
    s.way = split::whole;
    ok = count(id, s, whole) && ok;
  }
  int all_ok = 0;
  MPI_Allreduce(&ok, &all_ok, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (!all_ok) return 1;
  MPI_Reduce(hits, total, 2, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
  if (rank != 0) return 0;

  std::printf("%" PRIu64 " points of %s from seed %" PRIu64 " over %d rank%s, set %s\n", o.points,
              vekra::kind_name(o.kind), o.seed, ranks, ranks == 1 ? "" : "s", vekra::set_name(id));
  const char* names[2] = {"blocks", "leapfrog"};
  for (int w = 0; w < 2; ++w) {
    std::printf("  %-12s hits %" PRIu64 "  pi ~ %.6f\n", names[w], total[w],
                4.0 * static_cast<double>(total[w]) / static_cast<double>(o.points));
  }
  bool same = total[0] == total[1];
  if (o.check) {
    std::printf("  %-12s hits %" PRIu64 "\n", "one process", whole);
    same = same && total[0] == whole;
  }
  std::printf(same ? "same count in every split\n" : "counts differ\n");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);

  options o;
  int verdict = 0;  // a parsed value
  if (rank == 0) {
    const parsed p = parse(argc, argv, ranks, o);
    if (p == parsed::help) usage(stdout);
    verdict = static_cast<int>(p);
  }
  MPI_Bcast(&verdict, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&o, static_cast<int>(sizeof o), MPI_BYTE, 0, MPI_COMM_WORLD);

  int status = verdict == static_cast<int>(parsed::run) ? run(rank, ranks, o)
               : verdict == static_cast<int>(parsed::help) ? 0
                                                            : 1;
  std::fflush(stdout);
  std::fflush(stderr);
  MPI_Finalize();
  return status;
}
