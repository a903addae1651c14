// The checking mode (this executable sets ORVEL_EMU_CHECK=1 before the
// runtime is loaded): each
// buggy kernel gives exactly its report, through the context's callback and
// on standard error, and its command fails; correct kernels give none.
#include "device_client.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace emu_test {
namespace {

const int checking_on = setenv("ORVEL_EMU_CHECK", "1", 1);

class Checked : public Notified {};

struct Bug {
  const char* name;
  const char* source;
  size_t local;
  const char* report;
};

// Every kernel gets in (1024 ints: 1, 2, 3, ... with in[5] = 0), out (1024
// ints) and a __local argument of 64 ints; 1024 work-items.
const Bug kBugs[] = {
    {"one past the end",
     "kernel void sum(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t i = get_global_id(0); out[i] = in[i] + in[i + 1]; }",
     64, "program.cl:2:49: error: kernel 'sum' work-item (63,0,0) of group (15,0,0) [global (1023,0,0)] reads "
     "4 bytes at offset 4096 of buffer argument 'in' (size 4096)\n"
     "  size_t i = get_global_id(0); out[i] = in[i] + in[i + 1]; }\n"
     "                                                ^"},
    {"negative index",
     "kernel void prev(global const int* in, global int* out, local int* tmp) {\n"
     "  int i = get_global_id(0); out[i] = in[i - 1]; }",
     64, "program.cl:2:38: error: kernel 'prev' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 4 "
     "bytes at offset -4 of buffer argument 'in' (size 4096)\n"
     "  int i = get_global_id(0); out[i] = in[i - 1]; }\n"
     "                                     ^"},
    {"past the end on a loop nest's last row",
     "kernel void rows(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t i = get_global_id(0); int s = 0;\n"
     "  for (int r = 0; r < in[1]; ++r) for (int c = 0; c < in[2]; ++c) s += in[r * in[511] + c + i / 2];\n"
     "  out[i] = s; }",
     64, "program.cl:3:72: error: kernel 'rows' work-item (60,0,0) of group (15,0,0) [global (1020,0,0)] reads "
     "4 bytes at offset 4096 of buffer argument 'in' (size 4096)\n"
     "  for (int r = 0; r < in[1]; ++r) for (int c = 0; c < in[2]; ++c) s += in[r * in[511] + c + i / 2];\n"
     "                                                                       ^"},
    {"write past the end",
     "kernel void spill(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t i = get_global_id(0); out[i + 2] = in[i]; }",
     128, "program.cl:2:43: error: kernel 'spill' work-item (126,0,0) of group (7,0,0) [global (1022,0,0)] "
     "writes 4 bytes at offset 4096 of buffer argument 'out' (size 4096)\n"
     "  size_t i = get_global_id(0); out[i + 2] = in[i]; }\n"
     "                                          ^"},
    {"local array overrun",
     "kernel void overrun(global const int* in, global int* out, local int* tmp) {\n"
     "  local int t[64]; size_t l = get_local_id(0);\n"
     "  t[l + 1] = in[l]; barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = t[l]; }",
     64, "program.cl:3:12: error: kernel 'overrun' work-item (63,0,0) of group (0,0,0) [global (63,0,0)] "
     "writes 4 bytes at offset 256 of local variable 't' (size 256)\n"
     "  t[l + 1] = in[l]; barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = t[l]; }\n"
     "           ^\n"
     "program.cl:3:75: error: kernel 'overrun' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads "
     "4 bytes at offset 0 of local variable 't' (size 256), which no work-item of the group has written\n"
     "  t[l + 1] = in[l]; barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = t[l]; }\n"
     "                                                                          ^"},
    {"local argument overrun",
     "kernel void big(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0); tmp[2 * l] = in[l]; }",
     64, "program.cl:2:42: error: kernel 'big' work-item (32,0,0) of group (0,0,0) [global (32,0,0)] writes 4 "
     "bytes at offset 256 of local argument 'tmp' (size 256)\n"
     "  size_t l = get_local_id(0); tmp[2 * l] = in[l]; }\n"
     "                                         ^"},
    {"constant table overrun",
     "constant int table[4] = {1, 2, 3, 4};\n"
     "kernel void lookup(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t i = get_global_id(0); out[i] = table[i % 8]; }",
     64, "program.cl:3:41: error: kernel 'lookup' work-item (4,0,0) of group (0,0,0) [global (4,0,0)] reads 4 "
     "bytes at offset 16 of constant variable 'table' (size 16)\n"
     "  size_t i = get_global_id(0); out[i] = table[i % 8]; }\n"
     "                                        ^"},
    {"barrier in a branch taken by half the group",
     "kernel void half_barrier(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0); tmp[l] = in[l];\n"
     "  if (l < 32) barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  out[get_global_id(0)] = tmp[l]; }",
     64, "program.cl:3:15: error: kernel 'half_barrier' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] "
     "waits at a barrier that work-item (32,0,0) does not reach (it has ended)\n"
     "  if (l < 32) barrier(CLK_LOCAL_MEM_FENCE);\n"
     "              ^"},
    {"barriers at different places",
     "kernel void two(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0); tmp[l] = in[l];\n"
     "  if (l & 1) { barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = tmp[63 - l]; }\n"
     "  else { out[get_global_id(0)] = tmp[l]; barrier(CLK_LOCAL_MEM_FENCE); } }",
     64, "program.cl:4:42: error: kernel 'two' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] waits at a "
     "barrier that work-item (1,0,0) does not reach (it waits at another one)\n"
     "  else { out[get_global_id(0)] = tmp[l]; barrier(CLK_LOCAL_MEM_FENCE); } }\n"
     "                                         ^"},
    {"unwritten local read",
     "kernel void unwritten(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0); if (l > 0) tmp[l] = in[l];\n"
     "  barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = tmp[(l + 1) % 64]; }",
     64, "program.cl:3:57: error: kernel 'unwritten' work-item (63,0,0) of group (0,0,0) [global (63,0,0)] "
     "reads 4 bytes at offset 0 of local argument 'tmp' (size 256), which no work-item of the group has "
     "written\n"
     "  barrier(CLK_LOCAL_MEM_FENCE); out[get_global_id(0)] = tmp[(l + 1) % 64]; }\n"
     "                                                        ^"},
    {"local race",
     "kernel void race(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0); tmp[l] = 0; barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  tmp[l] = in[l]; out[get_global_id(0)] = tmp[(l + 63) % 64]; }",
     64, "program.cl:3:43: error: kernel 'race' work-item (1,0,0) of group (0,0,0) [global (1,0,0)] reads 4 "
     "bytes at offset 0 of local argument 'tmp' (size 256), which work-item (0,0,0) wrote with no barrier "
     "between\n"
     "  tmp[l] = in[l]; out[get_global_id(0)] = tmp[(l + 63) % 64]; }\n"
     "                                          ^"},
    {"local race across a loop's back edge",
     "kernel void back(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0); int s = 0;\n"
     "  for (int r = 0; r < in[1]; ++r) { tmp[l] = r; barrier(CLK_LOCAL_MEM_FENCE); s += tmp[(l + 63) % 64]; }\n"
     "  out[get_global_id(0)] = s; }",
     64, "program.cl:3:84: error: kernel 'back' work-item (1,0,0) of group (0,0,0) [global (1,0,0)] reads 4 "
     "bytes at offset 0 of local argument 'tmp' (size 256), which work-item (0,0,0) wrote with no barrier "
     "between\n"
     "  for (int r = 0; r < in[1]; ++r) { tmp[l] = r; barrier(CLK_LOCAL_MEM_FENCE); s += tmp[(l + 63) % 64]; }\n"
     "                                                                                   ^"},
    {"local race with another branch",
     "kernel void branch(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0);\n"
     "  if (l == 0) tmp[5] = in[0]; else out[get_global_id(0)] = tmp[5]; }",
     64, "program.cl:3:60: error: kernel 'branch' work-item (1,0,0) of group (0,0,0) [global (1,0,0)] reads 4 "
     "bytes at offset 20 of local argument 'tmp' (size 256), which work-item (0,0,0) wrote with no barrier "
     "between\n"
     "  if (l == 0) tmp[5] = in[0]; else out[get_global_id(0)] = tmp[5]; }\n"
     "                                                           ^"},
    {"unwritten vector of local memory",
     "kernel void wide(global const int* in, global int* out, local int* tmp) {\n"
     "  local int4* v = (local int4*)tmp; size_t l = get_local_id(0);\n"
     "  if (l < 15) v[l] = vload4(l, in); barrier(CLK_LOCAL_MEM_FENCE);\n"
     "  if (l < 16) vstore4(v[15 - l], l, out + 64 * get_group_id(0)); }",
     64, "program.cl:4:23: error: kernel 'wide' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 16 "
     "bytes at offset 240 of local argument 'tmp' (size 256), which no work-item of the group has "
     "written\n"
     "  if (l < 16) vstore4(v[15 - l], l, out + 64 * get_group_id(0)); }\n"
     "                      ^"},
    {"race and divergent barrier",
     "kernel void both(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t l = get_local_id(0); tmp[l] = in[l];\n"
     "  out[get_global_id(0)] = tmp[(l + 63) % 64];\n"
     "  if (l < 32) barrier(CLK_LOCAL_MEM_FENCE); }",
     64, "program.cl:3:27: error: kernel 'both' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 4 "
     "bytes at offset 252 of local argument 'tmp' (size 256), which no work-item of the group has "
     "written\n"
     "  out[get_global_id(0)] = tmp[(l + 63) % 64];\n"
     "                          ^\n"
     "program.cl:3:27: error: kernel 'both' work-item (1,0,0) of group (0,0,0) [global (1,0,0)] reads 4 "
     "bytes at offset 0 of local argument 'tmp' (size 256), which work-item (0,0,0) wrote with no barrier "
     "between\n"
     "  out[get_global_id(0)] = tmp[(l + 63) % 64];\n"
     "                          ^\n"
     "program.cl:4:15: error: kernel 'both' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] waits at "
     "a barrier that work-item (32,0,0) does not reach (it has ended)\n"
     "  if (l < 32) barrier(CLK_LOCAL_MEM_FENCE); }\n"
     "              ^"},
    {"division by zero",
     "kernel void divide(global const int* in, global int* out, local int* tmp) {\n"
     "  size_t i = get_global_id(0); out[i] = 1000 / in[i]; }",
     64, "program.cl:2:46: error: kernel 'divide' work-item (5,0,0) of group (0,0,0) [global (5,0,0)] divides "
     "an integer by zero\n"
     "  size_t i = get_global_id(0); out[i] = 1000 / in[i]; }\n"
     "                                             ^"},
};

class BuggyKernels : public Checked, public ::testing::WithParamInterface<Bug> {};

TEST_P(BuggyKernels, GiveTheirReportAndFail) {
  const Bug& bug = GetParam();
  const std::string source = bug.source;
  const size_t at = source.find("kernel void ") + 12;
  const std::string name = source.substr(at, source.find('(', at) - at);
  cl_kernel k = kernel(source, name.c_str());
  ASSERT_TRUE(k);
  std::vector<int> in(1024);
  for (int i = 0; i < 1024; ++i) in[i] = i + 1;
  in[5] = 0;
  std::vector<int> guard(1024 + 64, 0x5a5a5a5a);
  // `out` sits inside a larger buffer: a stray write would show in the guard.
  cl_mem whole = buffer(guard.size() * 4, guard.data());
  cl_buffer_region region{0, 4096};
  cl_int err = CL_SUCCESS;
  cl_mem out = clCreateSubBuffer(whole, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem src = buffer(4096, in.data());
  arg(k, 0, src);
  arg(k, 1, out);
  ASSERT_EQ(clSetKernelArg(k, 2, 64 * sizeof(int), nullptr), CL_SUCCESS);

  // Standard error is caught for the run.
  const size_t global = 1024;
  cl_event e = nullptr, after = nullptr;
  cl_int rc = CL_SUCCESS;
  std::stringstream printed;
  printed << stderr_of([&] {
    rc = clEnqueueNDRangeKernel(queue, k, 1, nullptr, &global, &bug.local, 0, nullptr, &e);
    if (rc == CL_SUCCESS) clEnqueueMarkerWithWaitList(queue, 1, &e, &after);
    clFinish(queue);
  });

  ASSERT_EQ(rc, CL_SUCCESS);
  EXPECT_LT(status(e), 0);
  EXPECT_EQ(status(after), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  clReleaseEvent(e);
  clReleaseEvent(after);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], bug.report);
  EXPECT_EQ(printed.str(), std::string(bug.report) + "\n");
  std::vector<int> now = read<int>(whole, guard.size());
  for (size_t i = 1024; i < guard.size(); ++i) ASSERT_EQ(now[i], 0x5a5a5a5a) << "guard word " << i;
  clReleaseMemObject(out);
}

INSTANTIATE_TEST_SUITE_P(Table, BuggyKernels, ::testing::ValuesIn(kBugs),
                         [](const ::testing::TestParamInfo<Bug>& info) {
                           std::string n;
                           for (const char* c = info.param.name; *c; ++c) n += std::isalnum(*c) ? *c : '_';
                           return n;
                         });

// Every distinct error of a launch is reported, up to a cap; the rest are
// counted. Here 18 reads past the end, each at its own place, in every group.
TEST_F(Checked, ALaunchReportsItsFirstSixteenErrorsAndCountsTheRest) {
  std::string source = "kernel void many(global const int* in, global int* out) {\n  size_t i = get_global_id(0);\n";
  for (int n = 0; n < 18; ++n) source += "  out[i] += in[i + " + std::to_string(64 + n) + "];\n";
  source += "}";
  cl_kernel k = kernel(source, "many");
  ASSERT_TRUE(k);
  std::vector<int> zero(64, 0);
  cl_mem in = buffer(256, zero.data()), out = buffer(256, zero.data());
  arg(k, 0, in);
  arg(k, 1, out);
  const size_t global = 64, local = 16;
  cl_event e = nullptr;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &global, &local, 0, nullptr, &e), CL_SUCCESS);
  clFinish(queue);
  EXPECT_EQ(status(e), CL_OUT_OF_RESOURCES);
  clReleaseEvent(e);
  ASSERT_EQ(notes.size(), 1u);
  std::istringstream lines(notes[0]);
  std::vector<std::string> errors;
  std::string last;
  for (std::string line; std::getline(lines, line); last = line)
    if (line.find(": error: ") != std::string::npos) errors.push_back(line);
  ASSERT_EQ(errors.size(), 16u);
  // Group 0 has them all: the first of each place, in source order.
  for (int n = 0; n < 16; ++n)
    EXPECT_EQ(errors[n].substr(0, errors[n].find(" error:")), "program.cl:" + std::to_string(n + 3) + ":13:") << n;
  EXPECT_NE(errors[0].find("work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 4 bytes at offset 256"),
            std::string::npos) << errors[0];
  EXPECT_EQ(last, "... and 2 more errors");
}

