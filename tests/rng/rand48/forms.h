// A level-neutral table of the SIMD forms of the 48-bit family.
//
// forms.cpp is compiled once per processor level and wraps each form of
// that level in a plain function that stores the lanes to memory, so the
// tests themselves are compiled for the baseline and compare arrays.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace r48test {

// The scalar function each form stands for.
enum Kind { kDrand, kErand, kLrand, kNrand, kMrand, kJrand };
inline bool uses_array(Kind k) { return k == kErand || k == kNrand || k == kJrand; }

enum Masking { kUnmasked, kVectorMask, kBitMask };

// What the processor must have to run the wrapper (and the form behind it).
enum Need { kNeedNone, kNeedAvx, kNeedAvx2, kNeedAvx512 };

// Which dispatched name a form is: none, a 4-lane pd64 name, an 8-lane name,
// or one of the forwarding entries of those.
enum Dispatch { kDirect, kDispatched4, kDispatched8 };

struct Form {
  const char* name;
  int width;
  Kind kind;
  Masking masking;
  Need need;
  Dispatch dispatch;
  // Calls the form: state is the caller's array (array kinds only); mask is
  // a bit mask, turned into a vector mask for vector-masked forms, where
  // dirty = true uses 0x8000000000000000 for selected lanes and
  // 0x7FFFFFFFFFFFFFFF for the others. Writes width lanes (bits) to out.
  void (*call)(unsigned short* state, unsigned mask, bool dirty, uint64_t* out);
  // The address the program's own reference to the name was bound to.
  const void* bound;
};

inline void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

// Every form of every level.
const std::vector<Form>& all_forms();
// Empty when this processor can run code that needs `need`, else why not.
std::string missing(Need need);

}  // namespace r48test
