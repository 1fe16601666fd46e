#include "rtc_sdk/src/base/city_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavro::base::cityHash128;
using tavro::base::cityHash32;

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

}  // namespace
