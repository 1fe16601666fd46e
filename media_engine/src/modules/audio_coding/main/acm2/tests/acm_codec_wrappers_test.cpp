#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "acm_aaclc.h"
#include "acm_codec_database.h"
#include "acm_generic_codec.h"
#include "acm_opus.h"
#include "aac/aac_decoder.h"
#include "audio_decoder_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/audio_generators.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace acm2 {
namespace {

using tavro::me_test::EstimateFrequency;
using tavro::me_test::RmsS16;
using tavro::me_test::Tone;
using tavro::me_test::ToS16;

class WrapperTest : public ::testing::Test {
 protected:
  WrapperTest() { context_ = {&parameters_, nullptr}; }

  std::unique_ptr<ACMGenericCodec> Make(int id, int pacsize, TavroRtcACMCodecParams* params,
                                        bool dtx = false) {
    memset(params, 0, sizeof *params);
    ACMCodecDB::EntryAt(id, &params->codec);
    params->codec.pacsize = pacsize;
    params->dtx_on = dtx;
    return ACMCodecDB::CreateCodecInstance(params->codec, &context_);
  }

  // Encodes `signal` (interleaved) in 10 ms blocks; every payload longer
  // than one byte goes through `decoder`, whose output is returned.
  std::vector<int16_t> EncodeDecode(ACMGenericCodec* codec, const std::vector<int16_t>& signal,
                                    int rate, int channels, AudioDecoder* decoder,
                                    int* payloads = nullptr) {
    std::vector<int16_t> decoded;
    std::vector<uint8_t> bitstream(kMaxBitstreamBytes);
    std::vector<int16_t> out(AudioDecoder::kMaxDecodedSamples);
    const size_t block = static_cast<size_t>(rate / 100 * channels);
    uint32_t ts = static_cast<uint32_t>(rate);
    for (size_t pos = 0; pos + block <= signal.size(); pos += block) {
      EXPECT_GE(codec->Add10MsData(ts, &signal[pos], static_cast<uint16_t>(rate / 100),
                                   static_cast<uint8_t>(channels)),
                0);
      ts += static_cast<uint32_t>(rate / 100);
      if (!codec->FrameReady()) continue;
      int16_t len = 0;
      uint32_t out_ts = 0;
      TavroRtcACMEncodingType type;
      EXPECT_GE(codec->Encode(bitstream.data(), &len, &out_ts, &type), 0);
      if (len <= 1) continue;
      if (payloads) ++*payloads;
      AudioDecoder::SpeechType speech;
      const int n =
          decoder->Decode(bitstream.data(), static_cast<size_t>(len), out.data(), &speech);
      EXPECT_GT(n, 0);
      if (n > 0) decoded.insert(decoded.end(), out.begin(), out.begin() + n);
    }
    return decoded;
  }

  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
};

TEST_F(WrapperTest, OpusPacketsOfAToneDecodeToTheTone) {
  struct Case {
    int id, rate, pacsize;
    DejitterDecoder kind;
  } cases[] = {{ACMCodecDB::kOpus, 16000, 320, kDecoderOpus16},
               {ACMCodecDB::kOpusFb, 48000, 960, kDecoderOpusFb}};
  for (const Case& c : cases) {
    TavroRtcACMCodecParams params;
    auto codec = Make(c.id, c.pacsize, &params);
    ASSERT_EQ(0, codec->InitEncoder(&params, false)) << c.rate;
    const std::vector<int16_t> tone = ToS16(Tone(1000, c.rate, static_cast<size_t>(c.rate), 0.3));
    std::unique_ptr<AudioDecoder> decoder = CreateAudioDecoder(c.kind);
    ASSERT_EQ(0, decoder->Init());
    int payloads = 0;
    const std::vector<int16_t> decoded =
        EncodeDecode(codec.get(), tone, c.rate, 1, decoder.get(), &payloads);
    EXPECT_EQ(50, payloads);
    ASSERT_GT(decoded.size(), static_cast<size_t>(c.pacsize));
    EXPECT_NEAR(1000.0, EstimateFrequency(decoded, c.rate, static_cast<size_t>(c.pacsize)), 2.0)
        << c.rate;
    const std::vector<int16_t> tail(decoded.begin() + c.pacsize, decoded.end());
    const std::vector<int16_t> ref(tone.begin() + c.pacsize,
                                   tone.begin() + static_cast<long>(decoded.size()));
    EXPECT_NEAR(0.0, 20 * std::log10(RmsS16(tail) / RmsS16(ref)), 1.0) << c.rate;
  }
}

TEST_F(WrapperTest, OpusDtxHoldsBackOneBytePackets) {
  TavroRtcACMCodecParams params;
  auto codec = Make(ACMCodecDB::kOpus, 320, &params, /*dtx=*/true);
  ASSERT_EQ(0, codec->InitEncoder(&params, false));
  EXPECT_TRUE(codec->dtx_enabled());
  EXPECT_FALSE(codec->vad_enabled());  // the codec's own DTX needs no VAD
  const std::vector<int16_t> silence(320, 0);
  std::vector<uint8_t> bitstream(kMaxBitstreamBytes);
  bool held_back = false;
  for (int frame = 0; frame < 100 && !held_back; ++frame) {
    codec->Add10MsData(16000 + 320 * frame, &silence[0], 160, 1);
    codec->Add10MsData(16160 + 320 * frame, &silence[160], 160, 1);
    int16_t len = -1;
    uint32_t ts = 0;
    TavroRtcACMEncodingType type;
    ASSERT_GE(codec->Encode(bitstream.data(), &len, &ts, &type), 0);
    // The one-byte packet comes out as nothing to send.
    if (codec->DtxStatus() == 1) {
      held_back = true;
      EXPECT_EQ(kNotEncoded, type);
      EXPECT_EQ(1, len);
    }
  }
  EXPECT_TRUE(held_back);
}

TEST_F(WrapperTest, OpusRatesAndPayloadLimit) {
  parameters_.writeInt("che.audio.codec.max_payload_size", 500);
  TavroRtcACMCodecParams params;
  auto swb = Make(ACMCodecDB::kOpusSwb, 640, &params);
  ASSERT_EQ(0, swb->InitEncoder(&params, false));
  EXPECT_EQ(-1, swb->SetBitRate(20000));  // only at 48 kHz
  auto fb = Make(ACMCodecDB::kOpusFb, 960, &params);
  ASSERT_EQ(0, fb->InitEncoder(&params, false));
  EXPECT_EQ(20, fb->SetBitRate(20500));
  EXPECT_EQ(32, fb->SetBitRate(0));
  EXPECT_EQ(510, fb->SetBitRate(900000));
  EXPECT_EQ(500, static_cast<ACMCodecOpus*>(fb.get())->max_payload_bytes());
  EXPECT_EQ(-1, fb->SetOpusMaxPayloadBytes(0));
  EXPECT_EQ(0, fb->SetOpusMaxPayloadBytes(1000));
  EXPECT_EQ(500, static_cast<ACMCodecOpus*>(fb.get())->max_payload_bytes());  // the setting wins
}

TEST_F(WrapperTest, AacLcFramesDecodeToTheTone) {
  parameters_.writeInt("che.audio.codec.bitrate", 96000);
  TavroRtcACMCodecParams params;
  auto codec = Make(ACMCodecDB::kAacLc, 960, &params);
  ASSERT_EQ(0, codec->InitEncoder(&params, false));
  const std::vector<int16_t> tone = ToS16(Tone(440, 48000, 48000, 0.3));
  std::unique_ptr<AudioDecoder> decoder = CreateAudioDecoder(kDecoderAacLc);
  ASSERT_EQ(0, decoder->Init());
  int payloads = 0;
  const std::vector<int16_t> decoded =
      EncodeDecode(codec.get(), tone, 48000, 1, decoder.get(), &payloads);
  EXPECT_GT(payloads, 30);
  ASSERT_GT(decoded.size(), 9600u);
  EXPECT_NEAR(440.0, EstimateFrequency(decoded, 48000, 4800), 2.0);
  EXPECT_EQ(-2, Make(ACMCodecDB::kAacLc, 960, &params)->SetBitRate(64000));  // no encoder yet
  EXPECT_EQ(64, codec->SetBitRate(64999));
  EXPECT_EQ(96, codec->SetBitRate(200000));  // capped at the configured rate
}

// A packet's time stamp is the time of the audio it carries, give or take
// half the step between the codec's 1024-sample frames and its 960-sample
// packets: short clicks at several phases of that step, each found in the
// decoded frames and placed by its packet's stamp, land where they were
// sent (the codec's own two frames of delay and the frames it collects
// would put them 44 to 65 ms late).
TEST_F(WrapperTest, AacLcPacketStampsCarryTheTimeOfTheirAudio) {
  parameters_.writeInt("che.audio.codec.bitrate", 96000);
  TavroRtcACMCodecParams params;
  auto codec = Make(ACMCodecDB::kAacLc, 960, &params);
  ASSERT_EQ(0, codec->InitEncoder(&params, false));
  const uint32_t kStart = 48000;
  // 2213 samples apart: every phase of the 16-frame cycle of the two sizes.
  std::vector<size_t> clicks;
  for (size_t at = 9600; at < 76800; at += 2213) clicks.push_back(at);
  std::vector<int16_t> signal(86400, 0);
  for (size_t at : clicks)
    for (size_t i = 0; i < 240; ++i)
      signal[at + i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
  tavro::aac::AacDecoder* dec = nullptr;
  const uint8_t asc[] = {0x11, 0x88};  // AAC-LC, 48 kHz, mono
  ASSERT_EQ(0, tavro::aac::aac_dec_open(&dec, tavro::aac::AacTransport::kRaw, asc, 2));
  std::vector<uint8_t> bitstream(kMaxBitstreamBytes);
  std::vector<int16_t> pcm(2048);
  std::vector<long> found;  // by the stamps, from the stream's start
  int quiet = 960;             // samples since the last loud one
  for (size_t pos = 0; pos + 480 <= signal.size(); pos += 480) {
    codec->Add10MsData(kStart + static_cast<uint32_t>(pos), &signal[pos], 480, 1);
    if (!codec->FrameReady()) continue;
    int16_t len = 0;
    uint32_t ts = 0;
    TavroRtcACMEncodingType type;
    ASSERT_GE(codec->Encode(bitstream.data(), &len, &ts, &type), 0);
    if (len <= 1) continue;
    int channels = 0;
    const int n = tavro::aac::aac_dec_decode(dec, bitstream.data(), len, pcm.data(),
                                             static_cast<int>(pcm.size()), &channels);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      if (std::abs(pcm[static_cast<size_t>(i)]) < 8000) {
        ++quiet;
        continue;
      }
      // A click's first loud sample after 20 ms of quiet.
      if (quiet >= 960) found.push_back(static_cast<long>(ts - kStart) + i);
      quiet = 0;
    }
  }
  tavro::aac::aac_dec_close(&dec);
  ASSERT_EQ(found.size(), clicks.size());
  for (size_t k = 0; k < found.size(); ++k)
    EXPECT_NEAR(found[k], static_cast<long>(clicks[k]), 512 + 48) << "click " << k;
}

TEST_F(WrapperTest, AacLcBypassReportsZeroBytes) {
  parameters_.writeBool("che.audio.encoder.bypass", true);
  TavroRtcACMCodecParams params;
  auto codec = Make(ACMCodecDB::kHwAac, 960, &params);
  int rate = 0;
  ASSERT_TRUE(parameters_.readInt("che.audio.codec.bitrate", &rate));
  EXPECT_EQ(32000, rate);  // HWAAC writes its start rate
  ASSERT_EQ(0, codec->InitEncoder(&params, false));
  std::vector<int16_t> block(320, 1000);
  std::vector<uint8_t> bitstream(kMaxBitstreamBytes, 0xEE);
  for (int i = 0; i < 3; ++i) codec->Add10MsData(32000 + 320 * i, block.data(), 320, 1);
  int16_t len = 0;
  uint32_t ts;
  TavroRtcACMEncodingType type;
  ASSERT_EQ(200, codec->Encode(bitstream.data(), &len, &ts, &type));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, bitstream[i]);
}

