#include "recap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"

namespace TavroRTC {
namespace {

using tavro::me_test::EstimateFrequency;
using tavro::me_test::FromS16;
using tavro::me_test::SingleBinLevel;
using tavro::me_test::Tone;
using tavro::me_test::ToS16;

TEST(RecapTimeScalerTest, ConfigureHops) {
  struct Case {
    int n;
    float speed;
    int hop_in, hop_out, need;
  } cases[] = {
      {240, 0.8f, 600, 480, 840},
      {240, 0.4f, 200, 80, 440},
      {720, 0.8f, 1800, 1440, 2520},  // 48 kHz still fits the buffers
      {720, 0.4f, 600, 240, 1320},
  };
  for (const Case& c : cases) {
    RecapTimeScaler scaler;
    EXPECT_EQ(0, scaler.Configure(c.n, 0, c.speed));
    EXPECT_EQ(c.hop_in, scaler.hop_in());
    EXPECT_EQ(c.hop_out, scaler.hop_out());
    EXPECT_EQ(c.need, scaler.need());
  }
  RecapTimeScaler scaler;
  EXPECT_EQ(-1, scaler.Configure(240, 0, 1.0f));
}

// L16 payloads (big-endian) of `frame` samples each.
struct Stream {
  std::vector<std::vector<uint8_t>> payloads;
};
Stream L16Packets(const std::vector<int16_t>& pcm, size_t frame) {
  Stream s;
  for (size_t pos = 0; pos + frame <= pcm.size(); pos += frame) {
    std::vector<uint8_t> p(frame * 2);
    for (size_t i = 0; i < frame; ++i) {
      p[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[pos + i]) >> 8);
      p[2 * i + 1] = static_cast<uint8_t>(pcm[pos + i] & 0xFF);
    }
    s.payloads.push_back(p);
  }
  return s;
}

void InsertAll(Recap* recap, const Stream& stream, uint8_t pt, uint32_t first_ts,
               uint32_t ts_step) {
  for (size_t i = 0; i < stream.payloads.size(); ++i) {
    RTPHeader header;
    header.payloadType = pt;
    header.sequenceNumber = static_cast<uint16_t>(i);
    header.timestamp = first_ts + static_cast<uint32_t>(i) * ts_step;
    ASSERT_EQ(0, recap->InsertPacket(header, stream.payloads[i].data(),
                                     static_cast<int>(stream.payloads[i].size()), 0, 0, 0));
  }
}

// Runs the replay to its end; the blocks it replaced.
std::vector<int16_t> Replay(Recap* recap, int block_samples) {
  std::vector<int16_t> out;
  recap->StartPlaying();
  for (int guard = 0; guard < 10000 && recap->playing(); ++guard) {
    std::vector<int16_t> block(block_samples, 0);
    int samples = 0, channels = 0;
    EXPECT_EQ(0, recap->GetAudio(block.data(), &samples, &channels));
    if (!recap->playing()) break;
    EXPECT_EQ(block_samples, samples * channels);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(RecapTest, ReplayCompressesByLoudness) {
  struct Case {
    double amplitude;  // of full scale
    double ratio;
  } cases[] = {{0.25, 0.8}, {250.0 / 32768, 0.4}};  // the quiet one: mean |s| about 160
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    DecoderDatabase jitter_db;
    ASSERT_EQ(0, jitter_db.RegisterPayload(107, kDecoderPCM16Bwb));
    Recap recap(16000, 250, 4, &jitter_db);
    recap.SetFrameSamples(320);
    const std::vector<int16_t> tone = ToS16(Tone(500, 16000, 64000, c.amplitude));
    // Starting near 0: the window must not wrap below it and drop the stream.
    InsertAll(&recap, L16Packets(tone, 320), 107, 1000, 320);
    EXPECT_EQ(200, recap.NumPackets());
    recap.SetPlayoutLimit(1000 + 64000 + 320);
    const std::vector<int16_t> out = Replay(&recap, 160);
    EXPECT_NEAR(c.ratio * 64000, static_cast<double>(out.size()), 0.02 * c.ratio * 64000);
    // Past the marker the replay is still the 500 Hz tone.
    const std::vector<double> tail = FromS16(out);
    const double at = SingleBinLevel(tail, 500, 16000, 4000);
    for (double other : {250.0, 400.0, 640.0, 1000.0}) {
      EXPECT_GT(at, 4 * SingleBinLevel(tail, other, 16000, 4000)) << other;
    }
    EXPECT_NEAR(500, EstimateFrequency(out, 16000, 4000), 10);
    EXPECT_FALSE(recap.playing());
  }
}

TEST(RecapTest, StereoReplayKeepsEachChannelInPlace) {
  DecoderDatabase jitter_db;
  ASSERT_EQ(0, jitter_db.RegisterPayload(107, kDecoderPCM16Bwb_2ch));
  Recap recap(16000, 250, 4, &jitter_db);
  recap.SetFrameSamples(320);
  const std::vector<int16_t> left = ToS16(Tone(500, 16000, 32000, 0.25));
  const std::vector<int16_t> right = ToS16(Tone(800, 16000, 32000, 0.25));
  std::vector<int16_t> stereo;
  for (size_t i = 0; i < left.size(); ++i) {
    stereo.push_back(left[i]);
    stereo.push_back(right[i]);
  }
  InsertAll(&recap, L16Packets(stereo, 640), 107, 1000, 320);
  recap.SetPlayoutLimit(1000 + 32000 + 320);
  std::vector<int16_t> block(160, 0);
  int samples = 0, channels = 0;
  recap.StartPlaying();
  // The first decode switches the replay to two channels.
  std::vector<int16_t> out;
  for (int guard = 0; guard < 1000 && recap.playing(); ++guard) {
    block.assign(320, 0);
    recap.GetAudio(block.data(), &samples, &channels);
    if (!recap.playing()) break;
    out.insert(out.end(), block.begin(), block.begin() + samples * channels);
  }
  EXPECT_EQ(2, channels);
  EXPECT_NEAR(0.8 * 64000, static_cast<double>(out.size()), 0.03 * 64000);
  EXPECT_NEAR(500, EstimateFrequency(out, 16000, 4000, 0, 2, 0), 10);
  EXPECT_NEAR(800, EstimateFrequency(out, 16000, 4000, 0, 2, 1), 16);
}

TEST(RecapTest, MarkerLengthByRate) {
  const int16_t* marker = Recap::Marker();
  const int16_t first[8] = {2, -2, 1, -5, 7, -3, 13, -7};
  int peak = 0;
  for (int i = 0; i < Recap::kMarkerLength; ++i) peak = std::max(peak, std::abs(marker[i]));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(first[i], marker[i]);
  EXPECT_GT(peak, 14000);
  EXPECT_LT(peak, 17500);

  struct Case {
    int rate;
    DejitterDecoder kind;
    int step;
    int length;
  } cases[] = {{8000, kDecoderPCM16B, 4, 1600},
               {16000, kDecoderPCM16Bwb, 2, 3199},
               {32000, kDecoderPCM16Bswb32kHz, 1, 6398},
               {48000, kDecoderPCM16Bswb48kHz, 1, 6398}};  // never stuck above 32 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    DecoderDatabase jitter_db;
    ASSERT_EQ(0, jitter_db.RegisterPayload(107, c.kind));
    Recap recap(c.rate, 250, 4, &jitter_db);
    const size_t frame = static_cast<size_t>(c.rate / 50);
    recap.SetFrameSamples(static_cast<int>(frame));
    const std::vector<int16_t> silence(frame * 100, 0);  // 2 s
    InsertAll(&recap, L16Packets(silence, frame), 107, 0, static_cast<uint32_t>(frame));
    recap.SetPlayoutLimit(48000 * 4);
    const std::vector<int16_t> out = Replay(&recap, c.rate / 100);
    ASSERT_GT(out.size(), static_cast<size_t>(c.length + 100));
    for (int i = 0; i < c.length; i += 97) {
      ASSERT_EQ(marker[i * c.step], out[i]) << i;
    }
    EXPECT_EQ(marker[(c.length - 1) * c.step], out[c.length - 1]);
    for (size_t i = c.length; i < out.size(); ++i) ASSERT_EQ(0, out[i]) << i;
  }
}

TEST(RecapTest, EmptyBufferReplaysNothing) {
  DecoderDatabase jitter_db;
  Recap recap(16000, 250, 4, &jitter_db);
  EXPECT_EQ(0, recap.StartPlaying());
  EXPECT_FALSE(recap.playing());
  std::vector<int16_t> block(160, 123);
  int samples = -1, channels = -1;
  EXPECT_EQ(0, recap.GetAudio(block.data(), &samples, &channels));
  EXPECT_EQ(std::vector<int16_t>(160, 123), block);
  EXPECT_EQ(-1, samples);
}

TEST(RecapTest, InsertionRulesAndFlags) {
  DecoderDatabase jitter_db;
  ASSERT_EQ(0, jitter_db.RegisterPayload(107, kDecoderPCM16Bwb));
  ASSERT_EQ(0, jitter_db.RegisterPayload(13, kDecoderCNGnb));
  ASSERT_EQ(0, jitter_db.RegisterPayload(101, kDecoderTelephoneEvent));
  ASSERT_EQ(0, jitter_db.RegisterPayload(127, kDecoderRed));
  Recap recap(16000, 250, 4, &jitter_db);
  EXPECT_EQ(320, recap.frame_samples());
  recap.SetFrameSamples(60);  // too short: ignored
  EXPECT_EQ(320, recap.frame_samples());
  EXPECT_EQ(200, recap.frame_slots());
  uint8_t payload[16] = {};
  RTPHeader header;
  header.timestamp = 100000;
  for (uint8_t pt : {13, 101}) {
    header.payloadType = pt;
    recap.InsertPacket(header, payload, 16, 0, 0, 0);
  }
  EXPECT_EQ(0, recap.NumPackets());
  header.payloadType = 107;
  recap.InsertPacket(header, payload, 16, 0, 0, 0);
  header.timestamp = 100000 - 64000 - 1;  // before the window
  recap.InsertPacket(header, payload, 16, 0, 0, 0);
  EXPECT_EQ(1, recap.NumPackets());
  // RED with one redundant block of 4 bytes: the primary starts at 4 + 5.
  const uint8_t red[13] = {0x80 | 107, 0, 0, 4, 107, 1, 1, 1, 1, 0x12, 0x34, 0x56, 0x78};
  header.payloadType = 127;
  header.timestamp = 100320;
  recap.InsertPacket(header, red, 13, 0, 0, 0);
  header.timestamp = 100640;
  const uint8_t short_red[9] = {0x80 | 107, 0, 0, 4, 107, 1, 1, 1, 1};  // no primary data
  recap.InsertPacket(header, short_red, 9, 0, 0, 0);
  EXPECT_EQ(2, recap.NumPackets());
  std::vector<uint8_t> flags(recap.frame_slots());
  EXPECT_EQ(200, recap.GetPlayedFlags(flags.data()));
  EXPECT_EQ(1, flags[(100000 / 320) % 200]);
  EXPECT_EQ(1, flags[(100320 / 320) % 200]);
  EXPECT_EQ(0, flags[(100640 / 320) % 200]);
  // The replay decodes the RED primary: two L16 samples.
  recap.SetPlayoutLimit(200000);
  const std::vector<int16_t> out = Replay(&recap, 160);
  EXPECT_TRUE(out.empty());  // too little audio for one block
}

TEST(RecapTest, OpusReplayAt48kHzWithLongFrames) {
  // 60 ms stereo frames decode to 5760 samples, more than the scaler holds at once.
  TavroRtcOpusEncInst* enc = nullptr;
  ASSERT_EQ(0, TavroRtcOpus_EncoderCreate(&enc, 48000, 2, 1));
  ASSERT_EQ(0, TavroRtcOpus_SetBitRate(enc, 64000));
  const std::vector<int16_t> mono = ToS16(Tone(700, 48000, 48000 * 2, 0.3));
  const std::vector<int16_t> stereo = tavro::me_test::Interleave(mono, 2);
  DecoderDatabase jitter_db;
  ASSERT_EQ(0, jitter_db.RegisterPayload(111, kDecoderOpus48_2ch));
  Recap recap(48000, 250, 4, &jitter_db);
  recap.SetFrameSamples(2880);
  std::vector<uint8_t> packet(1500);
  for (int f = 0; f * 2880 + 2880 <= static_cast<int>(mono.size()); ++f) {
    const int16_t bytes =
        TavroRtcOpus_Encode(enc, &stereo[static_cast<size_t>(f) * 2880 * 2], 2880, 1500,
                            packet.data());
    ASSERT_GT(bytes, 1);
    RTPHeader header;
    header.payloadType = 111;
    header.sequenceNumber = static_cast<uint16_t>(f);
    header.timestamp = static_cast<uint32_t>(f) * 2880;
    recap.InsertPacket(header, packet.data(), bytes, 0, 0, 0);
  }
  TavroRtcOpus_EncoderFree(enc);
  recap.SetPlayoutLimit(48000 * 4);
  recap.StartPlaying();
  std::vector<int16_t> block(960, 0);
  int blocks = 0;
  while (recap.playing() && blocks < 1000) {
    int samples = 0, channels = 0;
    ASSERT_EQ(0, recap.GetAudio(block.data(), &samples, &channels));
    if (recap.playing()) {
      EXPECT_EQ(480, samples);
      EXPECT_EQ(2, channels);
      ++blocks;
    }
  }
  EXPECT_EQ(2, recap.channels());
  EXPECT_GT(blocks, 100);  // about 0.8 x 2 s of 10 ms blocks
}

}  // namespace
}  // namespace TavroRTC
