// Normal values as a text histogram against the Gaussian curve.
//
// One million values of N(mean, sigma) from an mt19937 engine, filled in one
// call; each row is a bin of width sigma / 4: the bar counts the values, the
// '|' marks what the Gaussian density predicts. Exits 1 when a bin within two
// sigma is off by more than 5%, which a working generator never is at this
// sample size with this seed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <vekra.hpp>

int main(int argc, char** argv) {
  if (argc > 1) {
    std::printf("usage: vekra_histogram\nPrints 10^6 normal values (mean 10, sigma 2) as a text histogram\n"
                "against the Gaussian curve.\n");
    return std::string_view(argv[1]) == "-help" ? 0 : 2;
  }
  using S = vekra::sse2;  // baseline set: this program is one unit
  const double mean = 10.0, sigma = 2.0;
  constexpr int bins = 32;  // [mean - 4 sigma, mean + 4 sigma)
  const double lo = mean - 4 * sigma, width = 8 * sigma / bins;
  try {
    auto e = vekra::engine<S>::mt19937(5489);
    auto normal = vekra::distribution<S, double>::normal(mean, sigma);
    std::vector<double> v(1000000);
    normal.fill(e, v);

    std::vector<long> count(bins);
    for (double x : v) {
      const double b = std::floor((x - lo) / width);
      if (b >= 0 && b < bins) ++count[static_cast<int>(b)];
    }
    const double pi = std::acos(-1.0);
    long top = 0;
    for (long c : count) top = c > top ? c : top;
    const double columns = 60.0 / static_cast<double>(top);
    bool good = true;
    for (int b = 0; b < bins; ++b) {
      const double mid = lo + (b + 0.5) * width, z = (mid - mean) / sigma;
      const double expected = static_cast<double>(v.size()) * width * std::exp(-0.5 * z * z) / (sigma * std::sqrt(2 * pi));
      const int bar = static_cast<int>(std::lround(static_cast<double>(count[b]) * columns));
      const int mark = static_cast<int>(std::lround(expected * columns));
      char line[64];
      for (int i = 0; i < 63; ++i) line[i] = i < bar ? '#' : ' ';
      if (mark < 63) line[mark] = '|';
      line[63] = '\0';
      std::printf("%6.2f %7ld %s\n", mid, count[b], line);
      if (std::fabs(z) < 2 && std::fabs(static_cast<double>(count[b]) - expected) > 0.05 * expected) good = false;
    }
    std::printf("'#' values per bin, '|' the Gaussian density; within two sigma: %s\n",
                good ? "every bin within 5%" : "A BIN IS OFF BY MORE THAN 5%");
    return good ? 0 : 1;
  } catch (const vekra::error& err) {
    std::fprintf(stderr, "vekra_histogram: %s\n", err.what());
    return 1;
  }
}