TEST_F(WrapperTest, G722StereoPayloadsDecodeChannelByChannel) {
  TavroRtcACMCodecParams params;
  auto codec = Make(ACMCodecDB::kG722_2ch, 320, &params);
  ASSERT_EQ(0, codec->InitEncoder(&params, false));
  const std::vector<int16_t> left = ToS16(Tone(500, 16000, 16000, 0.4));
  const std::vector<int16_t> right = ToS16(Tone(1250, 16000, 16000, 0.4));
  std::vector<int16_t> stereo(32000);
  for (size_t i = 0; i < 16000; ++i) stereo[2 * i] = left[i], stereo[2 * i + 1] = right[i];
  std::unique_ptr<AudioDecoder> decoder = CreateAudioDecoder(kDecoderG722_2ch);
  ASSERT_EQ(0, decoder->Init());
  const std::vector<int16_t> decoded = EncodeDecode(codec.get(), stereo, 16000, 2, decoder.get());
  ASSERT_GT(decoded.size(), 16000u);
  EXPECT_NEAR(500.0, EstimateFrequency(decoded, 16000, 320, 0, 2, 0), 2.0);
  EXPECT_NEAR(1250.0, EstimateFrequency(decoded, 16000, 320, 0, 2, 1), 2.0);
}

TEST_F(WrapperTest, CodecsMissingHereFailToStartWithATrace) {
  tavro::me_test::ScopedTraceCapture capture;
  struct Case {
    int id, pacsize;
    const char* trace;
  } cases[] = {
      {ACMCodecDB::kHeAac, 1920, "cannot create instance for FDKAAC encoder"},
      {ACMCodecDB::kSilkWb, 320, "cannot create instance for SILK encoder"},
      {ACMCodecDB::kZela, 320, "cannot create instance for ZELA encoder"},
      {ACMCodecDB::kG722_1C_32, 640, "InitEncoderSafe: cannot create encoder"},
      {ACMCodecDB::kCNWB, 320, "InitEncoderSafe: error in init encoder"},
  };
  for (const Case& c : cases) {
    TavroRtcACMCodecParams params;
    auto codec = Make(c.id, c.pacsize, &params);
    EXPECT_EQ(-1, codec->InitEncoder(&params, false)) << c.id;
    EXPECT_FALSE(codec->EncoderInitialized());
  }
  const auto records = capture.Flush();
  for (const Case& c : cases) {
    bool found = false;
    for (const auto& r : records) found |= r.text.find(c.trace) != std::string::npos;
    EXPECT_TRUE(found) << c.trace;
  }
}

TEST_F(WrapperTest, ZelaAndHeAacRateRanges) {
  TavroRtcACMCodecParams params;
  auto zela = Make(ACMCodecDB::kZela, 320, &params);
  EXPECT_EQ(0, zela->SetBitRate(8000));
  EXPECT_EQ(-1, zela->SetBitRate(41000));
  auto heaac = Make(ACMCodecDB::kHeAac, 1920, &params);
  EXPECT_EQ(0, heaac->SetBitRate(12000));
  EXPECT_EQ(-1, heaac->SetBitRate(64001));
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