// A pointer made from an integer is checked against the argument it was made
// from, also when its address falls into the next argument: here two
// neighbouring sub-buffers of one buffer.
TEST_F(Checked, PointerMadeFromAnIntegerIsCheckedAgainstItsArgument) {
  struct Case {
    const char* body;
    const char* report;
  };
  const Case cases[] = {
      {"global int* p = (global int*)((ulong)a + 256); p[0] = 7;",
       "error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] writes 4 bytes at offset 256 of buffer argument 'a' "
       "(size 256)"},
      {"global int* p = (global int*)(((ulong)a + 300) & ~(ulong)15); b[1] = p[get_global_id(0)];",
       "error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads 4 bytes at offset 288 of buffer argument 'a' "
       "(size 256)"},
      {"global int* p = (global int*)((ulong)b - 4); p[0] = 7;",
       "error: kernel 'k' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] writes 4 bytes at offset -4 of buffer argument 'b' "
       "(size 256)"},
  };
  for (const Case& c : cases) {
    notes.clear();
    cl_kernel k = kernel(std::string("kernel void k(global int* a, global int* b) { ") + c.body + " }", "k");
    ASSERT_TRUE(k);
    std::vector<int> zero(128, 0);
    cl_mem whole = buffer(512, zero.data());
    cl_int err = CL_SUCCESS;
    cl_buffer_region first{0, 256}, second{256, 256};
    cl_mem a = clCreateSubBuffer(whole, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &first, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_mem b = clCreateSubBuffer(whole, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &second, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    arg(k, 0, a);
    arg(k, 1, b);
    const size_t one = 1;
    cl_event e = nullptr;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, k, 1, nullptr, &one, &one, 0, nullptr, &e), CL_SUCCESS);
    clFinish(queue);
    EXPECT_EQ(status(e), CL_OUT_OF_RESOURCES) << c.body;
    clReleaseEvent(e);
    ASSERT_EQ(notes.size(), 1u) << c.body;
    // The report's first line, after its location (program.cl:1:<column>: ).
    const std::string line = notes[0].substr(0, notes[0].find('\n'));
    EXPECT_EQ(line.substr(0, 13), "program.cl:1:") << line;
    EXPECT_EQ(line.substr(line.find(": ") + 2), c.report);
    // No bad write was made (b[1] holds what a bad read gave).
    std::vector<int> now = read<int>(whole, 128);
    now[65] = 0;
    EXPECT_EQ(now, zero) << c.body;
    clReleaseMemObject(a);
    clReleaseMemObject(b);
  }
}

