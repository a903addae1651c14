// The lookup from a SetApi to its DistApi, and the drawing helpers.
#include <cstring>
#include <string>

#include "dist_api.h"

namespace vekra_test {

extern const DistApi kDistApi_sse2, kDistApi_lumoavx2, kDistApi_lumoavx512;

const DistApi& dist_api(const SetApi& api) {
  const std::string name = api.name;
  if (name == "sse2") return kDistApi_sse2;
  if (name == "lumoavx2") return kDistApi_lumoavx2;
  return kDistApi_lumoavx512;
}

namespace {
template <typename T>
std::vector<T> draw(void (*gen)(void*, void*, int, T*), void* e, void* d, int n, int count) {
  std::vector<T> out;
  T buf[32];
  const int keep = n == 0 ? 1 : n;
  while (static_cast<int>(out.size()) < count) {
    gen(e, d, n, buf);
    out.insert(out.end(), buf, buf + keep);
  }
  return out;
}
}  // namespace

std::vector<int32_t> draw_int(const DistApi& api, void* e, void* d, int n, int count) {
  return draw(api.generate_int, e, d, n, count);
}
std::vector<float> draw_float(const DistApi& api, void* e, void* d, int n, int count) {
  return draw(api.generate_float, e, d, n, count);
}
std::vector<double> draw_double(const DistApi& api, void* e, void* d, int n, int count) {
  return draw(api.generate_double, e, d, n, count);
}

}  // namespace vekra_test
