// Declarations of built-in functions every kernel sees besides clang's own:
// clang 14 declares vload_half/vstore_half and their vector and aligned
// forms only with cl_khr_fp16 enabled, which the device does not offer,
// yet OpenCL C 1.2 has them in its core. Included before the program's
// source; the helper macros are removed again at the end.
#pragma once

namespace emu {

inline constexpr char kBuiltinDeclarationsName[] = "/.orvel-emu/builtin-declarations.h";

inline constexpr char kBuiltinDeclarations[] = R"CL(
#define __ORVEL_EMU_LOAD(AS) \
  float __attribute__((overloadable, pure)) vload_half(size_t, const AS half*); \
  float2 __attribute__((overloadable, pure)) vload_half2(size_t, const AS half*); \
  float3 __attribute__((overloadable, pure)) vload_half3(size_t, const AS half*); \
  float4 __attribute__((overloadable, pure)) vload_half4(size_t, const AS half*); \
  float8 __attribute__((overloadable, pure)) vload_half8(size_t, const AS half*); \
  float16 __attribute__((overloadable, pure)) vload_half16(size_t, const AS half*); \
  float2 __attribute__((overloadable, pure)) vloada_half2(size_t, const AS half*); \
  float3 __attribute__((overloadable, pure)) vloada_half3(size_t, const AS half*); \
  float4 __attribute__((overloadable, pure)) vloada_half4(size_t, const AS half*); \
  float8 __attribute__((overloadable, pure)) vloada_half8(size_t, const AS half*); \
  float16 __attribute__((overloadable, pure)) vloada_half16(size_t, const AS half*);
#define __ORVEL_EMU_STORE_R(T, AS, R) \
  void __attribute__((overloadable)) vstore_half##R(T, size_t, AS half*); \
  void __attribute__((overloadable)) vstore_half2##R(T##2, size_t, AS half*); \
  void __attribute__((overloadable)) vstore_half3##R(T##3, size_t, AS half*); \
  void __attribute__((overloadable)) vstore_half4##R(T##4, size_t, AS half*); \
  void __attribute__((overloadable)) vstore_half8##R(T##8, size_t, AS half*); \
  void __attribute__((overloadable)) vstore_half16##R(T##16, size_t, AS half*); \
  void __attribute__((overloadable)) vstorea_half2##R(T##2, size_t, AS half*); \
  void __attribute__((overloadable)) vstorea_half3##R(T##3, size_t, AS half*); \
  void __attribute__((overloadable)) vstorea_half4##R(T##4, size_t, AS half*); \
  void __attribute__((overloadable)) vstorea_half8##R(T##8, size_t, AS half*); \
  void __attribute__((overloadable)) vstorea_half16##R(T##16, size_t, AS half*);
#define __ORVEL_EMU_STORE(T, AS) \
  __ORVEL_EMU_STORE_R(T, AS, ) __ORVEL_EMU_STORE_R(T, AS, _rte) __ORVEL_EMU_STORE_R(T, AS, _rtz) \
  __ORVEL_EMU_STORE_R(T, AS, _rtp) __ORVEL_EMU_STORE_R(T, AS, _rtn)
__ORVEL_EMU_LOAD(__global) __ORVEL_EMU_LOAD(__local) __ORVEL_EMU_LOAD(__private) __ORVEL_EMU_LOAD(__constant)
__ORVEL_EMU_STORE(float, __global) __ORVEL_EMU_STORE(float, __local) __ORVEL_EMU_STORE(float, __private)
#ifdef cl_khr_fp64
__ORVEL_EMU_STORE(double, __global) __ORVEL_EMU_STORE(double, __local) __ORVEL_EMU_STORE(double, __private)
#endif
#undef __ORVEL_EMU_LOAD
#undef __ORVEL_EMU_STORE_R
#undef __ORVEL_EMU_STORE
)CL";

}  // namespace emu