// Kernels at the edges of their memory, all correct.
const char* const kCorrect[] = {
    // The last element, and a pointer one past the end that is never read.
    "kernel void k(global const int* in, global int* out, local int* tmp) {\n"
    "  size_t i = get_global_id(0); global const int* end = in + 1024;\n"
    "  out[i] = end[-1] + in[i]; }",
    // Local memory written by every item before anyone reads it.
    "kernel void k(global const int* in, global int* out, local int* tmp) {\n"
    "  size_t l = get_local_id(0); tmp[l] = in[get_global_id(0)]; barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  out[get_global_id(0)] = tmp[63 - l]; }",
    // Vectors, a helper function, __constant data and a struct copy.
    "constant int4 table[2] = {(int4)(1, 2, 3, 4), (int4)(5, 6, 7, 8)};\n"
    "typedef struct { int a[4]; } quad;\n"
    "int4 get(global const int* p, size_t i) { return vload4(i, p); }\n"
    "kernel void k(global const int* in, global int* out, local int* tmp) {\n"
    "  size_t i = get_global_id(0);\n"
    "  if (i < 255) vstore4(get(in, i) + table[i % 2], i, out);\n"
    "  if (i == 0) { quad q = *(global const quad*)in; *(global quad*)(out + 1020) = q; } }",
    // Local vectors of 16 and 32 bytes, written in one pass, read in the next.
    "kernel void k(global const int* in, global int* out, local int* tmp) {\n"
    "  size_t l = get_local_id(0); local int4* v = (local int4*)tmp; local int8* e = (local int8*)tmp;\n"
    "  if (l < 16) v[l] = vload4(l, in); barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  if (l < 8) vstore8(e[7 - l], l, out + 64 * get_group_id(0)); }",
    // Divisions by non-zero values and atomics on local and global memory.
    "kernel void k(global const int* in, global int* out, local int* tmp) {\n"
    "  size_t l = get_local_id(0); if (l == 0) tmp[0] = 0; barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  atomic_add(tmp, in[get_global_id(0)] / (int)(l + 1)); barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  if (l == 0) atomic_add(out, tmp[0]); }",
};

