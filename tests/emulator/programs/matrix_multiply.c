/* Matrix multiply: C = A B for 512x512 floats, one work-item per element. */
#include "matmul.h"

static const char* kSource =
    "kernel void matrix_multiply(int n, global const float* a, global const float* b, global float* c) {\n"
    "  int col = get_global_id(0), row = get_global_id(1);\n"
    "  float sum = 0.0f;\n"
    "  for (int k = 0; k < n; ++k) sum += a[row * n + k] * b[k * n + col];\n"
    "  c[row * n + col] = sum;\n"
    "}\n";

int main(int argc, char** argv) { return matmul_main(argc, argv, kSource, "matrix_multiply", 1); }
