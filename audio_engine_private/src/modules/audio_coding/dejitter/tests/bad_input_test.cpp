// Remote packet sequences that once stopped the jitter buffer (an abort or
// undefined behaviour under the sanitizers): each row is a script of packets
// and pulls; every pull must give a full 10 ms block of the stream's
// channels and damaged packets are dropped and counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dejitter_impl.h"
#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"
#include "statistics_calculator.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

constexpr int kRate = 16000;
constexpr int kBlock = 160;            // 10 ms
constexpr int kPacketSamples = 320;    // 20 ms
constexpr uint8_t kL16Type = 96;
constexpr uint8_t kEventType = 101;

struct Step {
  enum Kind { kAudio, kBytes, kEvent, kPull } kind;
  int index = 0;          // packet number: sequence and time stamp follow it
  uint32_t leap = 0;      // added to the time stamp
  size_t bytes = 0;       // kBytes: payload length
  int pulls = 0;          // kPull
};

Step Audio(int index, uint32_t leap = 0) { return {Step::kAudio, index, leap, 0, 0}; }
Step Bytes(int index, size_t bytes) { return {Step::kBytes, index, 0, bytes, 0}; }
Step Event(int index) { return {Step::kEvent, index, 0, 0, 0}; }
Step Pull(int pulls) { return {Step::kPull, 0, 0, 0, pulls}; }

enum class Signal { kVowel, kSilence, kClippedNoise };

struct Row {
  std::string name;
  DejitterDecoder codec;
  size_t channels;
  int stream_mode;
  Signal signal;
  std::vector<Step> script;
  int refused;  // damaged packets the buffer must drop and count
  bool tone;    // a telephone event must sound alike in every channel
};

class Script {
 public:
  explicit Script(const Row& row) : row_(row), clock_(1000000) {
    Dejitter::Config config;
    config.clock = &clock_;
    config.sample_rate_hz = kRate;
    dejitter_.reset(static_cast<DejitterImpl*>(Dejitter::Create(config)));
    EXPECT_EQ(0, dejitter_->RegisterPayloadType(row.codec, kL16Type));
    EXPECT_EQ(0, dejitter_->RegisterPayloadType(kDecoderTelephoneEvent, kEventType));
    if (row.stream_mode) dejitter_->SetStreamMode(row.stream_mode);
    const size_t n = 64 * kPacketSamples;
    switch (row.signal) {
      case Signal::kVowel:
        mono_ = tavro::me_test::Vowel(140.0, kRate, n, 0.3);
        break;
      case Signal::kSilence:
        mono_.assign(n, 0);
        break;
      case Signal::kClippedNoise:
        mono_ = tavro::me_test::ToS16(tavro::me_test::SeededNoise(11, n, 4.0));
        break;
    }
  }

