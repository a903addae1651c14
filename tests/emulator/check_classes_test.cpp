// The checking mode's bug classes beyond bounds, barriers and local races:
// private arrays, unwritten private and local values, races on global
// memory, the access a buffer was created for, misaligned vectors, async
// copies and atomics. Each buggy kernel gives its report and fails; the
// correct ones give none and compute what they compute unchecked.
#include "device_client.h"

#include <algorithm>

namespace emu_test {
namespace {

const int checking_on = setenv("ORVEL_EMU_CHECK", "1", 1);

// Every kernel gets in (1024 ints 1, 2, 3 ..., created CL_MEM_READ_ONLY),
// out (1024 ints of 0), a __local argument of 64 ints and wo (1024 ints,
// CL_MEM_WRITE_ONLY); 1024 work-items in groups of `local`.
struct Case {
  const char* name;
  const char* source;
  size_t local;
  const char* report;  // null: a correct kernel
};

const Case kCases[] = {
    // Private arrays.
    {"PrivateArrayOnePastTheEnd",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  int acc[10]; size_t i = get_global_id(0);\n"
     "  for (int j = 0; j < 10; ++j) acc[j] = in[i] * j;\n"
     "  acc[in[i] % 11] = 0; out[i] = acc[i % 10]; }",
     64,
     "program.cl:4:19: error: kernel 'k' work-item (9,0,0) of group (0,0,0) [global (9,0,0)] writes 4 "
     "bytes at offset 40 of private array 'acc' (size 40)\n"
     "  acc[in[i] % 11] = 0; out[i] = acc[i % 10]; }\n"
     "                  ^"},
    {"PrivateArrayNegativeIndex",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  float hist[8] = {0}; size_t i = get_global_id(0);\n"
     "  for (int j = 0; j < 4; ++j) hist[in[i] % 8 - 1] += 1.0f;\n"
     "  out[i] = (int)hist[i % 8]; }",
     64,
     "program.cl:3:51: error: kernel 'k' work-item (7,0,0) of group (0,0,0) [global (7,0,0)] writes 4 "
     "bytes at offset -4 of private array 'hist' (size 32)\n"
     "  for (int j = 0; j < 4; ++j) hist[in[i] % 8 - 1] += 1.0f;\n"
     "                                                  ^\n"
     "error: kernel 'k' work-item (7,0,0) of group (0,0,0) [global (7,0,0)] reads 4 bytes at offset -4 of "
     "private array 'hist' (size 32)"},
    // Values never written.
    {"PrivateArrayReadBeforeWritten",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  int v[16]; size_t i = get_global_id(0);\n"
     "  for (int j = 1; j < 16; ++j) v[j] = in[(i + j) % 1024];\n"
     "  out[i] = v[in[i] % 16]; }",
     64,
     "program.cl:4:12: error: kernel 'k' work-item (15,0,0) of group (0,0,0) [global (15,0,0)] reads 4 "
     "bytes at offset 0 of private array 'v' (size 64), which the work-item has not written\n"
     "  out[i] = v[in[i] % 16]; }\n"
     "           ^"},
    {"LocalReadOfAnotherGroupsItem",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t l = get_local_id(0); if (l < 32) tmp[l] = in[get_global_id(0)];\n"
     "  barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = tmp[l] + tmp[63 - l]; }",
     64,
     "program.cl:3:57: error: kernel 'k' work-item (32,0,0) of group (0,0,0) [global (32,0,0)] reads 4 "
     "bytes at offset 128 of local argument 'tmp' (size 256), which no work-item of the group has "
     "written\n"
     "  barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = tmp[l] + tmp[63 - l]; }\n"
     "                                                        ^\n"
     "program.cl:3:66: error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 4 "
     "bytes at offset 252 of local argument 'tmp' (size 256), which no work-item of the group has "
     "written\n"
     "  barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = tmp[l] + tmp[63 - l]; }\n"
     "                                                                 ^"},
    // Races on global memory.
    {"HistogramWithoutAtomics",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  out[in[get_global_id(0)] % 16] += 1; }",
     64,
     "error: kernel 'k' work-item (15,0,0) of group (0,0,0) [global (15,0,0)] writes 4 bytes at offset 0 "
     "of buffer argument 'out' (size 4096), which work-item (63,0,0) of group (15,0,0) [global "
     "(1023,0,0)] also writes (work-groups are not ordered)"},
    // Within one group.
    {"HistogramOfOneGroupWithoutAtomics",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  out[16 * get_group_id(0) + in[get_global_id(0)] % 16] += 1; }",
     64,
     "program.cl:2:57: error: kernel 'k' work-item (16,0,0) of group (0,0,0) [global (16,0,0)] reads 4 "
     "bytes at offset 4 of buffer argument 'out' (size 4096), which work-item (0,0,0) wrote with no "
     "barrier between\n"
     "  out[16 * get_group_id(0) + in[get_global_id(0)] % 16] += 1; }\n"
     "                                                        ^\n"
     "program.cl:2:57: error: kernel 'k' work-item (16,0,0) of group (0,0,0) [global (16,0,0)] writes 4 "
     "bytes at offset 4 of buffer argument 'out' (size 4096), which work-item (0,0,0) wrote with no "
     "barrier between\n"
     "  out[16 * get_group_id(0) + in[get_global_id(0)] % 16] += 1; }\n"
     "                                                        ^"},
    {"OutputWrittenTwice",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); out[i / 2 + 512 * (i == 1023)] = in[i]; }",
     64,
     "program.cl:2:63: error: kernel 'k' work-item (1,0,0) of group (0,0,0) [global (1,0,0)] writes 4 "
     "bytes at offset 0 of buffer argument 'out' (size 4096), which work-item (0,0,0) wrote with no "
     "barrier between\n"
     "  size_t i = get_global_id(0); out[i / 2 + 512 * (i == 1023)] = in[i]; }\n"
     "                                                              ^"},
    {"ReadOfAnotherGroupsOutput",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); out[i] = in[i]; barrier(CLK_GLOBAL_MEM_FENCE);\n"
     "  wo[i] = out[(i + 64) % 1024]; }",
     64,
     "error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] writes 4 bytes at offset 0 of "
     "buffer argument 'out' (size 4096), which work-item (0,0,0) of group (15,0,0) [global (960,0,0)] "
     "also reads (work-groups are not ordered)"},
    {"SameByteThroughACast",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  global uchar* c = (global uchar*)out; size_t i = get_global_id(0); c[i / 2] = (uchar)in[i]; }",
     64,
     "program.cl:2:79: error: kernel 'k' work-item (1,0,0) of group (0,0,0) [global (1,0,0)] writes 1 "
     "bytes at offset 0 of buffer argument 'out' (size 4096), which work-item (0,0,0) wrote with no "
     "barrier between\n"
     "  global uchar* c = (global uchar*)out; size_t i = get_global_id(0); c[i / 2] = (uchar)in[i]; }\n"
     "                                                                              ^"},
    // The access a buffer was created for.
    {"WriteToReadOnlyBuffer",
     "kernel void k(global int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); in[i] = in[i] * 2; }",
     64,
     "program.cl:2:38: error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] writes 4 "
     "bytes at offset 0 of buffer argument 'in' (size 4096), which was created CL_MEM_READ_ONLY\n"
     "  size_t i = get_global_id(0); in[i] = in[i] * 2; }\n"
     "                                     ^"},
    {"ReadOfWriteOnlyBuffer",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); wo[i] = in[i]; out[i] = wo[i ^ 1]; }",
     64,
     "program.cl:2:56: error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 4 "
     "bytes at offset 4 of buffer argument 'wo' (size 4096), which was created CL_MEM_WRITE_ONLY\n"
     "  size_t i = get_global_id(0); wo[i] = in[i]; out[i] = wo[i ^ 1]; }\n"
     "                                                       ^"},
    {"WriteThroughConstantCastAway",
     "constant int table[4] = {1, 2, 3, 4};\n"
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); if (i == 3) *(global int*)(ulong)&table[i] = 0; out[i] = table[i % 4]; }",
     64,
     "program.cl:3:75: error: kernel 'k' work-item (3,0,0) of group (0,0,0) [global (3,0,0)] writes 4 "
     "bytes at offset 12 of constant variable 'table' (size 16), which is __constant\n"
     "  size_t i = get_global_id(0); if (i == 3) *(global int*)(ulong)&table[i] = 0; out[i] = table[i % "
     "4]; }\n"
     "                                                                          ^"},
    // Misaligned vectors.
    {"MisalignedVectorRead",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); if (i < 255) out[i] = ((global const int4*)(in + 3))[i].x; }",
     64,
     "program.cl:2:54: error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 16 "
     "bytes at offset 12 of buffer argument 'in' (size 4096), which is not aligned to 16 bytes\n"
     "  size_t i = get_global_id(0); if (i < 255) out[i] = ((global const int4*)(in + 3))[i].x; }\n"
     "                                                     ^"},
    {"MisalignedVectorPastTheEnd",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); if (i < 256) out[i] = ((global const int4*)(in + 1))[i].w; }",
     64,
     "program.cl:2:54: error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 16 "
     "bytes at offset 4 of buffer argument 'in' (size 4096), which is not aligned to 16 bytes\n"
     "  size_t i = get_global_id(0); if (i < 256) out[i] = ((global const int4*)(in + 1))[i].w; }\n"
     "                                                     ^\n"
     "program.cl:2:54: error: kernel 'k' work-item (63,0,0) of group (3,0,0) [global (255,0,0)] reads 16 "
     "bytes at offset 4084 of buffer argument 'in' (size 4096)\n"
     "  size_t i = get_global_id(0); if (i < 256) out[i] = ((global const int4*)(in + 1))[i].w; }\n"
     "                                                     ^"},
    {"VectorPastTheEnd",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); out[i] = ((global const int4*)in)[i / 4 + 3].y; }",
     64,
     "program.cl:2:41: error: kernel 'k' work-item (52,0,0) of group (15,0,0) [global (1012,0,0)] reads "
     "16 bytes at offset 4096 of buffer argument 'in' (size 4096)\n"
     "  size_t i = get_global_id(0); out[i] = ((global const int4*)in)[i / 4 + 3].y; }\n"
     "                                        ^"},
    // Async copies and atomics.
    {"AsyncCopyOfTooMany",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  event_t e = async_work_group_copy(tmp, in + 64 * get_group_id(0), 65, 0); wait_group_events(1, &e);\n"
     "  out[get_global_id(0)] = tmp[get_local_id(0)]; }",
     64,
     "error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] writes 4 bytes at offset 256 "
     "of local argument 'tmp' (size 256)\n"
     "error: kernel 'k' work-item (0,0,0) of group (15,0,0) [global (960,0,0)] reads 4 bytes at offset "
     "4096 of buffer argument 'in' (size 4096)"},
    {"StridedCopyPastTheEnd",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  event_t e = async_work_group_strided_copy(tmp, in + get_group_id(0), 64, 17, 0);\n"
     "  wait_group_events(1, &e); out[get_global_id(0)] = tmp[get_local_id(0)]; }",
     64,
     "error: kernel 'k' work-item (61,0,0) of group (0,0,0) [global (61,0,0)] reads 4 bytes at offset "
     "4148 of buffer argument 'in' (size 4096)"},
    {"AtomicPastTheEnd",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  atomic_inc(out + in[get_global_id(0)]); }",
     64,
     "error: kernel 'k' work-item (63,0,0) of group (15,0,0) [global (1023,0,0)] updates 4 bytes at "
     "offset 4096 of buffer argument 'out' (size 4096)"},

    // Correct kernels.
    {"PrivateArraysInBounds",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  int acc[10]; size_t i = get_global_id(0);\n"
     "  for (int j = 0; j < 10; ++j) acc[j] = in[(i + j) % 1024];\n"
     "  int s = 0; for (int j = in[i] % 10; j < 10; ++j) s += acc[j]; out[i] = s; }",
     64, nullptr},
    {"PrivateArrayAcrossBarriers",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t l = get_local_id(0); int p[8];\n"
     "  for (int j = 0; j < 8; ++j) p[j] = in[(get_global_id(0) + j) % 1024];\n"
     "  tmp[l] = p[in[l] % 8]; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  p[tmp[63 - l] % 8] += tmp[(l + 1) % 64]; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  out[get_global_id(0)] = p[l % 8]; }",
     64, nullptr},
    {"PrivateArrayUnwrittenAfterBarrier",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t l = get_local_id(0); int p[8];\n"
     "  for (int j = 1; j < 8; ++j) p[j] = in[j];\n"
     "  tmp[l] = 1; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  out[get_global_id(0)] = p[(l + tmp[l]) % 8]; }",
     64,
     "program.cl:5:27: error: kernel 'k' work-item (7,0,0) of group (0,0,0) [global (7,0,0)] reads 4 "
     "bytes at offset 0 of private array 'p' (size 32), which the work-item has not written\n"
     "  out[get_global_id(0)] = p[(l + tmp[l]) % 8]; }\n"
     "                          ^"},
    {"PartlyWrittenVectorAndPaddedStruct",
     "typedef struct { char c; int v; } pair;\n"
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0), l = get_local_id(0); local pair p[64]; pair q[4];\n"
     "  int4 v[4]; for (int j = 0; j < 4; ++j) { v[j].xy = (int2)(in[i], j); q[j].c = 1; q[j].v = j; }\n"
     "  p[l].c = 1; p[l].v = in[i]; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  pair r = p[63 - l]; pair s = q[in[i] % 4];\n"
     "  out[i] = v[in[i] % 4].x + v[i % 4].y + r.v + s.v; }",
     64, nullptr},
    {"PartlyWrittenLocalVector",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t l = get_local_id(0); local int4 v[64]; v[l].xy = (int2)(in[get_global_id(0)], 1);\n"
     "  barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = v[63 - l].x + v[l].y; }",
     64, nullptr},
    {"EveryItemWritesItsOwnElement",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); out[i] = in[i] + in[(i + 1) % 1024]; out[i] += 1; wo[i] = out[i]; }",
     64, nullptr},
    {"ReductionWithAtomics",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t l = get_local_id(0); tmp[l] = in[get_global_id(0)];\n"
     "  for (size_t s = 32; s > 0; s >>= 1) { barrier(CLK_LOCAL_MEM_FENCE); if (l < s) tmp[l] += tmp[l + s]; }\n"
     "  if (l == 0) atomic_add(out, tmp[0]); }",
     64, nullptr},
    {"GroupScratchAfterGlobalBarrier",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0), l = get_local_id(0), base = get_group_id(0) * 64;\n"
     "  out[i] = in[i]; barrier(CLK_GLOBAL_MEM_FENCE);\n"
     "  int v = out[base + (l + 1) % 64]; barrier(CLK_GLOBAL_MEM_FENCE); out[i] = v; }",
     64, nullptr},
    {"AlignedVectorsAndVloadAnywhere",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0);\n"
     "  if (i < 255) vstore4(vload4(0, in + 4 * i + 1) + ((global const int4*)in)[i], 0, out + 4 * i + 3); }",
     64, nullptr},
    {"ScanInLocalMemory",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t l = get_local_id(0), i = get_global_id(0); tmp[l] = in[i]; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  for (size_t d = 1; d < 64; d <<= 1) {\n"
     "    int v = l >= d ? tmp[l - d] : 0; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "    tmp[l] += v; barrier(CLK_LOCAL_MEM_FENCE); }\n"
     "  out[i] = tmp[l]; }",
     64, nullptr},
    {"SortInPrivateArray",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0); int a[8]; int n = 0;\n"
     "  for (int j = 0; j < 8; ++j) { int v = in[(i * 7 + j * 13) % 1024], k = n++;\n"
     "    while (k > 0 && a[k - 1] > v) { a[k] = a[k - 1]; --k; } a[k] = v; }\n"
     "  out[i] = a[in[i] % 8] + a[0]; }",
     64, nullptr},
    {"BitonicStepInGlobalMemory",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t i = get_global_id(0), j = i ^ 4; wo[i] = in[i];\n"
     "  if (j > i) { int a = in[i], b = in[j]; out[i] = min(a, b); out[j] = max(a, b); } }",
     64, nullptr},
    {"PartialSumsPerGroup",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  size_t l = get_local_id(0); tmp[l] = in[get_global_id(0)]; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  for (size_t s = 32; s > 0; s >>= 1) { if (l < s) tmp[l] += tmp[l + s]; barrier(CLK_LOCAL_MEM_FENCE); }\n"
     "  if (l == 0) out[get_group_id(0)] = tmp[0]; }",
     64, nullptr},
    {"NeighbouringBytesThroughACast",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  global uchar* c = (global uchar*)out; size_t i = get_global_id(0); c[i] = (uchar)in[i]; }",
     64, nullptr},
    {"AsyncCopiesInBounds",
     "kernel void k(global const int* in, global int* out, local int* tmp, global int* wo) {\n"
     "  event_t e = async_work_group_copy(tmp, in + 64 * get_group_id(0), 64, 0); wait_group_events(1, &e);\n"
     "  e = async_work_group_strided_copy(out + get_group_id(0), tmp, 64, 16, 0); wait_group_events(1, &e); }",
     64, nullptr},
};

