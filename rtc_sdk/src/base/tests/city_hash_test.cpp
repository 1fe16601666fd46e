#include "rtc_sdk/src/base/city_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavro::base::cityHash128;
using tavro::base::cityHash32;
using tavro::base::CityHash64;
using tavro::base::CityHash64WithSeed;

// A second writing of the 64-bit hash's short path (up to 16 bytes) and of
// its seeding step, from the algorithm's definition: words are assembled
// byte by byte, so a fault in the library's loads, constants, rotations or
// branch limits shows as a mismatch.
namespace reference {
constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

uint64_t le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t rot(uint64_t v, int r) { return (v >> r) | (v << (64 - r)); }
uint64_t mix(uint64_t u, uint64_t v, uint64_t mul) {
  uint64_t a = (u ^ v) * mul;
  a ^= a >> 47;
  uint64_t b = (v ^ a) * mul;
  b ^= b >> 47;
  return b * mul;
}
uint64_t hash64Short(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const uint64_t n = text.size();
  const uint64_t mul = k2 + n * 2;
  if (n >= 8) {
    const uint64_t a = le(s, 8) + k2;
    const uint64_t b = le(s + n - 8, 8);
    return mix(rot(b, 37) * mul + a, (rot(a, 25) + b) * mul, mul);
  }
  if (n >= 4) return mix(n + (le(s, 4) << 3), le(s + n - 4, 4), mul);
  if (n > 0) {
    const uint64_t y = s[0] + (uint64_t{s[n >> 1]} << 8);
    const uint64_t z = n + (uint64_t{s[n - 1]} << 2);
    const uint64_t h = (y * k2) ^ (z * k0);
    return (h ^ (h >> 47)) * k2;
  }
  return k2;
}
// The seeded hash folds the unseeded one, less k2, with the seed.
uint64_t seeded(uint64_t unseeded, uint64_t seed) { return mix(unseeded - k2, seed, kMul); }
}  // namespace reference

TEST(CityHash, PublishedValuesOfTheThirtyTwoBitHash) {
  struct Row {
    std::string text;
    uint32_t hash;
  };
  const std::vector<Row> rows = {
      {"", 0xdc56d17a},
      {"abc", 0x2f635ec7},
      {"hello", 0x79969366},
      {"hello world", 0x19a7581a},
      {"0123456789abcdefghij", 0x22777550},
      {"The quick brown fox jumps over the lazy dog", 0xa339c810},
      {"\xe4\xbd\xa0", 0x4ce44b24},  // bytes above 0x7f are read signed in short keys
  };
  for (const Row& r : rows) EXPECT_EQ(cityHash32(r.text), r.hash) << r.text;
}

TEST(CityHash, PublishedValueOfTheHundredTwentyEightBitHash) {
  const auto h = cityHash128("hello");
  EXPECT_EQ(h.first, 0x6f72e4abb491a74aULL);
  EXPECT_EQ(h.second, 0x65148f580b45f347ULL);
}

TEST(CityHash, BothHashesAreStableAndStayInsideTheirInputAtEveryLength) {
  // Lengths through each branch of the hash: tiny, word, murmur and long.
  for (size_t len : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 64u, 127u, 143u, 144u, 200u, 300u}) {
    std::string text(len, 'a');
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + i % 26);
    // Exactly sized copies, so a read past the end trips the sanitiser.
    std::vector<char> exact(text.begin(), text.end());
    const auto h = cityHash128(std::string(exact.begin(), exact.end()));
    EXPECT_EQ(h, cityHash128(text)) << len;
    const uint32_t h32 = cityHash32(std::string(exact.begin(), exact.end()));
    EXPECT_EQ(h32, cityHash32(text)) << len;
    if (len > 0) {
      std::string other = text;
      other[len - 1] ^= 1;
      EXPECT_NE(h, cityHash128(other)) << len;
      EXPECT_NE(h32, cityHash32(other)) << len;
    }
  }
}

TEST(CityHash64, ShortTextsMatchASecondWritingOfTheDefinition) {
  // Every length of the short path, in ASCII and with bytes above 0x7f
  // (read unsigned here, unlike the 32-bit hash).
  for (unsigned char base : {0x61, 0xf0}) {
    std::string text;
    for (size_t len = 0; len <= 16; ++len) {
      EXPECT_EQ(CityHash64(text.data(), text.size()), reference::hash64Short(text)) << len << " " << int(base);
      text.push_back(static_cast<char>(base + len * 3));
    }
  }
}

TEST(CityHash64WithSeed, IsTheUnseededHashFoldedWithTheSeed) {
  // By the definition the empty text with seed 0 folds 0 with 0: exactly 0.
  EXPECT_EQ(CityHash64WithSeed("", 0, 0), 0u);
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 7 + 3));
  // Lengths through every branch: short, 17-32, 33-64 and the long loop.
  for (size_t len : {0u, 5u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 300u}) {
    const std::vector<char> exact(text.begin(), text.begin() + len);  // a read past the end trips ASan
    for (uint64_t seed : {0ULL, 17ULL, ~0ULL})
      EXPECT_EQ(CityHash64WithSeed(exact.data(), len, seed), reference::seeded(CityHash64(exact.data(), len), seed))
          << len << " " << seed;
  }
}

TEST(CityHash64WithSeed, ReportKeysStayAsStored) {
  // The report cache on disk is keyed by these values with seed 17; they
  // were taken from this implementation and guard it against drift.
  struct Row {
    size_t len;
    uint64_t hash;
  };
  const std::vector<Row> rows = {
      {0, 0x3edc8396bd56e8afULL},   {1, 0xbaaabebbc8f11bceULL},   {7, 0xbce7d360dcb59774ULL},
      {16, 0xaae7962b0f539462ULL},  {17, 0x9d81fdea2e0558e6ULL},  {32, 0x7678a3ab6ae32a5aULL},
      {33, 0x3bf7d4c4d1a73900ULL},  {64, 0x6a227bec1025b806ULL},  {65, 0x3d690aa85ee6d9f0ULL},
      {100, 0x108946f0e0ee640fULL}, {128, 0x7c70a4f6ce53d7feULL}, {256, 0xc5d7cbf76e515f25ULL},
  };
  std::string text;
  for (int i = 0; i < 256; ++i) text.push_back(static_cast<char>(i * 7 + 3));
  for (const Row& r : rows) EXPECT_EQ(CityHash64WithSeed(text.data(), r.len, 17), r.hash) << r.len;
}

}  // namespace
