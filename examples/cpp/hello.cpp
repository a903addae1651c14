// libvekra from C++ in one baseline unit, with the sse2 set (declared in
// every x86-64 unit). The README shows this file.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <vekra.hpp>

int main() {
  using S = vekra::sse2;
  try {
    auto e = vekra::engine<S>::mcg31m1(12345);     // owns the engine; freed at scope end
    std::array<uint32_t, 4> four = e.generate<4>();  // the next four values
    std::vector<uint32_t> v(37);
    e.fill(v);                                       // 32 + 4 + 1 values, one stream

    auto u = vekra::distribution<S, double>::uniform(0.0, 1.0);
    auto n = vekra::distribution<S, float>::normal(10.0f, 2.0f);
    const double x = u(e);
    std::vector<float> heights(1000);
    n.fill(e, heights);

    std::shuffle(v.begin(), v.end(), e);             // a uniform random bit generator
    const int die = std::uniform_int_distribution<int>(1, 6)(e);

    std::printf("%u %u  u=%.4f  normal[0]=%.3f  die=%d\n", four[0], four[1], x, heights[0], die);
    e.leapfrog(0, 0);                                // throws: bad stream count
  } catch (const vekra::error& err) {
    std::printf("%s (code %d)\n", err.what(), err.code());
  }
  return 0;
}
