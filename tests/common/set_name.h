// The names of the variant set a per-set test unit is compiled for
// (VEKRA_SET_ID and VEKRA_SET, from cmake/VekraSets.cmake): SET is the set's
// name (sse2, lumoavx2, lumoavx512), LANES its 64-bit lanes, FN(op) its exported function vekra_<set>_<op>, CAT pastes
// two tokens after expanding them, STR makes a string of an expanded token.
// Plain preprocessor names only, so per-set units stay free of templates.
#pragma once

#define SET VEKRA_SET
#define LANES (2 << VEKRA_SET_ID)
#define CAT_(a, b) a##b
#define CAT(a, b) CAT_(a, b)
#define FN(op) CAT(CAT(vekra_, SET), CAT(_, op))
#define STR_(x) #x
#define STR(x) STR_(x)
