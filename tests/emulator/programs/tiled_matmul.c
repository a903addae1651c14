/* Tiled matrix multiply: C = A B for 512x512 floats, 16x16 tiles of A and B
 * in __local memory, two barriers per tile. */
#include "matmul.h"

static const char* kSource =
    "#define T 16\n"
    "kernel void tiled_matmul(int n, global const float* a, global const float* b, global float* c) {\n"
    "  local float ta[T][T], tb[T][T];\n"
    "  int col = get_global_id(0), row = get_global_id(1);\n"
    "  int lc = get_local_id(0), lr = get_local_id(1);\n"
    "  float sum = 0.0f;\n"
    "  for (int t = 0; t < n; t += T) {\n"
    "    ta[lr][lc] = a[row * n + t + lc];\n"
    "    tb[lr][lc] = b[(t + lr) * n + col];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    for (int k = 0; k < T; ++k) sum += ta[lr][k] * tb[k][lc];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  }\n"
    "  c[row * n + col] = sum;\n"
    "}\n";

int main(int argc, char** argv) { return matmul_main(argc, argv, kSource, "tiled_matmul", 7); }