class Classes : public Notified, public ::testing::WithParamInterface<Case> {};

TEST_P(Classes, ReportOrNot) {
  const Case& c = GetParam();
  cl_kernel k = kernel(c.source, "k");
  ASSERT_TRUE(k);
  std::vector<int> in(1024), zero(1024, 0);
  for (int i = 0; i < 1024; ++i) in[i] = i + 1;
  std::vector<int> guard(1024 + 64, 0x5a5a5a5a);
  std::fill(guard.begin(), guard.begin() + 1024, 0);
  // `out` lies inside a larger buffer: a stray write would show in the guard.
  cl_mem whole = buffer(guard.size() * 4, guard.data());
  cl_buffer_region region{0, 4096};
  cl_int err = CL_SUCCESS;
  cl_mem out = clCreateSubBuffer(whole, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem src = buffer(4096, in.data(), CL_MEM_READ_ONLY);
  cl_mem wo = buffer(4096, nullptr, CL_MEM_WRITE_ONLY);
  arg(k, 0, src);
  arg(k, 1, out);
  ASSERT_EQ(clSetKernelArg(k, 2, 64 * sizeof(int), nullptr), CL_SUCCESS);
  arg(k, 3, wo);
  const size_t global = 1024;
  cl_event e = nullptr;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &global, &c.local, 0, nullptr, &e), CL_SUCCESS);
  clFinish(queue);
  if (c.report) {
    EXPECT_EQ(status(e), CL_OUT_OF_RESOURCES);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], c.report);
  } else {
    EXPECT_EQ(status(e), CL_COMPLETE);
    EXPECT_TRUE(notes.empty()) << notes[0];
  }
  clReleaseEvent(e);
  std::vector<int> now = read<int>(whole, guard.size());
  for (size_t i = 1024; i < guard.size(); ++i) ASSERT_EQ(now[i], 0x5a5a5a5a) << "guard word " << i;
  clReleaseMemObject(out);
}