class CorrectKernels : public Checked, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorrectKernels, GiveNoReport) {
  cl_kernel k = kernel(GetParam(), "k");
  ASSERT_TRUE(k);
  std::vector<int> in(1024, 3), zero(1024, 0);
  cl_mem src = buffer(4096, in.data(), CL_MEM_READ_ONLY);
  cl_mem out = buffer(4096, zero.data());
  arg(k, 0, src);
  arg(k, 1, out);
  ASSERT_EQ(clSetKernelArg(k, 2, 64 * sizeof(int), nullptr), CL_SUCCESS);
  const size_t global = 1024, local = 64;
  EXPECT_EQ(run(k, 1, &global, &local), CL_SUCCESS);
  EXPECT_TRUE(notes.empty()) << notes[0];
}

std::string correct_name(const ::testing::TestParamInfo<const char*>& info) {
  static const char* const names[] = {"LastElementAndOnePastTheEnd", "LocalWrittenBeforeRead",
                                      "VectorsConstantsStructs", "LocalVectors", "DivisionsAndAtomics"};
  static_assert(std::size(names) == std::size(kCorrect));
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Table, CorrectKernels, ::testing::ValuesIn(kCorrect), correct_name);

// Images: writes and unsampled reads outside the image, and an image read
// that was made write-only (or written that was made read-only), each with
// its report; sampled reads outside, which the rules define, give none.
TEST_F(Checked, ImageCoordinatesAndAccessAreReported) {
  const char* source =
      "kernel void w(write_only image2d_t out) {\n"
      "  int x = get_global_id(0), y = get_global_id(1); write_imagef(out, (int2)(x + 1, y), (float4)(1)); }\n"
      "kernel void r(read_only image2d_t in, global float4* out) {\n"
      "  int x = get_global_id(0), y = get_global_id(1);\n"
      "  out[y * 8 + x] = read_imagef(in, (int2)(x, y - 1)); }\n"
      "kernel void a(read_only image1d_array_t in, global float4* out) {\n"
      "  out[get_global_id(0)] = read_imagef(in, (int2)(get_global_id(0), 0)); }\n"
      "constant sampler_t edge = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_LINEAR;\n"
      "kernel void s(read_only image2d_t in, global float4* out) {\n"
      "  int x = get_global_id(0), y = get_global_id(1);\n"
      "  out[y * 8 + x] = read_imagef(in, edge, (float2)(x - 3.5f, y + 2.5f)); }\n";
  const cl_image_format f = {CL_RGBA, CL_UNORM_INT8};
  cl_int err = CL_SUCCESS;
  cl_image_desc d{};
  d.image_type = CL_MEM_OBJECT_IMAGE2D;
  d.image_width = 8, d.image_height = 4;
  std::vector<unsigned char> guard(8 * 4 * 4 + 64, 0x5a);
  // The image's storage lies inside a larger host block: a stray write
  // would show behind it.
  cl_mem img = clCreateImage(context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &f, &d, guard.data(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem write_only = clCreateImage(context, CL_MEM_WRITE_ONLY, &f, &d, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_image_desc ad{};
  ad.image_type = CL_MEM_OBJECT_IMAGE1D_ARRAY;
  ad.image_width = 8, ad.image_array_size = 2;
  cl_mem array = clCreateImage(context, CL_MEM_READ_ONLY, &f, &ad, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem out = buffer(8 * 4 * 16);
  const size_t global[2] = {8, 4}, local[2] = {8, 4}, wide = 9;
  struct Run {
    const char* kernel;
    cl_mem image;
    const size_t* global;
    cl_uint dims;
    const char* report;
  } runs[] = {
      {"w", img, global, 2,
       "error: kernel 'w' work-item (7,0,0) of group (0,0,0) [global (7,0,0)] writes image argument 'out' at (8,0), outside its 8x4 "
       "texels"},
      {"r", img, global, 2,
       "error: kernel 'r' work-item (0,0,0) of group (0,0,0) [global (0,0,0)] reads image argument 'in' at (0,-1), outside its 8x4 "
       "texels"},
      {"r", write_only, global, 2,
       "error: kernel 'r' reads image argument 'in', whose image was created CL_MEM_WRITE_ONLY"},
      {"a", array, &wide, 1,
       "error: kernel 'a' work-item (8,0,0) of group (0,0,0) [global (8,0,0)] reads image argument 'in' at (8) of layer 0, outside its "
       "8 texels and 2 layers"},
      {"s", img, global, 2, nullptr},
  };
  for (const Run& r : runs) {
    notes.clear();
    cl_kernel k = kernel(source, r.kernel, "-cl-kernel-arg-info");
    ASSERT_TRUE(k);
    arg(k, 0, r.image);
    if (std::string(r.kernel) != "w") arg(k, 1, out);
    const cl_int rc = clEnqueueNDRangeKernel(queue, k, r.dims, nullptr, r.global, r.dims == 2 ? local : r.global, 0,
                                             nullptr, nullptr);
    if (r.report) {
      EXPECT_TRUE(rc == CL_SUCCESS || rc == CL_OUT_OF_RESOURCES) << rc;
      clFinish(queue);
      ASSERT_EQ(notes.size(), 1u) << r.kernel;
      EXPECT_EQ(notes[0], r.report);
    } else {
      EXPECT_EQ(rc, CL_SUCCESS);
      EXPECT_EQ(clFinish(queue), CL_SUCCESS);
      EXPECT_TRUE(notes.empty()) << notes[0];
    }
  }
  for (size_t i = 8 * 4 * 4; i < guard.size(); ++i) ASSERT_EQ(guard[i], 0x5a) << "guard byte " << i;
  for (cl_mem m : {img, write_only, array}) clReleaseMemObject(m);
}

}  // namespace
}  // namespace emu_test
