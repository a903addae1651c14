// The helper saxpy.cl calls.
#include "common.h"

float scale(float a, float x) { return a * x; }
