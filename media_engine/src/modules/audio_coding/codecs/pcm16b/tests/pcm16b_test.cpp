#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Pcm16b, SamplesBecomeBigEndianBytes) {
  const int16_t in[3] = {0x1234, -2, 0x00FF};
  uint8_t out[6] = {};
  ASSERT_EQ(TavroRtcPcm16b_Encode(in, 3, out), 6);
  const uint8_t expected[6] = {0x12, 0x34, 0xFF, 0xFE, 0x00, 0xFF};
  EXPECT_EQ(std::memcmp(out, expected, 6), 0);

  // The word form writes the same bytes in memory.
  int16_t words[3] = {};
  ASSERT_EQ(TavroRtcPcm16b_EncodeW16(in, 3, words), 6);
  EXPECT_EQ(std::memcmp(words, expected, 6), 0);
}

TEST(Pcm16b, DecodeIgnoresAnOddFinalByte) {
  const uint8_t in[5] = {0x12, 0x34, 0x80, 0x00, 0x77};
  int16_t out[3] = {0, 0, 0x5555};
  ASSERT_EQ(TavroRtcPcm16b_Decode(in, 5, out), 2);
  EXPECT_EQ(out[0], 0x1234);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 0x5555);  // untouched

  int16_t type = 0;
  int16_t words[3];
  std::memcpy(words, in, 5);
  int16_t out2[3] = {0, 0, 0x5555};
  ASSERT_EQ(TavroRtcPcm16b_DecodeW16(nullptr, words, 5, out2, &type), 2);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(out2[0], 0x1234);
  EXPECT_EQ(out2[2], 0x5555);
}

TEST(Pcm16b, EveryValueRoundTrips) {
  static int16_t all[65536];
  static uint8_t bytes[2 * 8192];
  for (int v = -32768; v <= 32767; ++v) all[v + 32768] = static_cast<int16_t>(v);
  for (int start = 0; start < 65536; start += 8192) {
    ASSERT_EQ(TavroRtcPcm16b_Encode(all + start, 8192, bytes), 16384);
    int16_t back[8192];
    ASSERT_EQ(TavroRtcPcm16b_Decode(bytes, 16384, back), 8192);
    ASSERT_EQ(std::memcmp(back, all + start, sizeof back), 0);
  }
}

}  // namespace
