#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "acm_codec_database.h"
#include "acm_generic_codec.h"
#include "audio_decoder_impl.h"
#include "media_engine/audio_generators.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace acm2 {
namespace {

using tavro::me_test::Tone;
using tavro::me_test::ToS16;

struct Wrapper {
  std::unique_ptr<ACMGenericCodec> codec;
  TavroRtcACMCodecParams params;
};

Wrapper Make(int id, int pacsize, bool dtx = false, bool vad = false) {
  Wrapper w;
  memset(&w.params, 0, sizeof w.params);
  ACMCodecDB::EntryAt(id, &w.params.codec);
  w.params.codec.pacsize = pacsize;
  w.params.dtx_on = dtx;
  w.params.vad_on = vad;
  w.params.vad_mode = VADNormal;
  w.codec = ACMCodecDB::CreateCodecInstance(w.params.codec, nullptr);
  return w;
}

TEST(ACMGenericCodecTest, OverflowDropsTheOldestAudio) {
  Wrapper w = Make(ACMCodecDB::kL16_16kHz, 160);
  ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
  std::vector<int16_t> block(160, 1);
  for (uint32_t i = 0; i < 48; ++i) {
    ASSERT_EQ(0, w.codec->Add10MsData(i * 160, block.data(), 160, 1));
  }
  EXPECT_EQ(7680, w.codec->buffered_samples());
  EXPECT_EQ(-160, w.codec->Add10MsData(48 * 160, block.data(), 160, 1));
  EXPECT_EQ(160u, w.codec->NoMissedSamples());
  EXPECT_EQ(48, w.codec->buffered_timestamps());
  EXPECT_EQ(160u, w.codec->EarliestTimestamp());  // one timestamp dropped from the front
  // A block of the wrong length is refused.
  EXPECT_EQ(-1, w.codec->Add10MsData(1, block.data(), 80, 1));
}

TEST(ACMGenericCodecTest, SameTimestampOverwritesTheLastBlock) {
  Wrapper w = Make(ACMCodecDB::kL16_8kHz, 160);
  ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
  std::vector<int16_t> a(80, 1), b(80, 2);
  ASSERT_EQ(0, w.codec->Add10MsData(500, a.data(), 80, 1));
  ASSERT_EQ(0, w.codec->Add10MsData(500, b.data(), 80, 1));
  EXPECT_EQ(80, w.codec->buffered_samples());
  EXPECT_EQ(1, w.codec->buffered_timestamps());
}

TEST(ACMGenericCodecTest, L16RoundTripIsBitExact) {
  Wrapper w = Make(ACMCodecDB::kL16_16kHz, 320);
  ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
  const std::vector<int16_t> tone = ToS16(Tone(700, 16000, 640, 0.9));
  std::vector<uint8_t> bitstream(kMaxBitstreamBytes);
  int16_t len = 0;
  uint32_t ts = 0;
  TavroRtcACMEncodingType type;
  ASSERT_EQ(0, w.codec->Add10MsData(16000, &tone[0], 160, 1));
  EXPECT_FALSE(w.codec->FrameReady());
  EXPECT_EQ(0, w.codec->Encode(bitstream.data(), &len, &ts, &type));  // nothing ready
  EXPECT_EQ(kNotEncoded, type);
  ASSERT_EQ(0, w.codec->Add10MsData(16160, &tone[160], 160, 1));
  ASSERT_EQ(640, w.codec->Encode(bitstream.data(), &len, &ts, &type));
  EXPECT_EQ(kActiveNormalEncoded, type);
  EXPECT_EQ(16000u, ts);
  EXPECT_EQ(0, w.codec->buffered_samples());
  AudioDecoderPcm16B decoder(kDecoderPCM16Bwb);
  std::vector<int16_t> out(AudioDecoder::kMaxDecodedSamples);
  AudioDecoder::SpeechType speech;
  ASSERT_EQ(320, decoder.Decode(bitstream.data(), 640, out.data(), &speech));
  EXPECT_EQ(std::vector<int16_t>(tone.begin(), tone.begin() + 320),
            std::vector<int16_t>(out.begin(), out.begin() + 320));

  EXPECT_EQ(0, w.codec->SetBitRate(256000));
  EXPECT_EQ(-1, w.codec->SetBitRate(64000));
  TavroRtcACMCodecParams read;
  EXPECT_EQ(0, w.codec->EncoderParams(&read));
  EXPECT_EQ(320, read.codec.pacsize);
}

TEST(ACMGenericCodecTest, InitialisationErrors) {
  tavro::me_test::ScopedTraceCapture capture;
  Wrapper w = Make(ACMCodecDB::kL16_8kHz, 80);
  TavroRtcACMCodecParams read;
  EXPECT_EQ(-1, w.codec->EncoderParams(&read));
  EXPECT_EQ(-1, read.codec.payload_type);
  Wrapper other = Make(ACMCodecDB::kG722, 320);
  EXPECT_EQ(-1, w.codec->InitEncoder(&other.params, false));
  uint8_t bitstream[16];
  int16_t len = 5;
  uint32_t ts = 5;
  TavroRtcACMEncodingType type;
  EXPECT_EQ(0, w.codec->Encode(bitstream, &len, &ts, &type));
  EXPECT_EQ(0, len);
  std::vector<int16_t> block(80);
  EXPECT_EQ(-1, w.codec->Add10MsData(0, block.data(), 80, 1));  // before initialisation
  bool saw = false;
  for (const auto& r : capture.Flush()) {
    if (r.text.find("InitEncoderSafe: current codec is not the same") != std::string::npos) {
      saw = true;
    }
  }
  EXPECT_TRUE(saw);
}

// Feeds `frames` frames of a signal (timestamps from `ts0`) and returns the
// encoding types.
std::vector<TavroRtcACMEncodingType> FeedFrames(ACMGenericCodec* codec,
                                                const std::vector<int16_t>& s, int rate, int frame,
                                                uint32_t ts0, int* sid_bytes) {
  std::vector<TavroRtcACMEncodingType> types;
  std::vector<uint8_t> bitstream(kMaxBitstreamBytes);
  const int block = rate / 100;
  uint32_t ts = ts0;
  for (size_t pos = 0; pos + static_cast<size_t>(block) <= s.size();
       pos += static_cast<size_t>(block)) {
    codec->Add10MsData(ts, &s[pos], static_cast<uint16_t>(block), 1);
    ts += static_cast<uint32_t>(block);
    if (!codec->FrameReady()) continue;
    int16_t len = 0;
    uint32_t out_ts = 0;
    TavroRtcACMEncodingType type;
    EXPECT_GE(codec->Encode(bitstream.data(), &len, &out_ts, &type), 0);
    if (type >= kDtxNb && sid_bytes) *sid_bytes += len;
    types.push_back(type);
  }
  (void)frame;
  return types;
}

TEST(ACMGenericCodecTest, GenericDtxSendsComfortNoiseInSilence) {
  Wrapper w = Make(ACMCodecDB::kL16_16kHz, 320, /*dtx=*/true, /*vad=*/false);
  ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
  EXPECT_TRUE(w.params.vad_on);  // forced on for generic DTX
  EXPECT_TRUE(w.codec->dtx_enabled());
  const std::vector<int16_t> silence(16000, 0);
  int sid = 0;
  auto types = FeedFrames(w.codec.get(), silence, 16000, 320, 16000, &sid);
  ASSERT_FALSE(types.empty());
  for (auto t : types) EXPECT_EQ(kDtxWb, t);
  EXPECT_GT(sid, 0);
  // The first second of a stream that starts at 0 is encoded normally.
  Wrapper early = Make(ACMCodecDB::kL16_16kHz, 320, true, false);
  ASSERT_EQ(0, early.codec->InitEncoder(&early.params, false));
  types = FeedFrames(early.codec.get(), std::vector<int16_t>(3200, 0), 16000, 320, 0, nullptr);
  for (auto t : types) EXPECT_NE(kDtxWb, t);
  // Speech is encoded.
  Wrapper talk = Make(ACMCodecDB::kL16_16kHz, 320, true, false);
  ASSERT_EQ(0, talk.codec->InitEncoder(&talk.params, false));
  const std::vector<int16_t> vowel = tavro::me_test::Vowel(140, 16000, 16000, 0.5);
  types = FeedFrames(talk.codec.get(), vowel, 16000, 320, 16000, nullptr);
  int active = 0;
  for (auto t : types) active += t == kActiveNormalEncoded;
  EXPECT_GT(active, static_cast<int>(types.size()) / 2);
}

TEST(ACMGenericCodecTest, LongFramesAreAnalysedInTwoBlocks) {
  // G.722 at 60 ms: 30 + 30 ms; both blocks labelled.
  Wrapper w = Make(ACMCodecDB::kG722, 960, false, true);
  ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
  ASSERT_TRUE(w.codec->vad_enabled());
  const std::vector<int16_t> vowel = tavro::me_test::Vowel(140, 16000, 9600, 0.5);
  FeedFrames(w.codec.get(), vowel, 16000, 960, 32000, nullptr);
  EXPECT_EQ(1, w.codec->vad_label(0));
  EXPECT_EQ(1, w.codec->vad_label(1));
}

TEST(ACMGenericCodecTest, ComfortNoiseOnlyWhenTheFirstBlockIsSilent) {
  // 40 ms frames at 8 kHz: two 20 ms blocks.
  const std::vector<int16_t> vowel = tavro::me_test::Vowel(140, 8000, 160, 0.5);
  const std::vector<int16_t> silence(160, 0);
  struct Case {
    bool loud_first;
    bool comfort_noise;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    Wrapper w = Make(ACMCodecDB::kL16_8kHz, 320, true, false);
    ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
    std::vector<int16_t> frame = c.loud_first ? vowel : silence;
    const std::vector<int16_t>& second = c.loud_first ? silence : vowel;
    frame.insert(frame.end(), second.begin(), second.end());
    std::vector<int16_t> signal;
    for (int i = 0; i < 10; ++i) signal.insert(signal.end(), frame.begin(), frame.end());
    const auto types = FeedFrames(w.codec.get(), signal, 8000, 320, 8000, nullptr);
    ASSERT_FALSE(types.empty());
    int dtx = 0;
    for (auto t : types) dtx += t == kDtxNb;
    EXPECT_EQ(c.comfort_noise, dtx > 0) << c.loud_first;
  }
}

TEST(ACMGenericCodecTest, StereoCodecsNeverRunVadOrDtx) {
  Wrapper w = Make(ACMCodecDB::kG722_2ch, 320, true, true);
  ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
  EXPECT_FALSE(w.params.dtx_on);
  EXPECT_FALSE(w.params.vad_on);
  EXPECT_FALSE(w.codec->vad_enabled());
  bool dtx = true, vad = true;
  ACMVADMode mode = VADAggr;
  EXPECT_EQ(0, w.codec->SetVAD(&dtx, &vad, &mode));
  EXPECT_FALSE(dtx);
  EXPECT_FALSE(vad);
}

TEST(ACMGenericCodecTest, VadModeRangeAndReset) {
  Wrapper w = Make(ACMCodecDB::kL16_8kHz, 160, false, true);
  ASSERT_EQ(0, w.codec->InitEncoder(&w.params, false));
  bool dtx = false, vad = true;
  ACMVADMode bad = static_cast<ACMVADMode>(7);
  EXPECT_EQ(-1, w.codec->SetVAD(&dtx, &vad, &bad));
  std::vector<int16_t> block(80, 3);
  w.codec->Add10MsData(10, block.data(), 80, 1);
  EXPECT_EQ(0, w.codec->ResetEncoder());
  EXPECT_EQ(0, w.codec->buffered_samples());
  w.codec->DestructEncoder();
  EXPECT_FALSE(w.codec->EncoderInitialized());
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
