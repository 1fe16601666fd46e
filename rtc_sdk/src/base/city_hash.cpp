#include "rtc_sdk/src/base/city_hash.h"

#include <cstring>
#include <utility>

namespace tavro {
namespace base {

namespace {

typedef std::pair<uint64_t, uint64_t> uint128;

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;

uint64_t fetch64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host
}
uint32_t fetch32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t rotate(uint64_t v, int shift) { return shift == 0 ? v : ((v >> shift) | (v << (64 - shift))); }
uint64_t shift_mix(uint64_t v) { return v ^ (v >> 47); }

uint64_t hash_len16(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= (a >> 47);
  uint64_t b = (v ^ a) * mul;
  b ^= (b >> 47);
  b *= mul;
  return b;
}
uint64_t hash_len16(uint64_t u, uint64_t v) { return hash_len16(u, v, 0x9ddfea08eb382d69ULL); }

uint64_t hash_len0to16(const char* s, size_t len) {
  if (len >= 8) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = fetch64(s) + k2;
    const uint64_t b = fetch64(s + len - 8);
    const uint64_t c = rotate(b, 37) * mul + a;
    const uint64_t d = (rotate(a, 25) + b) * mul;
    return hash_len16(c, d, mul);
  }
  if (len >= 4) {
    const uint64_t mul = k2 + len * 2;
    const uint64_t a = fetch32(s);
    return hash_len16(len + (a << 3), fetch32(s + len - 4), mul);
  }
  if (len > 0) {
    const uint8_t a = static_cast<uint8_t>(s[0]);
    const uint8_t b = static_cast<uint8_t>(s[len >> 1]);
    const uint8_t c = static_cast<uint8_t>(s[len - 1]);
    const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
    const uint32_t z = static_cast<uint32_t>(len) + (static_cast<uint32_t>(c) << 2);
    return shift_mix(y * k2 ^ z * k0) * k2;
  }
  return k2;
}

uint128 weak_hash_len32_with_seeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a, uint64_t b) {
  a += w;
  b = rotate(b + a + z, 21);
  const uint64_t c = a;
  a += x;
  a += y;
  b += rotate(a, 44);
  return uint128(a + z, b + c);
}
uint128 weak_hash_len32_with_seeds(const char* s, uint64_t a, uint64_t b) {
  return weak_hash_len32_with_seeds(fetch64(s), fetch64(s + 8), fetch64(s + 16), fetch64(s + 24), a, b);
}

uint64_t hash_len17to32(const char* s, size_t len) {
  const uint64_t mul = k2 + len * 2;
  const uint64_t a = fetch64(s) * k1;
  const uint64_t b = fetch64(s + 8);
  const uint64_t c = fetch64(s + len - 8) * mul;
  const uint64_t d = fetch64(s + len - 16) * k2;
  return hash_len16(rotate(a + b, 43) + rotate(c, 30) + d, a + rotate(b + k2, 18) + c, mul);
}

uint64_t bswap64(uint64_t v) { return __builtin_bswap64(v); }

uint64_t hash_len33to64(const char* s, size_t len) {
  const uint64_t mul = k2 + len * 2;
  uint64_t a = fetch64(s) * k2;
  uint64_t b = fetch64(s + 8);
  const uint64_t c = fetch64(s + len - 24);
  const uint64_t d = fetch64(s + len - 32);
  const uint64_t e = fetch64(s + 16) * k2;
  const uint64_t f = fetch64(s + 24) * 9;
  const uint64_t g = fetch64(s + len - 8);
  const uint64_t h = fetch64(s + len - 16) * mul;
  const uint64_t u = rotate(a + g, 43) + (rotate(b, 30) + c) * 9;
  const uint64_t v = ((a + g) ^ d) + f + 1;
  const uint64_t w = bswap64((u + v) * mul) + h;
  const uint64_t x = rotate(e + f, 42) + c;
  const uint64_t y = (bswap64((v + w) * mul) + g) * mul;
  const uint64_t z = e + f + c;
  a = bswap64((x + z) * mul + y) + b;
  b = shift_mix((z + a) * mul + d + h) * mul;
  return b + x;
}

