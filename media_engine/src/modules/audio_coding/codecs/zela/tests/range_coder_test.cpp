#include "modules/audio_coding/codecs/zela/range_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace TavroRTC {
namespace {

const uint16_t kHalves[] = {0, 32768, 65535};

TEST(ZelaRangeCoder, OneSymbolWrapsUpIntoOneByteThatDecodesBack) {
  ZELA_range_coder_state enc;
  ZELA_range_enc_init(&enc);
  ZELA_range_encoder(&enc, 1, kHalves);
  int32_t nBytes = 0;
  ZELA_range_coder_get_length(&enc, &nBytes);
  ZELA_range_enc_wrap_up(&enc);
  ASSERT_EQ(0, enc.error);
  ASSERT_EQ(1, nBytes);
  ASSERT_EQ(1, enc.bufferIx);

  ZELA_range_coder_state dec;
  ZELA_range_dec_init(&dec, enc.buffer, nBytes);
  int value = -1;
  ZELA_range_decoder(&value, &dec, kHalves, 1);
  EXPECT_EQ(1, value);
  ZELA_range_coder_check_after_decoding(&dec);
  EXPECT_EQ(0, dec.error);
}

// A random CDF of 2..16 symbols, strictly rising from 0 to 65535.
std::vector<uint16_t> RandomCdf(std::mt19937& rng) {
  const int symbols = std::uniform_int_distribution<int>(2, 16)(rng);
  std::vector<int> cuts;
  std::uniform_int_distribution<int> cut(1, 65534);
  while (static_cast<int>(cuts.size()) < symbols - 1) {
    const int c = cut(rng);
    if (std::find(cuts.begin(), cuts.end(), c) == cuts.end()) cuts.push_back(c);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<uint16_t> cdf{0};
  for (int c : cuts) cdf.push_back(static_cast<uint16_t>(c));
  cdf.push_back(65535);
  return cdf;
}

TEST(ZelaRangeCoder, RandomSequencesRoundTripAndPassTheEndCheck) {
  std::mt19937 rng(20261217);
  for (int trial = 0; trial < 10000; ++trial) {
    const int n = std::uniform_int_distribution<int>(1, 24)(rng);
    std::vector<std::vector<uint16_t>> tables;
    std::vector<const uint16_t*> cdfs;
    std::vector<int> values, starts;
    for (int k = 0; k < n; ++k) tables.push_back(RandomCdf(rng));
    for (const auto& t : tables) {
      const int symbols = static_cast<int>(t.size()) - 1;
      cdfs.push_back(t.data());
      values.push_back(std::uniform_int_distribution<int>(0, symbols - 1)(rng));
      starts.push_back(std::uniform_int_distribution<int>(0, symbols - 1)(rng));
    }
    ZELA_range_coder_state enc;
    ZELA_range_enc_init(&enc);
    ZELA_range_encoder_multi(&enc, values.data(), cdfs.data(), n);
    int32_t nBytes = 0;
    ZELA_range_coder_get_length(&enc, &nBytes);
    ZELA_range_enc_wrap_up(&enc);
    ASSERT_EQ(nBytes, enc.bufferIx) << "trial " << trial;
    ASSERT_EQ(0, enc.error) << "trial " << trial;

    ZELA_range_coder_state dec;
    ZELA_range_dec_init(&dec, enc.buffer, nBytes);
    std::vector<int> decoded(n, -1);
    ZELA_range_decoder_multi(decoded.data(), &dec, cdfs.data(), starts.data(), n);
    ASSERT_EQ(values, decoded) << "trial " << trial;
    ZELA_range_coder_check_after_decoding(&dec);
    ASSERT_EQ(0, dec.error) << "trial " << trial;
  }
}

TEST(ZelaRangeCoder, CarryRunsBackThroughFfBytes) {
  ZELA_range_coder_state enc;
  ZELA_range_enc_init(&enc);
  const uint8_t written[] = {0x12, 0xFF, 0xFF};
  std::memcpy(enc.buffer, written, sizeof written);
  enc.bufferIx = 3;
  enc.base_Q32 = 0xFFFF0000u;  // the interval's low end plus 0xFFFF x 32768 wraps
  ZELA_range_encoder(&enc, 1, kHalves);
  ASSERT_EQ(0, enc.error);
  EXPECT_EQ(0x13, enc.buffer[0]);
  EXPECT_EQ(0x00, enc.buffer[1]);
  EXPECT_EQ(0x00, enc.buffer[2]);
  EXPECT_EQ(0x7FFE8000u, enc.base_Q32);
}

TEST(ZelaRangeCoder, WritingPastTheBufferSetsMinusOneAndKeepsTheLastGoodState) {
  struct Case {
    const char* name;
    uint16_t cdf[3];
    int bytes_per_symbol;
  };
  const Case cases[] = {
      {"one byte per symbol", {0, 256, 65535}, 1},
      {"two bytes per symbol", {0, 1, 65535}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZELA_range_coder_state enc;
    ZELA_range_enc_init(&enc);
    ZELA_range_coder_state good = enc;
    int symbols = 0;
    while (enc.error == 0 && symbols < 2000) {
      good = enc;
      ZELA_range_encoder(&enc, 0, c.cdf);
      ++symbols;
    }
    ASSERT_EQ(kZelaRangeWriteBeyondBuffer, enc.error);
    EXPECT_EQ(kZelaRangeBufferSize / c.bytes_per_symbol + 1, symbols);
    EXPECT_EQ(good.bufferIx, enc.bufferIx);
    EXPECT_EQ(good.base_Q32, enc.base_Q32);
    EXPECT_EQ(good.range_Q16, enc.range_Q16);
    // Once set, the error makes further symbols do nothing.
    ZELA_range_encoder(&enc, 1, kHalves);
    EXPECT_EQ(good.base_Q32, enc.base_Q32);
    EXPECT_EQ(kZelaRangeWriteBeyondBuffer, enc.error);
  }
}

TEST(ZelaRangeCoder, DecoderStartedAboveTheValueWalksDown) {
  const uint16_t cdf[] = {0, 16000, 30000, 50000, 65535};
  ZELA_range_coder_state enc;
  ZELA_range_enc_init(&enc);
  ZELA_range_encoder(&enc, 0, cdf);
  ZELA_range_encoder(&enc, 2, cdf);
  int32_t nBytes = 0;
  ZELA_range_coder_get_length(&enc, &nBytes);
  ZELA_range_enc_wrap_up(&enc);

  ZELA_range_coder_state dec;
  ZELA_range_dec_init(&dec, enc.buffer, nBytes);
  int first = -1, second = -1;
  ZELA_range_decoder(&first, &dec, cdf, 3);
  ZELA_range_decoder(&second, &dec, cdf, 3);
  EXPECT_EQ(0, first);
  EXPECT_EQ(2, second);
  ZELA_range_coder_check_after_decoding(&dec);
  EXPECT_EQ(0, dec.error);
}

TEST(ZelaRangeCoder, WalkingDownToEntryZeroUnmatchedGivesMinusTwoAndValueZero) {
  const uint16_t not_from_zero[] = {1000, 2000, 65535};
  const uint8_t zeros[4] = {0, 0, 0, 0};
  ZELA_range_coder_state dec;
  ZELA_range_dec_init(&dec, zeros, 4);
  const ZELA_range_coder_state before = dec;
  int value = 7;
  ZELA_range_decoder(&value, &dec, not_from_zero, 1);
  EXPECT_EQ(kZelaRangeCdfOutOfRange, dec.error);
  EXPECT_EQ(0, value);
  EXPECT_EQ(before.base_Q32, dec.base_Q32);
  // The error sticks: a valid table now decodes 0 too.
  value = 7;
  ZELA_range_decoder(&value, &dec, kHalves, 1);
  EXPECT_EQ(0, value);
}

TEST(ZelaRangeCoder, PassingTheLastEntryGivesMinusTwo) {
  const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // above 0xFFFF x 65535
  ZELA_range_coder_state dec;
  ZELA_range_dec_init(&dec, ones, 4);
  int value = 7;
  ZELA_range_decoder(&value, &dec, kHalves, 0);
  EXPECT_EQ(kZelaRangeCdfOutOfRange, dec.error);
  EXPECT_EQ(0, value);
}

TEST(ZelaRangeCoder, ShortPayloadReadsZerosBeyondItsEnd) {
  const uint8_t two[] = {0xAB, 0xCD};
  const uint8_t padded[16] = {0xAB, 0xCD};
  ZELA_range_coder_state a, b;
  ZELA_range_dec_init(&a, two, 2);
  ZELA_range_dec_init(&b, padded, 16);
  EXPECT_EQ(0xABCD0000u, a.base_Q32);
  // Small probabilities force byte reads well past the two payload bytes.
  const uint16_t cdf[] = {0, 3, 7, 65535};
  for (int k = 0; k < 8; ++k) {
    int va = -1, vb = -1;
    ZELA_range_decoder(&va, &a, cdf, 1);
    ZELA_range_decoder(&vb, &b, cdf, 1);
    ASSERT_EQ(vb, va) << "symbol " << k;
    ASSERT_EQ(b.base_Q32, a.base_Q32) << "symbol " << k;
    ASSERT_EQ(b.error, a.error);
  }
  EXPECT_LE(a.bufferIx, a.bufferLength);
}

TEST(ZelaRangeCoder, PayloadOutsideZeroTo1024AtInitGivesMinusEight) {
  static uint8_t big[kZelaRangeBufferSize + 1];
  for (int32_t length : {kZelaRangeBufferSize + 1, -1}) {
    ZELA_range_coder_state dec;
    ZELA_range_enc_init(&dec);
    dec.buffer[0] = 0x5A;
    ZELA_range_dec_init(&dec, big, length);
    EXPECT_EQ(kZelaRangeDecoderPayloadTooLong, dec.error);
    EXPECT_EQ(kZelaRangeBufferSize, dec.bufferLength);  // nothing else changed
    EXPECT_EQ(0x5A, dec.buffer[0]);
  }
  ZELA_range_coder_state dec;
  ZELA_range_dec_init(&dec, big, kZelaRangeBufferSize);
  EXPECT_EQ(0, dec.error);
}

TEST(ZelaRangeCoder, EndCheckRefusesAClearedPaddingBit) {
  ZELA_range_coder_state enc;
  ZELA_range_enc_init(&enc);
  ZELA_range_encoder(&enc, 1, kHalves);
  ZELA_range_enc_wrap_up(&enc);
  uint8_t byte = static_cast<uint8_t>(enc.buffer[0] & ~0x01);
  ZELA_range_coder_state dec;
  ZELA_range_dec_init(&dec, &byte, 1);
  int value = -1;
  ZELA_range_decoder(&value, &dec, kHalves, 1);
  ZELA_range_coder_check_after_decoding(&dec);
  EXPECT_EQ(kZelaRangeDecoderCheckFailed, dec.error);
}

}  // namespace
}  // namespace TavroRTC
