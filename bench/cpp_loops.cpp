// The C++ interface at work in one set (compiled once per set), next to the C
// calls it wraps: fill() against a loop of generate32 calls into the same
// buffer, the scalar operator() and vekra::buffered, and a uniform double fill;
// vekra.h's header-only fill_uint and fill_double against the same loops;
// the uniform double fill through vekra::urbg_adapter over a 64-bit
// generator of our own (splitmix64). Only plain pointers cross to the
// benchmark code.
#include <cstring>

#include <vekra.hpp>

#include "splitmix64.h"

#define CAT_(a, b) a##b
#define CAT(a, b) CAT_(a, b)
#define SET VEKRA_SET
#define FN(op) CAT(CAT(vekra_, SET), CAT(_, op))
#define EXPORT(op) CAT(CAT(bench_cpp_, op), CAT(_, SET))

namespace {
using S = vekra::native_set;
struct Ctx {
  vekra::mcg31m1_engine<S> e = vekra::engine<S>::mcg31m1(12345);
  SplitMix64 g;
  vekra::urbg_adapter<S, SplitMix64> a{g};
  vekra::distribution<S, double> u = vekra::distribution<S, double>::uniform(0.0, 1.0);
  vekra::buffered<vekra::mcg31m1_engine<S>> b{vekra::engine<S>::mcg31m1(12345)};
};
}  // namespace

extern "C" {
void* EXPORT(new)() { return new Ctx; }
void EXPORT(delete)(void* c) { delete static_cast<Ctx*>(c); }
// n values into out (n a multiple of 32 for the C loops).
void EXPORT(fill)(void* c, uint32_t* out, std::size_t n) { static_cast<Ctx*>(c)->e.fill(out, n); }
void EXPORT(c_loop)(void* c, uint32_t* out, std::size_t n) {
  auto h = static_cast<Ctx*>(c)->e.handle();
  for (std::size_t i = 0; i < n; i += 32) {
    const auto r = FN(generate32_uint)(h);
    std::memcpy(out + i, &r, 32 * sizeof(uint32_t));
  }
}
void EXPORT(scalar)(void* c, uint32_t* out, std::size_t n) {
  auto& e = static_cast<Ctx*>(c)->e;
  for (std::size_t i = 0; i < n; ++i) out[i] = e();
}
void EXPORT(buffered)(void* c, uint32_t* out, std::size_t n) {
  auto& b = static_cast<Ctx*>(c)->b;
  for (std::size_t i = 0; i < n; ++i) out[i] = b();
}
void EXPORT(ufill)(void* c, double* out, std::size_t n) {
  auto* x = static_cast<Ctx*>(c);
  x->u.fill(x->e, out, n);
}
void EXPORT(c_uloop)(void* c, double* out, std::size_t n) {
  auto* x = static_cast<Ctx*>(c);
  for (std::size_t i = 0; i < n; i += 32) {
    const auto r = FN(generate32_double)(x->e.handle(), x->u.handle());
    std::memcpy(out + i, &r, 32 * sizeof(double));
  }
}
// vekra.h's fill of n values (any n).
void EXPORT(c_fill)(void* c, uint32_t* out, std::size_t n) { FN(fill_uint)(static_cast<Ctx*>(c)->e.handle(), out, n); }
void EXPORT(c_ufill)(void* c, double* out, std::size_t n) {
  auto* x = static_cast<Ctx*>(c);
  FN(fill_double)(x->e.handle(), x->u.handle(), out, n);
}
void EXPORT(adapter_ufill)(void* c, double* out, std::size_t n) {
  auto* x = static_cast<Ctx*>(c);
  x->u.fill(x->a, out, n);
}
}
