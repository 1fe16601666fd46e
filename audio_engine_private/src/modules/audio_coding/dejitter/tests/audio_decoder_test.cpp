#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio_decoder_impl.h"
#include "media_engine/audio_generators.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "modules/audio_coding/codecs/g711/g711_interface.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"

namespace TavroRTC {
namespace {

using tavro::me_test::EstimateFrequency;
using tavro::me_test::RmsS16;
using tavro::me_test::Tone;
using tavro::me_test::ToS16;

std::vector<int16_t> Out() { return std::vector<int16_t>(AudioDecoder::kMaxDecodedSamples); }

// Opus ------------------------------------------------------------------------

struct OpusCase {
  DejitterDecoder kind;
  int rate;
  int channels;
};

class OpusDecoderTest : public ::testing::TestWithParam<OpusCase> {};

TEST_P(OpusDecoderTest, TonePacketsDecodeToTheTone) {
  const OpusCase c = GetParam();
  const int frame = c.rate / 50;
  TavroRtcOpusEncInst* enc = nullptr;
  ASSERT_EQ(0, TavroRtcOpus_EncoderCreate(&enc, c.rate, c.channels, 1));
  ASSERT_EQ(0, TavroRtcOpus_SetBitRate(enc, 64000));
  const std::vector<int16_t> mono = ToS16(Tone(1000, c.rate, static_cast<size_t>(frame) * 50, 0.3));
  const std::vector<int16_t> input = tavro::me_test::Interleave(mono, c.channels);

  std::unique_ptr<AudioDecoder> decoder = CreateAudioDecoder(c.kind);
  ASSERT_NE(nullptr, decoder);
  ASSERT_EQ(0, decoder->Init());
  std::vector<int16_t> decoded;
  std::vector<uint8_t> packet(1500);
  for (int f = 0; f < 50; ++f) {
    const int16_t bytes =
        TavroRtcOpus_Encode(enc, &input[static_cast<size_t>(f * frame * c.channels)],
                            static_cast<int16_t>(frame), 1500, packet.data());
    ASSERT_GT(bytes, 1);
    // Samples per channel at the decoder's rate (16 kHz kinds scale the estimate).
    EXPECT_EQ(frame, decoder->PayloadDuration(packet.data(), static_cast<size_t>(bytes)));
    std::vector<int16_t> out = Out();
    AudioDecoder::SpeechType type;
    const int n = decoder->Decode(packet.data(), static_cast<size_t>(bytes), out.data(), &type);
    ASSERT_EQ(frame * c.channels, n);
    EXPECT_EQ(AudioDecoder::kSpeechFrame, type);
    decoded.insert(decoded.end(), out.begin(), out.begin() + n);
  }
  TavroRtcOpus_EncoderFree(enc);
  for (int ch = 0; ch < c.channels; ++ch) {
    EXPECT_NEAR(1000.0,
                EstimateFrequency(decoded, c.rate, static_cast<size_t>(frame), 0, c.channels, ch),
                2.0);
  }
  // Level after the first frame within 1 dB of the input's.
  std::vector<int16_t> tail(decoded.begin() + frame * c.channels, decoded.end());
  std::vector<int16_t> ref(input.begin() + frame * c.channels, input.end());
  EXPECT_NEAR(0.0, 20 * std::log10(RmsS16(tail) / RmsS16(ref)), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, OpusDecoderTest,
                         ::testing::Values(OpusCase{kDecoderOpus16, 16000, 1},
                                           OpusCase{kDecoderOpusFb, 48000, 1},
                                           OpusCase{kDecoderOpus48_2ch, 48000, 2}));

TEST(OpusDecoderDurationTest, SixteenKilohertzKindsScaleTheEstimate) {
  // TOC config 9 (SILK wideband, 20 ms), one frame: 960 samples at 48 kHz.
  const uint8_t packet[] = {9 << 3, 0x55, 0x66};
  ASSERT_EQ(960, TavroRtcOpus_DurationEst(nullptr, packet, 3));
  for (DejitterDecoder kind : {kDecoderOpus16, kDecoderOpusSwb}) {
    EXPECT_EQ(320, CreateAudioDecoder(kind)->PayloadDuration(packet, 3)) << kind;
  }
  EXPECT_EQ(960, CreateAudioDecoder(kDecoderOpusFb)->PayloadDuration(packet, 3));
  EXPECT_FALSE(CreateAudioDecoder(kDecoderOpusFb)->CarriesFec(nullptr, 0));
}

TEST(OpusDecoderFecTest, InBandFecIsFoundAndDecoded) {
  TavroRtcOpusEncInst* enc = nullptr;
  ASSERT_EQ(0, TavroRtcOpus_EncoderCreate(&enc, 16000, 1, 0));
  ASSERT_EQ(0, TavroRtcOpus_SetBitRate(enc, 32000));
  ASSERT_EQ(0, TavroRtcOpus_EnableFec(enc));
  ASSERT_EQ(0, TavroRtcOpus_SetPacketLossRate(enc, 20));
  const std::vector<int16_t> speech = tavro::me_test::Vowel(150, 16000, 16000, 0.4);
  std::unique_ptr<AudioDecoder> d = CreateAudioDecoder(kDecoderOpus16);
  ASSERT_EQ(0, d->Init());
  std::vector<uint8_t> packet(1500);
  std::vector<int16_t> out = Out();
  int with_fec = 0;
  for (size_t pos = 0; pos + 320 <= speech.size(); pos += 320) {
    const int16_t bytes = TavroRtcOpus_Encode(enc, &speech[pos], 320, 1500, packet.data());
    ASSERT_GT(bytes, 0);
    if (!d->CarriesFec(packet.data(), static_cast<size_t>(bytes))) continue;
    ++with_fec;
    EXPECT_EQ(320, d->FecPayloadDuration(packet.data(), static_cast<size_t>(bytes)));
    AudioDecoder::SpeechType type;
    EXPECT_EQ(320,
              d->DecodeInbandFec(packet.data(), static_cast<size_t>(bytes), out.data(), &type));
  }
  TavroRtcOpus_EncoderFree(enc);
  EXPECT_GT(with_fec, 10);
}

// AAC -------------------------------------------------------------------------

// Records what reaches the codec; the first call can write a frame.
template <class Base>
class SpyAac : public Base {
 public:
  explicit SpyAac(DejitterDecoder kind) : Base(kind) {}
  int CodecDecode(const uint8_t* data, int16_t length, int16_t* pcm, int16_t* flag) override {
    calls.emplace_back(data, data + length);
    *flag = 0;
    if (fill_first_call && calls.size() == 1) {
      for (int i = 0; i < 2048; ++i) pcm[i] = 1000;
      return 1024;
    }
    return -1;  // a failure writes nothing
  }
  std::vector<std::vector<uint8_t>> calls;
  bool fill_first_call = false;
};

TEST(AacLcDecoderTest, RawPayloadsGetAnAdtsHeader) {
  SpyAac<AudioDecoderAacLc> d(kDecoderAacLc);
  ASSERT_EQ(0, d.Init());
  std::vector<uint8_t> payload(100, 0xAB);
  std::vector<int16_t> out = Out();
  AudioDecoder::SpeechType type;
  EXPECT_EQ(960, d.Decode(payload.data(), payload.size(), out.data(), &type));
  ASSERT_EQ(1u, d.calls.size());
  const std::vector<uint8_t> header = {0xFF, 0xF9, 0x4C, 0x40, 0x0D, 0x7F, 0xFC};
  EXPECT_EQ(header, std::vector<uint8_t>(d.calls[0].begin(), d.calls[0].begin() + 7));
  EXPECT_EQ(107u, d.calls[0].size());
  EXPECT_EQ(0xAB, d.calls[0][106]);

  payload.assign(1017, 1);
  EXPECT_EQ(960, d.Decode(payload.data(), payload.size(), out.data(), &type));
  EXPECT_EQ(1024u, d.calls.back().size());
  payload.assign(1018, 1);
  EXPECT_EQ(0, d.Decode(payload.data(), payload.size(), out.data(), &type));
  EXPECT_EQ(2u, d.calls.size());  // no codec call

  std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x21};
  EXPECT_EQ(960, d.Decode(adts.data(), adts.size(), out.data(), &type));
  EXPECT_EQ(adts, d.calls.back());  // unchanged
  EXPECT_EQ(0, d.Decode(nullptr, 0, out.data(), &type));
  EXPECT_EQ(3u, d.calls.size());
}

TEST(AacLcDecoderTest, HeaderBytesPerRateAndChannels) {
  uint8_t h[7];
  AudioDecoderAacLc::BuildAdtsHeader(100, 32000, 1, h);
  EXPECT_EQ(0x40 + 20, h[2]);  // 32000 uses 20
  AudioDecoderAacLc::BuildAdtsHeader(3000, 16000, 2, h);
  EXPECT_EQ(0x40 + 32, h[2]);
  EXPECT_EQ((2 << 6) + (3007 >> 11), h[3]);
  EXPECT_EQ(static_cast<uint8_t>(3007 >> 3), h[4]);
}

TEST(AacDecoderTest, FailedDecodesYieldSilenceNotTheLastFrame) {
  for (DejitterDecoder kind : {kDecoderHeAac, kDecoderAacLc}) {
    std::unique_ptr<AudioDecoderAacBase> d;
    SpyAac<AudioDecoderHeAac>* he = nullptr;
    SpyAac<AudioDecoderAacLc>* lc = nullptr;
    if (kind == kDecoderHeAac) {
      d.reset(he = new SpyAac<AudioDecoderHeAac>(kind));
      he->fill_first_call = true;
    } else {
      d.reset(lc = new SpyAac<AudioDecoderAacLc>(kind));
      lc->fill_first_call = true;
    }
    ASSERT_EQ(0, d->Init());
    const uint8_t payload[] = {0xFF, 0xF1, 1, 2, 3};
    std::vector<int16_t> out = Out();
    AudioDecoder::SpeechType type;
    const int n = d->Decode(payload, sizeof payload, out.data(), &type);
    EXPECT_EQ(static_cast<int>(d->chunk()), n);
    EXPECT_EQ(1000, out[0]);
    // Drain what the first frame left, then every later chunk is silent.
    for (int call = 0; call < 4; ++call) {
      ASSERT_EQ(n, d->Decode(payload, sizeof payload, out.data(), &type));
    }
    for (int i = 0; i < n; ++i) ASSERT_EQ(0, out[i]) << kind << " sample " << i;
  }
}

TEST(AacDecoderTest, HeAacStereoAlwaysReturnsAFullChunk) {
  std::unique_ptr<AudioDecoder> d = CreateAudioDecoder(kDecoderHeAac_2ch);
  ASSERT_EQ(0, d->Init());
  std::vector<int16_t> out = Out();
  AudioDecoder::SpeechType type;
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(3840, d->Decode(junk, sizeof junk, out.data(), &type));
  EXPECT_EQ(3840, d->Decode(nullptr, 0, out.data(), &type));
  // 128 samples per channel are left over per call: no whole chunk yet.
  EXPECT_FALSE(d->HasBufferedAudio());
}

TEST(AacLcDecoderTest, AdapterFramesOfAToneComeOutAsChunksOfTheTone) {
  TavroRtcFDKAACEncInst* enc = nullptr;
  ASSERT_EQ(0, TavroRtcFDKAAC_CreateEncoder(&enc, 96000));
  ASSERT_EQ(0, TavroRtcFDKAAC_EncoderInit(enc, 2, 48000, 1));
  const std::vector<int16_t> tone = ToS16(Tone(440, 48000, 48000, 0.3));
  std::unique_ptr<AudioDecoder> d = CreateAudioDecoder(kDecoderAacLc);
  ASSERT_EQ(0, d->Init());
  std::vector<int16_t> decoded;
  std::vector<uint8_t> au(2048);
  int chunks = 0;
  for (size_t pos = 0; pos + 1024 <= tone.size(); pos += 1024) {
    const int16_t bytes = TavroRtcFDKAAC_Encode(enc, &tone[pos], 1024, 0, au.data());
    ASSERT_GE(bytes, 0);
    if (bytes == 0) continue;
    std::vector<int16_t> out = Out();
    AudioDecoder::SpeechType type;
    ASSERT_EQ(960, d->Decode(au.data(), static_cast<size_t>(bytes), out.data(), &type));
    decoded.insert(decoded.end(), out.begin(), out.begin() + 960);
    ++chunks;
    while (d->HasBufferedAudio()) {
      ASSERT_EQ(960, d->TakeBufferedAudio(out.data()));
      decoded.insert(decoded.end(), out.begin(), out.begin() + 960);
    }
  }
  TavroRtcFDKAAC_FreeEncoder(enc);
  ASSERT_GT(chunks, 30);
  EXPECT_NEAR(440.0, EstimateFrequency(decoded, 48000, 4800), 2.0);
  EXPECT_GT(RmsS16(std::vector<int16_t>(decoded.begin() + 4800, decoded.end())), 0.1);
}

// G.722, G.711, PCM16B ----------------------------------------------------------

TEST(G722StereoDecoderTest, SplitsNibblesIntoLeftThenRight) {
  const uint8_t in[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xEE};  // odd last byte dropped
  uint8_t out[5] = {};
  EXPECT_EQ(4u, AudioDecoderG722Stereo::SplitStereoPacket(in, 5, out));
  EXPECT_EQ((0xA1 & 0xF0) | (0xB2 >> 4), out[0]);
  EXPECT_EQ((0xC3 & 0xF0) | (0xD4 >> 4), out[1]);
  EXPECT_EQ(static_cast<uint8_t>((0xB2 & 0x0F) | (0xA1 << 4)), out[2]);
  EXPECT_EQ(static_cast<uint8_t>((0xD4 & 0x0F) | (0xC3 << 4)), out[3]);
}

TEST(G722StereoDecoderTest, DecodesBothChannelsInterleaved) {
  // Encode left (a tone) and right (silence) apart, merge as the sender does.
  const std::vector<int16_t> left = ToS16(Tone(500, 16000, 320, 0.4));
  const std::vector<int16_t> right(320, 0);
  std::vector<uint8_t> l(160), r(160);
  const std::pair<const std::vector<int16_t>*, std::vector<uint8_t>*> jobs[] = {{&left, &l},
                                                                                {&right, &r}};
  for (const auto& pair : jobs) {
    TavroRtcG722EncInst* enc = nullptr;
    ASSERT_EQ(0, TavroRtcG722_CreateEncoder(&enc));
    ASSERT_EQ(0, TavroRtcG722_EncoderInit(enc));
    ASSERT_EQ(160, TavroRtcG722_Encode(enc, pair.first->data(), 320,
                                       reinterpret_cast<int16_t*>(pair.second->data())));
    TavroRtcG722_FreeEncoder(enc);
  }
  std::vector<uint8_t> merged(320);
  for (size_t i = 0; i < 160; ++i) {
    merged[2 * i] = static_cast<uint8_t>((l[i] & 0xF0) | (r[i] >> 4));
    merged[2 * i + 1] = static_cast<uint8_t>((r[i] & 0x0F) | (l[i] << 4));
  }
  std::unique_ptr<AudioDecoder> stereo = CreateAudioDecoder(kDecoderG722_2ch);
  std::unique_ptr<AudioDecoder> mono = CreateAudioDecoder(kDecoderG722);
  ASSERT_EQ(0, stereo->Init());
  ASSERT_EQ(0, mono->Init());
  std::vector<int16_t> out = Out(), ref = Out();
  AudioDecoder::SpeechType type;
  ASSERT_EQ(640, stereo->Decode(merged.data(), merged.size(), out.data(), &type));
  ASSERT_EQ(320, mono->Decode(l.data(), l.size(), ref.data(), &type));
  for (int k = 0; k < 320; ++k) ASSERT_EQ(ref[k], out[2 * k]) << k;
  EXPECT_EQ(320, stereo->PayloadDuration(merged.data(), merged.size()));
}

TEST(SimpleDecodersTest, RoundTripsAndDurations) {
  const std::vector<int16_t> pcm = {0, 1000, -1000, 32767, -32768, 5};
  std::vector<uint8_t> bytes(12);
  ASSERT_EQ(12, TavroRtcPcm16b_Encode(pcm.data(), 6, bytes.data()));
  std::vector<int16_t> out = Out();
  AudioDecoder::SpeechType type;
  std::unique_ptr<AudioDecoder> l16 = CreateAudioDecoder(kDecoderPCM16Bwb);
  EXPECT_EQ(6, l16->Decode(bytes.data(), 12, out.data(), &type));
  EXPECT_EQ(pcm, std::vector<int16_t>(out.begin(), out.begin() + 6));
  EXPECT_EQ(3, CreateAudioDecoder(kDecoderPCM16B_2ch)->PayloadDuration(bytes.data(), 12));

  std::vector<uint8_t> ulaw(6);
  TavroRtcG711_EncodeU(nullptr, pcm.data(), 6, reinterpret_cast<int16_t*>(ulaw.data()));
  std::unique_ptr<AudioDecoder> mu = CreateAudioDecoder(kDecoderPCMu);
  EXPECT_EQ(6, mu->Decode(ulaw.data(), 6, out.data(), &type));
  EXPECT_EQ(AudioDecoder::kSpeechFrame, type);
  EXPECT_NEAR(1000, out[1], 40);
  EXPECT_EQ(3, CreateAudioDecoder(kDecoderPCMa_2ch)->PayloadDuration(ulaw.data(), 6));
  EXPECT_EQ(640, CreateAudioDecoder(kDecoderG7221C_32)->PayloadDuration(ulaw.data(), 6));
}

TEST(DecoderRefusalTest, OversizedOrShortPayloadsAreRefusedWithATrace) {
  tavro::me_test::ScopedTraceCapture capture;
  std::vector<uint8_t> big(AudioDecoder::kMaxDecodedSamples + 1, 0x55);
  std::vector<int16_t> out = Out();
  AudioDecoder::SpeechType type;
  for (DejitterDecoder kind : {kDecoderPCMu, kDecoderPCMa_2ch, kDecoderG722, kDecoderG722_2ch}) {
    std::unique_ptr<AudioDecoder> d = CreateAudioDecoder(kind);
    d->Init();
    EXPECT_EQ(-1, d->Decode(big.data(), big.size(), out.data(), &type)) << kind;
  }
  std::vector<uint8_t> huge(40000, 0);
  EXPECT_EQ(
      -1, CreateAudioDecoder(kDecoderOpus16)->Decode(huge.data(), huge.size(), out.data(), &type));
  // G.722.1C reads a whole frame: a shorter payload never reaches it.
  EXPECT_EQ(-1, CreateAudioDecoder(kDecoderG7221C_48)->Decode(big.data(), 10, out.data(), &type));
  EXPECT_FALSE(capture.Flush().empty());
  // Codecs whose kit is absent here fail cleanly.
  for (DejitterDecoder kind : {kDecoderSilk, kDecoderZela, kDecoderG7221C_24}) {
    std::unique_ptr<AudioDecoder> d = CreateAudioDecoder(kind);
    EXPECT_EQ(-1, d->Init()) << kind;
    EXPECT_EQ(-1, d->Decode(big.data(), 200, out.data(), &type)) << kind;
  }
  EXPECT_EQ(-1, CreateAudioDecoder(kDecoderSilkWb)->Conceal(1, out.data()));
}

}  // namespace
}  // namespace TavroRTC
