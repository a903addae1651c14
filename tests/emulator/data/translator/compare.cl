// A string comparison: the loop's exit value is used in a block the
// translator lays out before the one that defines it.
kernel void compare(global const char* a, global const char* b, global int* r) {
  int i = 0;
  while (a[i] && a[i] == b[i]) ++i;
  r[0] = (uchar)a[i] - (uchar)b[i];
}
