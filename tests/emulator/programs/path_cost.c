/* Dynamic programming in the shape of benchmark suites' path finders: the
 * cheapest path down a 65536-column, 512-row grid of weights, each step to
 * the cell below or one of its two neighbours. Each launch advances 16 rows:
 * a group keeps a row in __local memory with a halo that shrinks by one
 * cell a row, so it owns its size less 32 columns; each work-item keeps a
 * flag across the row's two barriers (whether it computed a cell) and
 * stores its cell at the end when it did. The group size is what the
 * kernel query allows (CL_KERNEL_WORK_GROUP_SIZE), as such programs take
 * it. The result is checked against the host. Kernel time per enqueue is
 * the median of the launches of the timed sweeps. */
#include "host.h"

static const char* kSource =
    "#define IN_RANGE(x, lo, hi) ((x) >= (lo) && (x) <= (hi))\n"
    "kernel void path_cost(int rows_now, global const int* weights, global const int* src,\n"
    "                      global int* dst, int cols, int first_row, int border,\n"
    "                      local int* prev, local int* next) {\n"
    "  const int size = get_local_size(0), tx = get_local_id(0);\n"
    "  const int owned = size - rows_now * 2;\n"
    "  const int x0 = owned * (int)get_group_id(0) - border, x1 = x0 + size - 1;\n"
    "  const int x = x0 + tx;\n"
    "  const int lo = x0 < 0 ? -x0 : 0;\n"
    "  const int hi = x1 > cols - 1 ? size - 1 - (x1 - cols + 1) : size - 1;\n"
    "  const int w = max(tx - 1, lo), e = min(tx + 1, hi);\n"
    "  const bool valid = IN_RANGE(tx, lo, hi);\n"
    "  if (IN_RANGE(x, 0, cols - 1)) prev[tx] = src[x];\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  bool computed = false;\n"
    "  for (int i = 0; i < rows_now; i++) {\n"
    "    computed = false;\n"
    "    if (IN_RANGE(tx, i + 1, size - i - 2) && valid) {\n"
    "      computed = true;\n"
    "      const int best = min(min(prev[w], prev[tx]), prev[e]);\n"
    "      next[tx] = best + weights[cols * (first_row + i) + x];\n"
    "    }\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    if (i == rows_now - 1) break;\n"
    "    if (computed) prev[tx] = next[tx];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  if (computed) dst[x] = next[tx];\n"
    "}\n";

enum { kCols = 65536, kRows = 512, kStep = 16 };

/* One sweep down the grid: launches of kStep rows, from row 0 in buffer
 * rows[0]; returns the buffer holding the last row. With `times`, each
 * launch's time in ms goes there. */
static int sweep(Host* h, cl_kernel k, cl_mem weights, cl_mem* rows, size_t local, double* times) {
  const int cols = kCols, border = kStep;
  const int owned = (int)local - 2 * kStep;
  const size_t global = (size_t)((cols + owned - 1) / owned) * local;
  int cur = 0, n = 0;
  for (int r = 0; r < kRows - 1; r += kStep, ++n) {
    const int rows_now = kRows - 1 - r < kStep ? kRows - 1 - r : kStep, first = r;
    CHECK(clSetKernelArg(k, 0, sizeof rows_now, &rows_now));
    CHECK(clSetKernelArg(k, 1, sizeof weights, &weights));
    CHECK(clSetKernelArg(k, 2, sizeof rows[cur], &rows[cur]));
    CHECK(clSetKernelArg(k, 3, sizeof rows[1 - cur], &rows[1 - cur]));
    CHECK(clSetKernelArg(k, 4, sizeof cols, &cols));
    CHECK(clSetKernelArg(k, 5, sizeof first, &first));
    CHECK(clSetKernelArg(k, 6, sizeof border, &border));
    CHECK(clSetKernelArg(k, 7, sizeof(int) * local, NULL));
    CHECK(clSetKernelArg(k, 8, sizeof(int) * local, NULL));
    cl_event ev;
    CHECK(clEnqueueNDRangeKernel(h->queue, k, 1, NULL, &global, &local, 0, NULL, times ? &ev : NULL));
    if (times) {
      CHECK(clWaitForEvents(1, &ev));
      cl_ulong t0 = 0, t1 = 0;
      CHECK(clGetEventProfilingInfo(ev, CL_PROFILING_COMMAND_START, sizeof t0, &t0, NULL));
      CHECK(clGetEventProfilingInfo(ev, CL_PROFILING_COMMAND_END, sizeof t1, &t1, NULL));
      clReleaseEvent(ev);
      times[n] = (t1 - t0) / 1e6;
    }
    cur = 1 - cur;
  }
  return cur;
}

int main(int argc, char** argv) {
  Host h;
  host_open(&h, argc, argv);
  const size_t cells = (size_t)kCols * kRows;
  int* weights = malloc(cells * sizeof(int));
  unsigned seed = 12345;
  for (size_t i = 0; i < cells; ++i) {
    seed = seed * 1103515245u + 12345u;
    weights[i] = (int)((seed >> 16) % 10);
  }
  /* Row 0 is the start; each launch adds the weights of rows first+1 ... */
  cl_mem mw = host_buffer(&h, (cells - kCols) * sizeof(int), weights + kCols);
  cl_mem rows[2] = {host_buffer(&h, kCols * sizeof(int), weights), host_buffer(&h, kCols * sizeof(int), NULL)};
  cl_program p;
  cl_kernel k = host_kernel(&h, kSource, "path_cost", &p);
  size_t local = 0;
  CHECK(clGetKernelWorkGroupInfo(k, h.device, CL_KERNEL_WORK_GROUP_SIZE, sizeof local, &local, NULL));
  int* got = malloc(kCols * sizeof(int));
  int last = sweep(&h, k, mw, rows, local, NULL);
  CHECK(clEnqueueReadBuffer(h.queue, rows[last], CL_TRUE, 0, kCols * sizeof(int), got, 0, NULL, NULL));
  const double build_ms = now_ms() - h.start_ms;

  int* want = malloc(kCols * sizeof(int));
  int* next = malloc(kCols * sizeof(int));
  memcpy(want, weights, kCols * sizeof(int));
  for (int r = 1; r < kRows; ++r) {
    for (int x = 0; x < kCols; ++x) {
      int b = want[x];
      if (x > 0 && want[x - 1] < b) b = want[x - 1];
      if (x < kCols - 1 && want[x + 1] < b) b = want[x + 1];
      next[x] = b + weights[(size_t)r * kCols + x];
    }
    memcpy(want, next, kCols * sizeof(int));
  }
  long bad = 0;
  for (int x = 0; x < kCols; ++x) bad += got[x] != want[x];

  /* Timed sweeps start again from row 0. */
  const int launches = (kRows - 1 + kStep - 1) / kStep;
  double* times = malloc(sizeof(double) * launches * h.reps);
  for (int rep = 0; rep < h.reps; ++rep) {
    CHECK(clEnqueueWriteBuffer(h.queue, rows[0], CL_TRUE, 0, kCols * sizeof(int), weights, 0, NULL, NULL));
    sweep(&h, k, mw, rows, local, times + (size_t)rep * launches);
  }
  qsort(times, (size_t)launches * h.reps, sizeof(double), cmp_double);
  const double kernel_ms = times[(size_t)launches * h.reps / 2];
  const cl_mem mems[] = {mw, rows[0], rows[1]};
  host_release(&h, k, p, 3, mems);
  free(weights);
  free(got);
  free(want);
  free(next);
  free(times);
  return host_report("path_cost", build_ms, kernel_ms, bad);
}
