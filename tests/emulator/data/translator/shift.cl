// A private array shifted down in place: the translator writes the copy,
// which LLVM turns into a memmove, through a variable it declares next to
// the copy, not in the function's first block.
kernel void shift(global int* out, int n) {
  int t[32];
  for (int i = 0; i < 32; ++i) t[i] = out[i];
  for (int i = 0; i < n; ++i) t[i] = t[i + 1];
  for (int i = 0; i < 32; ++i) out[i] = t[i];
}
