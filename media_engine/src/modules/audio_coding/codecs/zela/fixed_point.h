// Fixed-point operators of the ZELA core (part of a speech codec not
// available here). 32-bit sums wrap unless saturation is named; the
// wrapping is done in unsigned arithmetic so it is defined.
#pragma once

#include <cstdint>

namespace TavroRTC {

inline int32_t ZELA_ADD32_ovflw(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t ZELA_SUB32_ovflw(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t ZELA_MUL32_ovflw(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t ZELA_LSHIFT32_ovflw(int32_t a, int n) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}

// (a x low16(b)) >> 16 in the reference's split form.
inline int32_t ZELA_SMULWB(int32_t a, int32_t b) {
  const int32_t b16 = static_cast<int16_t>(b);
  return (a >> 16) * b16 + (((a & 0x0000FFFF) * b16) >> 16);
}
// (a x high16(b)) >> 16.
inline int32_t ZELA_SMULWT(int32_t a, int32_t b) {
  const int32_t b16 = b >> 16;
  return (a >> 16) * b16 + (((a & 0x0000FFFF) * b16) >> 16);
}
inline int32_t ZELA_SMLAWB(int32_t c, int32_t a, int32_t b) {
  return ZELA_ADD32_ovflw(c, ZELA_SMULWB(a, b));
}
inline int32_t ZELA_RSHIFT_ROUND(int32_t x, int n) {
  return n == 1 ? (x >> 1) + (x & 1) : ((x >> (n - 1)) + 1) >> 1;
}
// (a x b) >> 16 for two 32-bit values.
inline int32_t ZELA_SMULWW(int32_t a, int32_t b) {
  return ZELA_ADD32_ovflw(ZELA_SMULWB(a, b), ZELA_MUL32_ovflw(a, ZELA_RSHIFT_ROUND(b, 16)));
}
inline int32_t ZELA_SMLAWW(int32_t c, int32_t a, int32_t b) {
  return ZELA_ADD32_ovflw(c, ZELA_SMULWW(a, b));
}
inline int32_t ZELA_SAT16(int32_t x) { return x > 32767 ? 32767 : (x < -32768 ? -32768 : x); }
inline int32_t ZELA_ADD_SAT32(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}
inline int32_t ZELA_LSHIFT_SAT32(int32_t a, int n) {
  const int64_t s = static_cast<int64_t>(a) * (int64_t{1} << n);
  return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}
inline int32_t ZELA_CLZ32(int32_t x) {
  return x == 0 ? 32 : __builtin_clz(static_cast<uint32_t>(x));
}

}  // namespace TavroRTC
