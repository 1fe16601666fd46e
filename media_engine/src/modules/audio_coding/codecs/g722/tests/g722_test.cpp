#include "modules/audio_coding/codecs/g722/g722_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media_engine/speech_fixture.h"

namespace {

using tavro::me_test::FindDelay;
using tavro::me_test::GenerateSpeech;
using tavro::me_test::LevelDbfs;
using tavro::me_test::SegmentalSnr;

constexpr int kFrame = 320;  // 20 ms at 16 kHz

class G722Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TavroRtcG722_CreateEncoder(&enc_), 0);
    ASSERT_EQ(TavroRtcG722_CreateDecoder(&dec_), 0);
    ASSERT_EQ(TavroRtcG722_EncoderInit(enc_), 0);
    ASSERT_EQ(TavroRtcG722_DecoderInit(dec_), 0);
  }
  void TearDown() override {
    TavroRtcG722_FreeEncoder(enc_);
    TavroRtcG722_FreeDecoder(dec_);
  }

  std::vector<uint8_t> encodeAll(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out;
    int16_t bytes[kFrame / 4];
    for (size_t i = 0; i + kFrame <= pcm.size(); i += kFrame) {
      const int16_t n = TavroRtcG722_Encode(enc_, pcm.data() + i, kFrame, bytes);
      EXPECT_EQ(n, kFrame / 2);
      if (n <= 0) break;
      const auto* b = reinterpret_cast<const uint8_t*>(bytes);
      out.insert(out.end(), b, b + n);
    }
    return out;
  }

  std::vector<int16_t> decodeAll(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out;
    int16_t pcm[kFrame];
    int16_t words[kFrame / 4];
    for (size_t i = 0; i + kFrame / 2 <= bytes.size(); i += kFrame / 2) {
      std::memcpy(words, bytes.data() + i, kFrame / 2);
      int16_t type = 0;
      const int16_t n = TavroRtcG722_Decode(dec_, words, kFrame / 2, pcm, &type);
      EXPECT_EQ(n, kFrame);
      EXPECT_EQ(type, 1);
      if (n <= 0) break;
      out.insert(out.end(), pcm, pcm + n);
    }
    return out;
  }

  TavroRtcG722EncInst* enc_ = nullptr;
  TavroRtcG722DecInst* dec_ = nullptr;
};

TEST_F(G722Test, TwentyMillisecondsGiveHalfAsManyBytesAndBack) {
  std::vector<int16_t> pcm(kFrame);
  for (int i = 0; i < kFrame; ++i) pcm[i] = static_cast<int16_t>(3000 * std::sin(i * 0.3));
  int16_t bytes[kFrame / 4];
  ASSERT_EQ(TavroRtcG722_Encode(enc_, pcm.data(), kFrame, bytes), 160);
  int16_t out[kFrame];
  int16_t type = 0;
  ASSERT_EQ(TavroRtcG722_Decode(dec_, bytes, 160, out, &type), 320);
  EXPECT_EQ(type, 1);
}

TEST_F(G722Test, SpeechKeepsItsWaveform) {
  const std::vector<int16_t> speech = GenerateSpeech(16000);
  ASSERT_GT(speech.size(), 16000u) << "espeak-ng and sox are needed (scripts/install-deps)";
  const std::vector<int16_t> decoded = decodeAll(encodeAll(speech));
  const int delay = FindDelay(speech, decoded, 100);
  const double snr = SegmentalSnr(speech, decoded, delay, kFrame);
  RecordProperty("segmental_snr_db", std::to_string(snr));
  EXPECT_GE(snr, 20.0) << "delay " << delay;
}

TEST_F(G722Test, ToneKeepsItsLevel) {
  // 1 kHz at -6 dBFS for one second.
  std::vector<int16_t> tone(16000);
  const double amp = 32768.0 * std::pow(10.0, -6.0 / 20.0);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * 1000.0 * i / 16000.0)));
  }
  const std::vector<int16_t> decoded = decodeAll(encodeAll(tone));
  ASSERT_EQ(decoded.size(), tone.size());
  // Past the codec's start-up.
  const double in = LevelDbfs(tone, 1600, tone.size());
  const double out = LevelDbfs(decoded, 1600, decoded.size());
  RecordProperty("level_change_db", std::to_string(out - in));
  EXPECT_NEAR(out, in, 0.5);
}

TEST_F(G722Test, InitStartsAfresh) {
  std::vector<int16_t> pcm(4 * kFrame);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05) + 2000 * std::sin(i * 1.3));
  }
  const std::vector<uint8_t> first = encodeAll(pcm);
  ASSERT_EQ(TavroRtcG722_EncoderInit(enc_), 0);
  EXPECT_EQ(encodeAll(pcm), first);
  // Without the init the coder's state carries on and the bytes differ.
  EXPECT_NE(encodeAll(pcm), first);

  const std::vector<int16_t> decoded = decodeAll(first);
  ASSERT_EQ(TavroRtcG722_DecoderInit(dec_), 0);
  EXPECT_EQ(decodeAll(first), decoded);
}

TEST_F(G722Test, BadCallsFail) {
  int16_t pcm[kFrame] = {};
  int16_t bytes[kFrame] = {};
  int16_t type = 0;
  EXPECT_EQ(TavroRtcG722_Encode(enc_, pcm, 3, bytes), -1);  // odd count
  EXPECT_EQ(TavroRtcG722_Encode(enc_, pcm, -2, bytes), -1);
  EXPECT_EQ(TavroRtcG722_Decode(dec_, bytes, -1, pcm, &type), -1);
  EXPECT_EQ(TavroRtcG722_Decode(dec_, bytes, 0, pcm, &type), 0);

  // Before its init an instance has no codec state.
  TavroRtcG722EncInst* fresh = nullptr;
  ASSERT_EQ(TavroRtcG722_CreateEncoder(&fresh), 0);
  EXPECT_EQ(TavroRtcG722_Encode(fresh, pcm, kFrame, bytes), -1);
  TavroRtcG722_FreeEncoder(fresh);
  EXPECT_EQ(TavroRtcG722_CreateEncoder(nullptr), -1);
}

TEST(G722, VersionNeedsSevenBytes) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(TavroRtcG722_Version(buf, 6), -1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(TavroRtcG722_Version(buf, 7), 0);
  EXPECT_STREQ(buf, "2.0.0\n");
}

}  // namespace
