/* A program-supplied feature word: libvekra's resolvers read this one. */
#include "vekra_cpu_features.h"

uint64_t __orvel_cpu_feature_indicator_x = VEKRA_SIM_WORD;
