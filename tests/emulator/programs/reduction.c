/* Work-group reduction: the sum of 4 Mi integers, each group of 256 adding
 * its part in __local memory with barriers (tree order), the host adding the
 * group sums. */
#include "host.h"

static const char* kSource =
    "kernel void reduction(global const int* in, global int* sums, local int* tmp) {\n"
    "  size_t l = get_local_id(0);\n"
    "  tmp[l] = in[get_global_id(0)];\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  for (size_t s = get_local_size(0) / 2; s > 0; s /= 2) {\n"
    "    if (l < s) tmp[l] += tmp[l + s];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  if (l == 0) sums[get_group_id(0)] = tmp[0];\n"
    "}\n";

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const size_t count = (size_t)4 << 20, local = 256, groups = count / local;
  int* in = malloc(count * 4);
  int* sums = malloc(groups * 4);
  long long want = 0;
  for (size_t i = 0; i < count; ++i) {
    in[i] = (int)((i * 2654435761u) % 2001) - 1000;
    want += in[i];
  }
  cl_mem min = host_buffer(&h, count * 4, in), msums = host_buffer(&h, groups * 4, NULL);
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "reduction", &p);
  CHECK(clSetKernelArg(k, 0, sizeof(cl_mem), &min));
  CHECK(clSetKernelArg(k, 1, sizeof(cl_mem), &msums));
  CHECK(clSetKernelArg(k, 2, local * 4, NULL));
  const double build_ms = host_first_result(&h, k, 1, &count, &local, msums, groups * 4, sums);
  long long got = 0;
  for (size_t g = 0; g < groups; ++g) got += sums[g];
  const double kernel_ms = host_median(&h, k, 1, &count, &local);
  host_release(&h, k, p, 2, (cl_mem[]){min, msums});
  free(in);
  free(sums);
  return host_report("reduction", build_ms, kernel_ms, got != want);
}
