// A sender's stream that stops for seconds (a relay outage) and comes back:
// the concealment plays over the start of the gap and fades, the rest of the
// gap is silence (never a made-up signal), and the stream resumes at its
// level. Coded by our own encoders at each codec's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dejitter_impl.h"
#include "media_engine/coded_audio_payloads.h"
#include "media_engine/test_signals.h"
#include "modules/audio_coding/codecs/pcm16b/pcm16b.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using Packets = std::vector<std::string>;

constexpr double kHz = 660;
constexpr double kAmplitude = 0.25;

std::vector<int16_t> ToneOf(int rate, size_t samples) {
  return tavro::me_test::ToS16(tavro::me_test::Tone(kHz, rate, samples, kAmplitude));
}

Packets Opus(int rate, int count) {
  return tavro::me_test::OpusTone(rate, 1, count, kHz, kAmplitude, 64000);
}

// Access units of 1024 samples, one per 20 ms packet as the sender's coding
// module sends them.
Packets AacLc(int count) { return tavro::me_test::AacLcTone(1, count, kHz, kAmplitude); }

Packets L16(int count) {
  Packets out;
  const std::vector<int16_t> pcm = ToneOf(16000, 320u * count);
  for (int f = 0; f < count; ++f) {
    std::string bytes(640, '\0');
    TavroRtcPcm16b_Encode(&pcm[320u * f], 320, reinterpret_cast<uint8_t*>(&bytes[0]));
    out.push_back(bytes);
  }
  return out;
}

struct Row {
  std::string name;
  DejitterDecoder kind;
  uint8_t payload_type;
  int rate;
  int packet_samples;  // time-stamp step per packet
  Packets (*make)(int count);
};

// RMS over 10 ms blocks [from, to) of the output, in full-scale units.
double Rms(const std::vector<int16_t>& out, int rate, int from_block, int to_block) {
  const size_t block = static_cast<size_t>(rate / 100);
  double sum = 0;
  size_t n = 0;
  for (size_t i = block * from_block; i < block * to_block && i < out.size(); ++i, ++n) {
    sum += static_cast<double>(out[i]) * out[i];
  }
  return n ? std::sqrt(sum / n) / 32768.0 : 0.0;
}

TEST(DejitterOutageTest, ConcealmentFadesAndTheRestOfAnOutageIsSilence) {
  const Row rows[] = {
      {"Opus 16 kHz", kDecoderOpus16, 120, 16000, 320, [](int c) { return Opus(16000, c); }},
      {"Opus 48 kHz", kDecoderOpusFb, 122, 48000, 960, [](int c) { return Opus(48000, c); }},
      {"AAC-LC 48 kHz", kDecoderAacLc, 75, 48000, 960, [](int c) { return AacLc(c); }},
      {"L16 16 kHz", kDecoderPCM16Bwb, 96, 16000, 320, [](int c) { return L16(c); }},
  };
  // 2 s of tone, 3 s lost, 1 s of tone again (in 10 ms pulls).
  constexpr int kBefore = 200, kOutage = 300, kAfter = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedClock clock(1000000);
    Dejitter::Config config;
    config.clock = &clock;
    config.sample_rate_hz = row.rate;
    config.background_noise_mode = 2;  // as the coding module sets it
    std::unique_ptr<Dejitter> dejitter(Dejitter::Create(config));
    ASSERT_EQ(0, dejitter->RegisterPayloadType(row.kind, row.payload_type));
    const int pulls = kBefore + kOutage + kAfter;
    const int count = pulls * (row.rate / 100) / row.packet_samples + 2;
    const Packets packets = row.make(count);
    ASSERT_GE(static_cast<int>(packets.size()), count - 1);

    std::vector<int16_t> out;
    size_t next = 0;
    for (int pull = 0; pull < pulls; ++pull) {
      // Packets in real time; those sent during the outage never arrive.
      while (next < packets.size() &&
             static_cast<int64_t>(next) * row.packet_samples <=
                 static_cast<int64_t>(pull) * (row.rate / 100)) {
        const int64_t at_ms = static_cast<int64_t>(next) * row.packet_samples * 1000 / row.rate;
        if (at_ms < kBefore * 10 || at_ms >= (kBefore + kOutage) * 10) {
          RTPHeader header;
          header.payloadType = row.payload_type;
          header.sequenceNumber = static_cast<uint16_t>(7 + next);
          header.timestamp = 1000u + static_cast<uint32_t>(next * row.packet_samples);
          header.ssrc = 99;
          const auto* payload = reinterpret_cast<const uint8_t*>(packets[next].data());
          ASSERT_LE(0, dejitter->InsertPacket(header, payload,
                                              static_cast<int>(packets[next].size()),
                                              static_cast<uint32_t>(pull * (row.rate / 100)), 0));
        }
        ++next;
      }
      int16_t block[960];
      int samples = 0, channels = 0, carried = 0;
      bool first = false;
      DejitterOutputType type = kOutputNormal;
      ASSERT_EQ(0, dejitter->GetAudio(960, block, &samples, &channels, &type, &carried, &first));
      ASSERT_EQ(row.rate / 100, samples);
      out.insert(out.end(), block, block + samples);
      clock.AdvanceMs(10);
    }
    const double tone = kAmplitude / std::sqrt(2.0);
    EXPECT_NEAR(tone, Rms(out, row.rate, kBefore - 100, kBefore), tone * 0.2);
    // The outage's first 30 ms are concealed; from 1.2 s on it is silent.
    EXPECT_GT(Rms(out, row.rate, kBefore + 1, kBefore + 4), tone / 8);
    EXPECT_LT(Rms(out, row.rate, kBefore + 120, kBefore + kOutage), 1e-4);
    EXPECT_NEAR(tone, Rms(out, row.rate, kBefore + kOutage + 50, pulls), tone * 0.2);
  }
}

}  // namespace
}  // namespace TavroRTC
