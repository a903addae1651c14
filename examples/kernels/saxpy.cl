// y = a * x + y, one element per work-item. scale() comes from scale.cl, so
// this object only makes a program once linked with that one.
#include "common.h"

kernel void saxpy(float a, global const float *x, global float *y) {
  size_t i = get_global_id(0);
  y[i] = scale(a, x[i]) + y[i];
}
