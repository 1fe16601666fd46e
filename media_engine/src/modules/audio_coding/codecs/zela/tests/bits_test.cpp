#include "modules/audio_coding/codecs/zela/bits.h"

#include <gtest/gtest.h>

#include "media_engine/recording_trace_sink.h"

namespace TavroRTC {
namespace {

TEST(ZelaBits, HighBandFieldsPackMostSignificantBitFirstAndReadBack) {
  const struct {
    uint32_t value;
    int count;
  } fields[] = {{0xA, 4}, {0xC3, 8}, {0x11, 5}, {0x00, 5}, {0x1F, 5}, {0x05, 5}};
  ZELA_Bits packer;
  ZELA_bits_init(&packer);
  for (const auto& f : fields) ZELA_bits_pack(&packer, f.value, f.count);
  uint8_t out[8] = {};
  ASSERT_EQ(4, ZELA_bits_write(&packer, out, sizeof out));
  // 1010 | 11000011 | 10001 | 00000 | 11111 | 00101
  const uint8_t expected[4] = {0xAC, 0x38, 0x83, 0xE5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], out[i]) << i;

  ZELA_Bits reader;
  ZELA_bits_init(&reader);
  ZELA_bits_read_from(&reader, out, 4);
  for (const auto& f : fields) EXPECT_EQ(f.value, ZELA_bits_unpack_unsigned(&reader, f.count));
  EXPECT_EQ(0, reader.overflow);
  ZELA_bits_destroy(&packer);
  ZELA_bits_destroy(&reader);
}

TEST(ZelaBits, ReadPastTheBitCountSetsOverflowAndReturnsZeroFromThenOn) {
  const uint8_t data[2] = {0xFF, 0xFF};
  ZELA_Bits reader;
  ZELA_bits_init(&reader);
  ZELA_bits_read_from(&reader, data, 2);
  EXPECT_EQ(0x3FFu, ZELA_bits_unpack_unsigned(&reader, 10));
  EXPECT_EQ(0u, ZELA_bits_unpack_unsigned(&reader, 7));  // only 6 left
  EXPECT_EQ(1, reader.overflow);
  EXPECT_EQ(0u, ZELA_bits_unpack_unsigned(&reader, 1));  // would fit, still 0
  ZELA_bits_destroy(&reader);
}

TEST(ZelaBits, TerminatorAddsZeroThenOnes) {
  const struct {
    int used;
    uint8_t last;
  } cases[] = {{1, 0x80 | 0x3F}, {3, 0xE0 | 0x0F}, {7, 0xFE}};
  for (const auto& c : cases) {
    ZELA_Bits packer;
    ZELA_bits_init(&packer);
    ZELA_bits_pack(&packer, 0xFF, c.used);
    ZELA_bits_insert_terminator(&packer);
    EXPECT_EQ(0, packer.bitPtr) << c.used;
    EXPECT_EQ(8, packer.nbBits) << c.used;
    EXPECT_EQ(c.last, packer.chars[0]) << c.used;
    ZELA_bits_destroy(&packer);
  }
  ZELA_Bits aligned;
  ZELA_bits_init(&aligned);
  ZELA_bits_pack(&aligned, 0x5A, 8);
  ZELA_bits_insert_terminator(&aligned);
  EXPECT_EQ(8, aligned.nbBits);  // a whole byte gets nothing
  ZELA_bits_destroy(&aligned);
}

TEST(ZelaBits, WriteCompletesTheLastByteYetPackingGoesOn) {
  ZELA_Bits packer;
  ZELA_bits_init(&packer);
  ZELA_bits_pack(&packer, 0x5, 3);
  uint8_t out[2] = {};
  ASSERT_EQ(1, ZELA_bits_write(&packer, out, 2));
  EXPECT_EQ(0xAF, out[0]);  // 101, then 0, then 1111
  EXPECT_EQ(3, packer.nbBits);
  ZELA_bits_pack(&packer, 0x0, 5);
  ASSERT_EQ(1, ZELA_bits_write(&packer, out, 2));
  EXPECT_EQ(0xA0, out[0]);
  EXPECT_EQ(0, ZELA_bits_write(&packer, out, 0));
  ZELA_bits_destroy(&packer);
}

TEST(ZelaBits, GrowthPastTheInitialSizeKeepsTheDataAndTracesTheNotice) {
  tavro::me_test::ScopedTraceCapture capture;
  ZELA_Bits packer;
  ZELA_bits_init(&packer);
  const int bytes = kZelaBitsInitialSize + 10;
  for (int i = 0; i < bytes; ++i) ZELA_bits_pack(&packer, static_cast<uint32_t>(i * 7), 8);
  EXPECT_GT(packer.buf_size, kZelaBitsInitialSize);
  for (int i = 0; i < bytes; ++i) ASSERT_EQ(static_cast<uint8_t>(i * 7), packer.chars[i]) << i;
  capture.Flush();
  ASSERT_FALSE(capture.sink().Matching("notification: Buffer too small to pack bits").empty());
  EXPECT_TRUE(capture.sink().Matching("warning:").empty());
  ZELA_bits_destroy(&packer);
}

TEST(ZelaBits, CallerBufferIsNeverGrownAndTracesTheWarning) {
  tavro::me_test::ScopedTraceCapture capture;
  uint8_t buffer[2] = {};
  ZELA_Bits packer;
  ZELA_bits_init_buffer(&packer, buffer, 2);
  ZELA_bits_pack(&packer, 0xAB, 8);
  ZELA_bits_pack(&packer, 0xCD, 8);  // would reach the end: refused
  EXPECT_EQ(8, packer.nbBits);
  EXPECT_EQ(0xAB, buffer[0]);
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("notification: Buffer too small to pack bits").empty());
  EXPECT_FALSE(capture.sink().Matching("warning: Do not own input buffer: not packing").empty());
}

}  // namespace
}  // namespace TavroRTC
