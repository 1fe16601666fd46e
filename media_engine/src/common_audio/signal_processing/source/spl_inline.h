// Bit-count and wrapping helpers of the library (not part of its interface).
// Fixed-point code relies on two's-complement wrap; these spell it out so
// it is defined behaviour.
#pragma once

#include <cstdint>

namespace tavro_spl {

// Left shifts that bring a non-zero value to [0x40000000, 0x7fffffff] or its
// negative counterpart; 0 for 0.
inline int Norm32(int32_t x) {
  if (x == 0) return 0;
  const uint32_t v = static_cast<uint32_t>(x < 0 ? ~x : x);
  if (v == 0) return 31;
  return __builtin_clz(v) - 1;
}

// Significant bits of an unsigned value.
inline int Bits(uint32_t u) { return u == 0 ? 0 : 32 - __builtin_clz(u); }

inline int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

inline int32_t Shl(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Neg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

}  // namespace tavro_spl