INSTANTIATE_TEST_SUITE_P(Table, Classes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A buffer each work-item writes at its own element has no race shadow; rows
// shorter than the launch make elements shared, and the race is seen.
TEST_F(Notified, RowsShorterThanTheLaunchRace) {
  cl_kernel k = kernel("kernel void k(int w, global int* out) {\n"
                       "  out[get_global_id(1) * w + get_global_id(0)] = 1; }",
                       "k");
  ASSERT_TRUE(k);
  cl_mem out = buffer(64 * sizeof(int));
  arg(k, 1, out);
  const size_t global[2] = {8, 8}, local[2] = {8, 8};
  for (const cl_int w : {8, 4}) {
    notes.clear();
    arg(k, 0, w);
    cl_event e = nullptr;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 2, nullptr, global, local, 0, nullptr, &e), CL_SUCCESS);
    clFinish(queue);
    if (w == 8) {
      EXPECT_EQ(status(e), CL_COMPLETE);
      EXPECT_TRUE(notes.empty()) << notes[0];
    } else {
      EXPECT_EQ(status(e), CL_OUT_OF_RESOURCES);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0],
                "program.cl:2:48: error: kernel 'k' work-item (0,1,0) of group (0,0,0) [global (0,1,0)] writes 4 "
                "bytes at offset 16 of buffer argument 'out' (size 256), which work-item (4,0,0) wrote with no "
                "barrier between\n"
                "  out[get_global_id(1) * w + get_global_id(0)] = 1; }\n"
                "                                               ^");
    }
    clReleaseEvent(e);
  }
}

