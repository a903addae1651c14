// A deliberate fault for the test of check_isa_code.sh: an inline function
// outside any set namespace, emitted weak, compiled with a set's flags. The
// checker must reject this object.
inline void triple_all(double* p, int n) {
  for (int i = 0; i < n; ++i) p[i] *= 3.0;
}
void (*keep_triple_all)(double*, int) = &triple_all;
