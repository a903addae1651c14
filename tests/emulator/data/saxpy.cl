// Kernel of the SPIR-V tests; compiled to SPIR-V when the tests are built.
float scale(float a, float x) { return a * x; }

kernel void saxpy(float a, global const float* x, global float* y) {
  size_t i = get_global_id(0);
  y[i] = scale(a, x[i]) + y[i];
}