  void Run() {
    for (const Step& step : row_.script) {
      if (step.kind == Step::kPull) {
        for (int i = 0; i < step.pulls; ++i) PullOne();
        continue;
      }
      RTPHeader header;
      header.sequenceNumber = static_cast<uint16_t>(100 + step.index);
      header.timestamp = 8000u + step.leap + static_cast<uint32_t>(step.index * kPacketSamples);
      header.ssrc = 0x4321;
      header.payloadType = step.kind == Step::kEvent ? kEventType : kL16Type;
      std::vector<uint8_t> payload;
      if (step.kind == Step::kEvent) {
        payload = {5, 10, 0x03, 0x20};  // event 5, -10 dBm0, 800 samples
      } else {
        const size_t values = static_cast<size_t>(kPacketSamples) * row_.channels;
        payload.resize(step.kind == Step::kBytes ? step.bytes : 2 * values);
        for (size_t i = 0; 2 * i + 1 < payload.size(); ++i) {
          const size_t at = (static_cast<size_t>(step.index) * kPacketSamples + i / row_.channels) %
                            mono_.size();
          const uint16_t s = static_cast<uint16_t>(mono_[at]);
          payload[2 * i] = static_cast<uint8_t>(s >> 8);
          payload[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
        }
      }
      dejitter_->InsertPacket(header, payload.data(), static_cast<int>(payload.size()),
                              static_cast<uint32_t>(pulls_ * kBlock), 0);
    }
  }

  int refused() {
    DejitterNetworkStatistics stats;
    EXPECT_EQ(0, dejitter_->NetworkStatistics(&stats));
    return stats.refused_packets;
  }
  bool tone_alike_in_channels() const { return tone_blocks_ > 0 && !channels_differ_; }

 private:
  void PullOne() {
    int16_t out[960];
    int samples = 0, channels = 0, carried = 0;
    bool first = false;
    DejitterOutputType type = kOutputNormal;
    EXPECT_EQ(0, dejitter_->GetAudio(960, out, &samples, &channels, &type, &carried, &first))
        << "pull " << pulls_ << ", error " << dejitter_->LastError();
    EXPECT_EQ(kBlock, samples) << "pull " << pulls_;
    EXPECT_EQ(static_cast<int>(row_.channels), channels) << "pull " << pulls_;
    bool loud = false;
    for (int i = 0; i < samples && channels == 2; ++i) {
      loud = loud || out[2 * i] != 0;
      channels_differ_ = channels_differ_ || out[2 * i] != out[2 * i + 1];
    }
    if (loud) ++tone_blocks_;
    ++pulls_;
    clock_.AdvanceMs(10);
  }

  const Row& row_;
  SimulatedClock clock_;
  std::unique_ptr<DejitterImpl> dejitter_;
  std::vector<int16_t> mono_;
  int pulls_ = 0;
  int tone_blocks_ = 0;
  bool channels_differ_ = false;
};

std::vector<Step> Packets(int from, int to, uint32_t leap = 0) {
  std::vector<Step> steps;
  for (int i = from; i < to; ++i) {
    steps.push_back(Audio(i, leap));
    steps.push_back(Pull(2));
  }
  return steps;
}

// Packets arriving at once, as after a stall of the network.
std::vector<Step> Burst(int from, int to) {
  std::vector<Step> steps;
  for (int i = from; i < to; ++i) steps.push_back(Audio(i));
  return steps;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(DejitterBadInputTest, RemoteSequencesNeverStopThePlayout) {
  const Row rows[] = {
      {"1282-byte packet on a 2-channel L16 stream", kDecoderPCM16Bwb_2ch, 2, 0, Signal::kVowel,
       Join({Packets(0, 5), {Bytes(5, 1282), Pull(2)}, Packets(6, 12)}), 1, false},
      {"odd-byte packet right after a loss (merge of nothing)", kDecoderPCM16Bwb_2ch, 2, 0,
       Signal::kVowel, Join({Packets(0, 5), {Pull(6), Bytes(8, 1283), Pull(2)}, Packets(9, 14)}),
       1, false},
      {"one-byte packet right after a loss", kDecoderPCM16Bwb, 1, 0, Signal::kVowel,
       Join({Packets(0, 5), {Pull(6), Bytes(8, 1), Pull(2)}, Packets(9, 14)}), 0, false},
      {"telephone event on a stereo stream", kDecoderPCM16Bwb_2ch, 2, 0, Signal::kSilence,
       Join({Packets(0, 4), {Event(4), Event(4), Event(4)}, Packets(4, 12)}), 0, true},
      {"time-stamp leap in stream mode", kDecoderPCM16Bwb, 1, 2, Signal::kVowel,
       Join({Packets(0, 4), {Audio(4, 0x7FFF0000u), Pull(40)},
             Packets(5, 8, 0x7FFF0000u)}),
       0, false},
      {"full-scale clipped noise in a burst (time stretch)", kDecoderPCM16Bwb, 1, 0,
       Signal::kClippedNoise,
       Join({Packets(0, 4), Burst(4, 30), {Pull(60)}}), 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Script script(row);
    script.Run();
    EXPECT_EQ(row.refused, script.refused());
    if (row.tone) {
      EXPECT_TRUE(script.tone_alike_in_channels());
    }
  }
}

}  // namespace
}  // namespace TavroRTC