uint64_t city_hash64(const char* s, size_t len) {
  if (len <= 32) return len <= 16 ? hash_len0to16(s, len) : hash_len17to32(s, len);
  if (len <= 64) return hash_len33to64(s, len);
  uint64_t x = fetch64(s + len - 40);
  uint64_t y = fetch64(s + len - 16) + fetch64(s + len - 56);
  uint64_t z = hash_len16(fetch64(s + len - 48) + len, fetch64(s + len - 24));
  uint128 v = weak_hash_len32_with_seeds(s + len - 64, len, z);
  uint128 w = weak_hash_len32_with_seeds(s + len - 32, y + k1, x);
  x = x * k1 + fetch64(s);
  len = (len - 1) & ~static_cast<size_t>(63);
  do {
    x = rotate(x + y + v.first + fetch64(s + 8), 37) * k1;
    y = rotate(y + v.second + fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + fetch64(s + 40);
    z = rotate(z + w.first, 33) * k1;
    v = weak_hash_len32_with_seeds(s, v.second * k1, x + w.first);
    w = weak_hash_len32_with_seeds(s + 32, z + w.second, y + fetch64(s + 16));
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return hash_len16(hash_len16(v.first, w.first) + shift_mix(y) * k1 + z, hash_len16(v.second, w.second) + x);
}

uint128 city_murmur(const char* s, size_t len, uint128 seed) {
  uint64_t a = seed.first;
  uint64_t b = seed.second;
  uint64_t c = 0;
  uint64_t d = 0;
  long l = static_cast<long>(len) - 16;
  if (l <= 0) {
    a = shift_mix(a * k1) * k1;
    c = b * k1 + hash_len0to16(s, len);
    d = shift_mix(a + (len >= 8 ? fetch64(s) : c));
  } else {
    c = hash_len16(fetch64(s + len - 8) + k1, a);
    d = hash_len16(b + len, c + fetch64(s + len - 16));
    a += d;
    do {
      a ^= shift_mix(fetch64(s) * k1) * k1;
      a *= k1;
      b ^= a;
      c ^= shift_mix(fetch64(s + 8) * k1) * k1;
      c *= k1;
      d ^= c;
      s += 16;
      l -= 16;
    } while (l > 0);
  }
  a = hash_len16(a, c);
  b = hash_len16(d, b);
  return uint128(a ^ b, hash_len16(b, a));
}

uint128 city_hash128_with_seed(const char* s, size_t len, uint128 seed) {
  if (len < 128) return city_murmur(s, len, seed);
  uint128 v, w;
  uint64_t x = seed.first;
  uint64_t y = seed.second;
  uint64_t z = len * k1;
  v.first = rotate(y ^ k1, 49) * k1 + fetch64(s);
  v.second = rotate(v.first, 42) * k1 + fetch64(s + 8);
  w.first = rotate(y + z, 35) * k1 + x;
  w.second = rotate(x + fetch64(s + 88), 53) * k1;
  do {
    for (int round = 0; round < 2; ++round) {
      x = rotate(x + y + v.first + fetch64(s + 8), 37) * k1;
      y = rotate(y + v.second + fetch64(s + 48), 42) * k1;
      x ^= w.second;
      y += v.first + fetch64(s + 40);
      z = rotate(z + w.first, 33) * k1;
      v = weak_hash_len32_with_seeds(s, v.second * k1, x + w.first);
      w = weak_hash_len32_with_seeds(s + 32, z + w.second, y + fetch64(s + 16));
      std::swap(z, x);
      s += 64;
    }
    len -= 128;
  } while (len >= 128);
  x += rotate(v.first + z, 49) * k0;
  y = y * k0 + rotate(w.second, 37);
  z = z * k0 + rotate(w.first, 27);
  w.first *= 9;
  v.first *= k0;
  for (size_t tail_done = 0; tail_done < len;) {
    tail_done += 32;
    y = rotate(x + y, 42) * k0 + v.second;
    w.first += fetch64(s + len - tail_done + 16);
    x = x * k0 + w.first;
    z += w.second + fetch64(s + len - tail_done);
    w.second += v.first;
    v = weak_hash_len32_with_seeds(s + len - tail_done, v.first + z, v.second);
    v.first *= k0;
  }
  x = hash_len16(x, v.first);
  y = hash_len16(y + z, w.first);
  return uint128(hash_len16(x + v.second, w.second) + y, hash_len16(x + w.second, y + v.second));
}

// ---- 32-bit -----------------------------------------------------------

constexpr uint32_t c1 = 0xcc9e2d51;
constexpr uint32_t c2 = 0x1b873593;

uint32_t fmix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}
uint32_t rotate32(uint32_t v, int shift) { return shift == 0 ? v : ((v >> shift) | (v << (32 - shift))); }
uint32_t mur(uint32_t a, uint32_t h) {
  a *= c1;
  a = rotate32(a, 17);
  a *= c2;
  h ^= a;
  h = rotate32(h, 19);
  return h * 5 + 0xe6546b64;
}

uint32_t hash32_len0to4(const char* s, size_t len) {
  uint32_t b = 0;
  uint32_t c = 9;
  for (size_t i = 0; i < len; ++i) {
    const signed char v = static_cast<signed char>(s[i]);  // the published hash reads these signed
    b = b * c1 + static_cast<uint32_t>(static_cast<int32_t>(v));
    c ^= b;
  }
  return fmix(mur(b, mur(static_cast<uint32_t>(len), c)));
}

uint32_t hash32_len5to12(const char* s, size_t len) {
  uint32_t a = static_cast<uint32_t>(len), b = a * 5, c = 9, d = b;
  a += fetch32(s);
  b += fetch32(s + len - 4);
  c += fetch32(s + ((len >> 1) & 4));
  return fmix(mur(c, mur(b, mur(a, d))));
}

uint32_t hash32_len13to24(const char* s, size_t len) {
  const uint32_t a = fetch32(s - 4 + (len >> 1));
  const uint32_t b = fetch32(s + 4);
  const uint32_t c = fetch32(s + len - 8);
  const uint32_t d = fetch32(s + (len >> 1));
  const uint32_t e = fetch32(s);
  const uint32_t f = fetch32(s + len - 4);
  const uint32_t h = static_cast<uint32_t>(len);
  return fmix(mur(f, mur(e, mur(d, mur(c, mur(b, mur(a, h)))))));
}

uint32_t city_hash32(const char* s, size_t len) {
  if (len <= 4) return hash32_len0to4(s, len);
  if (len <= 12) return hash32_len5to12(s, len);
  if (len <= 24) return hash32_len13to24(s, len);
  uint32_t h = static_cast<uint32_t>(len), g = c1 * h, f = g;
  const uint32_t a0 = rotate32(fetch32(s + len - 4) * c1, 17) * c2;
  const uint32_t a1 = rotate32(fetch32(s + len - 8) * c1, 17) * c2;
  const uint32_t a2 = rotate32(fetch32(s + len - 16) * c1, 17) * c2;
  const uint32_t a3 = rotate32(fetch32(s + len - 12) * c1, 17) * c2;
  const uint32_t a4 = rotate32(fetch32(s + len - 20) * c1, 17) * c2;
  h ^= a0;
  h = rotate32(h, 19);
  h = h * 5 + 0xe6546b64;
  h ^= a2;
  h = rotate32(h, 19);
  h = h * 5 + 0xe6546b64;
  g ^= a1;
  g = rotate32(g, 19);
  g = g * 5 + 0xe6546b64;
  g ^= a3;
  g = rotate32(g, 19);
  g = g * 5 + 0xe6546b64;
  f += a4;
  f = rotate32(f, 19);
  f = f * 5 + 0xe6546b64;
  size_t iters = (len - 1) / 20;
  do {
    const uint32_t b0 = rotate32(fetch32(s) * c1, 17) * c2;
    const uint32_t b1 = fetch32(s + 4);
    const uint32_t b2 = rotate32(fetch32(s + 8) * c1, 17) * c2;
    const uint32_t b3 = rotate32(fetch32(s + 12) * c1, 17) * c2;
    const uint32_t b4 = fetch32(s + 16);
    h ^= b0;
    h = rotate32(h, 18);
    h = h * 5 + 0xe6546b64;
    f += b1;
    f = rotate32(f, 19);
    f = f * c1;
    g += b2;
    g = rotate32(g, 18);
    g = g * 5 + 0xe6546b64;
    h ^= b3 + b1;
    h = rotate32(h, 19);
    h = h * 5 + 0xe6546b64;
    g ^= b4;
    g = __builtin_bswap32(g) * 5;
    h += b4 * 5;
    h = __builtin_bswap32(h);
    f += b0;
    // rotate the three lanes: (f, h, g) <- (g, f, h)
    const uint32_t t = f;
    f = g;
    g = h;
    h = t;
    s += 20;
  } while (--iters != 0);
  g = rotate32(g, 11) * c1;
  g = rotate32(g, 17) * c1;
  f = rotate32(f, 11) * c1;
  f = rotate32(f, 17) * c1;
  h = rotate32(h + g, 19);
  h = h * 5 + 0xe6546b64;
  h = rotate32(h, 17) * c1;
  h = rotate32(h + f, 19);
  h = h * 5 + 0xe6546b64;
  h = rotate32(h, 17) * c1;
  return h;
}

}  // namespace

std::pair<uint64_t, uint64_t> cityHash128(const std::string& text) {
  const char* s = text.data();
  const size_t len = text.size();
  if (len >= 16) return city_hash128_with_seed(s + 16, len - 16, uint128(fetch64(s), fetch64(s + 8) + k0));
  return city_hash128_with_seed(s, len, uint128(k0, k1));
}

uint32_t cityHash32(const std::string& text) { return city_hash32(text.data(), text.size()); }

uint64_t CityHash64(const char* data, size_t length) { return city_hash64(data, length); }

uint64_t CityHash64WithSeed(const char* data, size_t length, uint64_t seed) {
  return hash_len16(city_hash64(data, length) - k2, seed);
}

}  // namespace base
}  // namespace tavro
