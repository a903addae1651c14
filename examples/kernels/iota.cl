// A kernel that stands alone: out[i] = first + i.
kernel void iota(int first, global int *out) {
  size_t i = get_global_id(0);
  out[i] = first + (int)i;
}
