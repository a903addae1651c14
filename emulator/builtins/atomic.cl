// 32-bit atomic functions on global and local memory (atomic_* of OpenCL
// 1.1 and the atom_* of the int32 atomics extensions), sequentially
// consistent. The __sync builtins: for this target clang turns the
// __atomic ones into library calls.

#define ATOMIC_RMW(T, AS, NAME, OP) \
  T OVL atomic_##NAME(volatile AS T* p, T v) { return OP((AS T*)p, v); } \
  T OVL atom_##NAME(volatile AS T* p, T v) { return OP((AS T*)p, v); }
#define ATOMIC_ONE(T, AS, NAME, OP) \
  T OVL atomic_##NAME(volatile AS T* p) { return OP((AS T*)p, (T)1); } \
  T OVL atom_##NAME(volatile AS T* p) { return OP((AS T*)p, (T)1); }
#define ATOMIC_ALL(T, AS, MIN, MAX) \
  ATOMIC_RMW(T, AS, add, __sync_fetch_and_add) ATOMIC_RMW(T, AS, sub, __sync_fetch_and_sub) \
  ATOMIC_RMW(T, AS, xchg, __sync_swap) ATOMIC_RMW(T, AS, min, MIN) ATOMIC_RMW(T, AS, max, MAX) \
  ATOMIC_RMW(T, AS, and, __sync_fetch_and_and) ATOMIC_RMW(T, AS, or, __sync_fetch_and_or) \
  ATOMIC_RMW(T, AS, xor, __sync_fetch_and_xor) \
  ATOMIC_ONE(T, AS, inc, __sync_fetch_and_add) ATOMIC_ONE(T, AS, dec, __sync_fetch_and_sub) \
  T OVL atomic_cmpxchg(volatile AS T* p, T cmp, T v) { return __sync_val_compare_and_swap((AS T*)p, cmp, v); } \
  T OVL atom_cmpxchg(volatile AS T* p, T cmp, T v) { return __sync_val_compare_and_swap((AS T*)p, cmp, v); }
ATOMIC_ALL(int, __global, __sync_fetch_and_min, __sync_fetch_and_max)
ATOMIC_ALL(uint, __global, __sync_fetch_and_umin, __sync_fetch_and_umax)
ATOMIC_ALL(int, __local, __sync_fetch_and_min, __sync_fetch_and_max)
ATOMIC_ALL(uint, __local, __sync_fetch_and_umin, __sync_fetch_and_umax)

float OVL atomic_xchg(volatile __global float* p, float v) { return as_float(__sync_swap((__global int*)p, as_int(v))); }
float OVL atomic_xchg(volatile __local float* p, float v) { return as_float(__sync_swap((__local int*)p, as_int(v))); }
