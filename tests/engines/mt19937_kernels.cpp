// MtKernels of one set: calls the uniform entries that mt19937_record()
// puts in the set's engine table.
#include "mt19937_kernels.h"

#include "engines/mt19937.h"

#define STR_(x) #x
#define STR(x) STR_(x)

namespace vekra {
namespace VEKRA_NS {
namespace {

template <int N>
void float_n(Engine* e, float o, float c, float* out) {
  const UniformFloatFn<N> fn = mt_uniform_float<N>;
  vu64 state = load(e->state);
  const Result<float, N> r = fn(e, &state, set1f(o), set1f(c));
  std::memcpy(out, &r, sizeof r);
}

template <int N>
void double_n(Engine* e, double o, double c, double* out) {
  const UniformDoubleFn<N> fn = mt_uniform_double<N>;
  vu64 state = load(e->state);
  const Result<double, N> r = fn(e, &state, set1d(o), set1d(c));
  std::memcpy(out, &r, sizeof r);
}

void float_kernel(void* p, int n, float o, float c, float* out) {
  Engine* e = static_cast<Engine*>(p);
  switch (n) {
    case 1: return float_n<1>(e, o, c, out);
    case 2: return float_n<2>(e, o, c, out);
    case 4: return float_n<4>(e, o, c, out);
    case 8: return float_n<8>(e, o, c, out);
    case 16: return float_n<16>(e, o, c, out);
    case 32: return float_n<32>(e, o, c, out);
  }
}

void double_kernel(void* p, int n, double o, double c, double* out) {
  Engine* e = static_cast<Engine*>(p);
  switch (n) {
    case 1: return double_n<1>(e, o, c, out);
    case 2: return double_n<2>(e, o, c, out);
    case 4: return double_n<4>(e, o, c, out);
    case 8: return double_n<8>(e, o, c, out);
    case 16: return double_n<16>(e, o, c, out);
    case 32: return double_n<32>(e, o, c, out);
  }
}

uint32_t* words(void* e) { return static_cast<MtEngine*>(e)->mt; }
int32_t* next_index(void* e) { return &static_cast<MtEngine*>(e)->index; }

}  // namespace
}  // namespace VEKRA_NS
}  // namespace vekra

namespace vekra_test {
#define KERNELS_ VEKRA_CAT(kMtKernels_, VEKRA_NS)
extern const MtKernels KERNELS_;
const MtKernels KERNELS_ = {STR(VEKRA_NS), vekra::VEKRA_NS::float_kernel, vekra::VEKRA_NS::double_kernel,
                            vekra::VEKRA_NS::words, vekra::VEKRA_NS::next_index};
}  // namespace vekra_test
