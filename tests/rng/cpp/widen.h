// widen(v): a value of the C++ face's result types as 64 bits for plain-data
// comparisons: the bit pattern of a float or double, a signed integer
// sign-extended, an unsigned one as it is. In an unnamed namespace, so each
// per-set unit has its own copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

template <class T>
uint64_t widen(T v) {
  if constexpr (std::is_same_v<T, float>) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
  } else if constexpr (std::is_same_v<T, double>) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  } else {
    return v;
  }
}

}  // namespace
