// 32-bit atomic functions on global and local memory (atomic_* of OpenCL
// 1.1 and the atom_* of the int32 atomics extensions), sequentially
// consistent.

#define ATOMIC_RMW(T, AS, NAME, OP) \
  T OVL atomic_##NAME(volatile AS T* p, T v) { return OP((AS T*)p, v, __ATOMIC_SEQ_CST); } \
  T OVL atom_##NAME(volatile AS T* p, T v) { return OP((AS T*)p, v, __ATOMIC_SEQ_CST); }
#define ATOMIC_ONE(T, AS, NAME, OP) \
  T OVL atomic_##NAME(volatile AS T* p) { return OP((AS T*)p, (T)1, __ATOMIC_SEQ_CST); } \
  T OVL atom_##NAME(volatile AS T* p) { return OP((AS T*)p, (T)1, __ATOMIC_SEQ_CST); }
#define ATOMIC_ALL(T, AS) \
  ATOMIC_RMW(T, AS, add, __atomic_fetch_add) ATOMIC_RMW(T, AS, sub, __atomic_fetch_sub) \
  ATOMIC_RMW(T, AS, xchg, __atomic_exchange_n) ATOMIC_RMW(T, AS, min, __atomic_fetch_min) \
  ATOMIC_RMW(T, AS, max, __atomic_fetch_max) ATOMIC_RMW(T, AS, and, __atomic_fetch_and) \
  ATOMIC_RMW(T, AS, or, __atomic_fetch_or) ATOMIC_RMW(T, AS, xor, __atomic_fetch_xor) \
  ATOMIC_ONE(T, AS, inc, __atomic_fetch_add) ATOMIC_ONE(T, AS, dec, __atomic_fetch_sub) \
  T OVL atomic_cmpxchg(volatile AS T* p, T cmp, T v) { \
    __atomic_compare_exchange_n((AS T*)p, &cmp, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
    return cmp; \
  } \
  T OVL atom_cmpxchg(volatile AS T* p, T cmp, T v) { return atomic_cmpxchg(p, cmp, v); }
ATOMIC_ALL(int, __global) ATOMIC_ALL(uint, __global) ATOMIC_ALL(int, __local) ATOMIC_ALL(uint, __local)

float OVL atomic_xchg(volatile __global float* p, float v) {
  return as_float(__atomic_exchange_n((__global int*)p, as_int(v), __ATOMIC_SEQ_CST));
}
float OVL atomic_xchg(volatile __local float* p, float v) {
  return as_float(__atomic_exchange_n((__local int*)p, as_int(v), __ATOMIC_SEQ_CST));
}