// Work-items writing neighbouring chars of a char buffer, three each, in
// groups of five: a group's first char shares a 4-byte word with the group
// before, but words of a char buffer are chars, so no race is seen.
TEST_F(Notified, NeighbouringCharsOfTwoGroupsDoNotRace) {
  cl_kernel k = kernel("kernel void k(global uchar* dst) {\n"
                       "  size_t i = get_global_id(0); for (int j = 0; j < 3; ++j) dst[3 * i + j] = (uchar)(i + j); }",
                       "k");
  ASSERT_TRUE(k);
  const size_t global = 1020, local = 5;
  cl_mem dst = buffer(3 * global);
  arg(k, 0, dst);
  cl_event e = nullptr;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &global, &local, 0, nullptr, &e), CL_SUCCESS);
  clFinish(queue);
  EXPECT_EQ(status(e), CL_COMPLETE);
  EXPECT_TRUE(notes.empty()) << notes[0];
  clReleaseEvent(e);
  const std::vector<unsigned char> got = read<unsigned char>(dst, 3 * global);
  for (size_t i = 0; i < global; ++i)
    for (size_t j = 0; j < 3; ++j) ASSERT_EQ(got[3 * i + j], static_cast<unsigned char>(i + j)) << i;
}

}  // namespace
}  // namespace emu_test
