// The jitter buffer instance end to end on a manual clock: L16 packets of a
// vowel in, 10 ms blocks out, over a clean and a scripted network.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decision_logic.h"
#include "dejitter_impl.h"
#include "delay_manager.h"
#include "media_engine/audio_generators.h"
#include "media_engine/packet_network_model.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "packet_buffer.h"
#include "packet_pool.h"
#include "statistics_calculator.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::PacketNetworkModel;

constexpr int kRate = 16000;
constexpr int kPacketSamples = 320;  // 20 ms
constexpr int kBlock = 160;          // 10 ms
constexpr uint8_t kL16Type = 96;

struct PullResult {
  std::vector<int16_t> audio;
  int first_audio_count = 0;
  int first_audio_block = -1;
  int errors = 0;
  std::vector<int> target_ms;  // the delay manager's target after every pull
  int peak_buffered = 0;        // the most packets held, after any insertion
};

class DejitterStream {
 public:
  explicit DejitterStream(int packets, int packet_samples = kPacketSamples)
      : clock_(1000000), packet_samples_(packet_samples) {
    Dejitter::Config config;
    config.clock = &clock_;
    config.sample_rate_hz = kRate;
    dejitter_.reset(static_cast<DejitterImpl*>(Dejitter::Create(config)));
    EXPECT_EQ(0, dejitter_->RegisterPayloadType(kDecoderPCM16Bwb, kL16Type));
    source_ = tavro::me_test::Vowel(140.0, kRate, static_cast<size_t>(packets) * packet_samples_,
                                    0.3);
  }

  int Insert(int index, int64_t arrival_ms) {
    RTPHeader header;
    header.payloadType = kL16Type;
    header.sequenceNumber = static_cast<uint16_t>(1000 + index);
    header.timestamp = 5000u + static_cast<uint32_t>(index * packet_samples_);
    header.ssrc = 0x1234;
    std::vector<uint8_t> payload(2 * packet_samples_);
    for (int i = 0; i < packet_samples_; ++i) {
      const uint16_t s = static_cast<uint16_t>(source_[index * packet_samples_ + i]);
      payload[2 * i] = static_cast<uint8_t>(s >> 8);
      payload[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
    }
    return dejitter_->InsertPacket(header, payload.data(), static_cast<int>(payload.size()),
                                   static_cast<uint32_t>(arrival_ms * (kRate / 1000)), 0);
  }

  void SetSchedule(const std::vector<PacketNetworkModel::Arrival>& schedule) {
    schedule_ = schedule;
    next_ = 0;
  }

  // Continues the pulls, one per 10 ms of the clock, appending to `result`.
  void Pull(int pulls, PullResult* result) {
    for (int n = 0; n < pulls; ++n) {
      const int64_t now = static_cast<int64_t>(pulls_done_) * 10;
      while (next_ < schedule_.size() && schedule_[next_].arrival_ms <= now) {
        Insert(schedule_[next_].index, schedule_[next_].arrival_ms);
        ++next_;
        result->peak_buffered =
            std::max(result->peak_buffered, dejitter_->packet_buffer()->NumPacketsInBuffer());
      }
      int16_t out[960];
      int samples = 0, channels = 0, carried = 0;
      bool first = false;
      DejitterOutputType type = kOutputNormal;
      if (dejitter_->GetAudio(960, out, &samples, &channels, &type, &carried, &first) != 0) {
        ++result->errors;
        samples = kBlock;
        channels = 1;
        std::fill(out, out + kBlock, 0);
      }
      EXPECT_EQ(kBlock, samples);
      EXPECT_EQ(1, channels);
      if (first) {
        ++result->first_audio_count;
        result->first_audio_block = pulls_done_;
      }
      result->audio.insert(result->audio.end(), out, out + samples * channels);
      result->target_ms.push_back(dejitter_->delay_manager()->TargetDelayMs());
      ++pulls_done_;
      clock_.AdvanceMs(10);
    }
  }

  PullResult Run(const std::vector<PacketNetworkModel::Arrival>& schedule, int pulls) {
    SetSchedule(schedule);
    PullResult result;
    Pull(pulls, &result);
    return result;
  }

  // The lag at which out[i] == source[i - lag] over [from, to) of the output,
  // or -1 when no lag in [0, max_lag] matches exactly.
  int ExactLag(const std::vector<int16_t>& out, size_t from, size_t to, int max_lag) const {
    for (int lag = 0; lag <= max_lag; ++lag) {
      bool ok = from >= static_cast<size_t>(lag);
      for (size_t i = from; ok && i < to; ++i) {
        const size_t s = i - lag;
        ok = s < source_.size() && out[i] == source_[s];
      }
      if (ok) return lag;
    }
    return -1;
  }

  // The lag at which out[s + lag] == source[s] for every s in [from, to) of
  // the source, or -1.
  int SourceLag(const std::vector<int16_t>& out, size_t from, size_t to, int max_lag) const {
    for (int lag = 0; lag <= max_lag; ++lag) {
      bool ok = to + lag <= out.size();
      for (size_t s = from; ok && s < to; ++s) ok = out[s + lag] == source_[s];
      if (ok) return lag;
    }
    return -1;
  }

  const std::vector<int16_t>& source() const { return source_; }
  DejitterImpl* dejitter() { return dejitter_.get(); }

 private:
  SimulatedClock clock_;
  const int packet_samples_;
  std::unique_ptr<DejitterImpl> dejitter_;
  std::vector<int16_t> source_;
  std::vector<PacketNetworkModel::Arrival> schedule_;
  size_t next_ = 0;
  int pulls_done_ = 0;
};

double RmsDb(const std::vector<int16_t>& x, size_t from, size_t length) {
  double sum = 0;
  for (size_t i = from; i < from + length && i < x.size(); ++i) sum += double(x[i]) * x[i];
  return 10.0 * std::log10(sum / length + 1e-9);
}

// Largest step across the boundary of two 10 ms blocks.
int MaxBlockEdgeStep(const std::vector<int16_t>& x, size_t from, size_t to) {
  int worst = 0;
  for (size_t i = std::max<size_t>(from, kBlock); i < to && i < x.size(); i += kBlock) {
    worst = std::max(worst, std::abs(int(x[i]) - int(x[i - 1])));
  }
  return worst;
}

TEST(DejitterStreamTest, CleanStreamComesOutBitExactAtConstantDelay) {
  constexpr int kPackets = 200;
  DejitterStream stream(kPackets);
  PacketNetworkModel network(7, 20);
  const int pulls = 2 * kPackets;
  const PullResult r = stream.Run(network.Schedule(kPackets), pulls);
  EXPECT_EQ(0, r.errors);
  EXPECT_EQ(static_cast<size_t>(pulls) * kBlock, r.audio.size());
  EXPECT_EQ(1, r.first_audio_count);
  EXPECT_EQ(0, r.first_audio_block);
  // After 300 ms of warm-up every sample is the source's, at one lag.
  const size_t from = 30 * kBlock;
  const size_t to = static_cast<size_t>(kPackets - 10) * kPacketSamples;
  const int lag = stream.ExactLag(r.audio, from, to, 4 * kPacketSamples);
  EXPECT_GE(lag, 0);
}

TEST(DejitterStreamTest, TenMsPacketsInThirtyMsBurstsPlayEveryPull) {
  // Three 10 ms packets arrive together every 30 ms. Below its target the
  // buffer stretches blocks that need two packets each; both must decode.
  constexpr int kPackets = 300;
  DejitterStream stream(kPackets, kBlock);
  std::vector<PacketNetworkModel::Arrival> schedule;
  for (int i = 0; i < kPackets; ++i) schedule.push_back({i, (i / 3) * 30 + 20});
  const PullResult r = stream.Run(schedule, kPackets);
  EXPECT_EQ(0, r.errors);
  // Once the target is reached every sample is the source's, at one lag.
  const size_t from = 100 * kBlock;
  const size_t to = static_cast<size_t>(kPackets - 10) * kBlock;
  EXPECT_GE(stream.ExactLag(r.audio, from, to, 10 * kBlock), 0);
}

// Every three seconds three packets in a row come 50, 90 and 130 ms late,
// as behind a sender's or a server's periodic burst: the buffer runs dry and
// conceals, then the late packets arrive. Played live, the delay they add is
// cut away again by time-compression, audio the sender sent; a file keeps
// every sample that came and plays on at the longer delay.
TEST(DejitterStreamTest, AFileKeepsThePacketsThatCameLate) {
  constexpr int kPackets = 1000;  // 20 s
  std::vector<PacketNetworkModel::Arrival> schedule;
  for (int i = 0; i < kPackets; ++i) {
    const int phase = i % 150;
    const int late = phase == 100 ? 50 : phase == 101 ? 90 : phase == 102 ? 130 : 0;
    schedule.push_back({i, int64_t{i} * 20 + 20 + late});
  }
  std::sort(schedule.begin(), schedule.end(),
            [](const PacketNetworkModel::Arrival& a, const PacketNetworkModel::Arrival& b) {
              return a.arrival_ms < b.arrival_ms;
            });
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "into a file" : "played live");
    DejitterStream stream(kPackets);
    stream.dejitter()->SetKeepReceivedAudio(keep);
    stream.SetSchedule(schedule);
    PullResult r;
    int64_t accelerated = 0;
    for (int window = 0; window < 2 * kPackets / 200 + 1; ++window) {
      stream.Pull(200, &r);
      DejitterNetworkStatistics stats;
      stream.dejitter()->NetworkStatistics(&stats);
      accelerated += stats.accelerated_samples;
    }
    EXPECT_EQ(0, r.errors);
    if (!keep) {
      EXPECT_GT(accelerated, 0) << "the fixture no longer makes the buffer cut";
      continue;
    }
    EXPECT_EQ(0, accelerated);
    // Once the delay has grown past the lateness, the rest of the source
    // comes out whole, at one lag.
    const size_t from = static_cast<size_t>(600) * kPacketSamples;
    const size_t to = static_cast<size_t>(kPackets - 10) * kPacketSamples;
    EXPECT_GE(stream.SourceLag(r.audio, from, to, 40 * kPacketSamples), 0);
  }
}

// Every packet of a stream goes back to the instance's pool: the heap makes
// packets and list nodes only for the most ever held at once, whether the
// network is clean, late in bursts or lossy, played live or into a file.
TEST(DejitterStreamTest, TheStreamsPacketsAndListNodesAreReused) {
  constexpr int kPackets = 1000;
  struct Case {
    const char* name;
    bool keep;  // into a file: the buffer grows over the late bursts
    void (*script)(PacketNetworkModel*);
  };
  const Case cases[] = {
      {"clean", false, [](PacketNetworkModel*) {}},
      {"jitter and loss", false,
       [](PacketNetworkModel* n) {
         n->LoseRange(200, 204);
         n->Swap(300);
         n->Jitter(400, 699, 120);
       }},
      {"jitter into a file", true, [](PacketNetworkModel* n) { n->Jitter(100, 899, 200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DejitterStream stream(kPackets);
    stream.dejitter()->SetKeepReceivedAudio(c.keep);
    PacketNetworkModel network(13, 20);
    c.script(&network);
    const std::vector<PacketNetworkModel::Arrival> arrivals = network.Schedule(kPackets);
    const PullResult r = stream.Run(arrivals, 2 * kPackets + 100);
    EXPECT_EQ(0, r.errors);
    const PacketPool* pool = stream.dejitter()->packet_pool();
    // Each arrival is a packet of the pool, and a list node.
    EXPECT_GE(pool->packets_made() + pool->packets_reused(), arrivals.size());
    EXPECT_GE(pool->nodes_made() + pool->nodes_reused(), arrivals.size());
    // Beyond those held: the one on its way in and those of one extraction.
    const size_t most = static_cast<size_t>(r.peak_buffered) + 4;
    EXPECT_LE(pool->packets_made(), most) << "peak " << r.peak_buffered;
    EXPECT_LE(pool->nodes_made(), most) << "peak " << r.peak_buffered;
    EXPECT_LE(pool->idle(), most);
  }
}

TEST(DejitterStreamTest, ScriptedLossSwapAndJitter) {
  constexpr int kPackets = 1000;
  DejitterStream stream(kPackets);
  PacketNetworkModel network(11, 20);
  network.Lose(50);
  network.LoseRange(120, 121);
  network.LoseRange(200, 204);
  network.Swap(300);
  network.Jitter(400, 699, 120);
  stream.SetSchedule(network.Schedule(kPackets));
  PullResult r;
  stream.Pull(2 * 380, &r);
  DejitterNetworkStatistics loss_stats;
  ASSERT_EQ(0, stream.dejitter()->NetworkStatistics(&loss_stats));
  stream.Pull(2 * 320 + 100, &r);
  DejitterNetworkStatistics after;
  ASSERT_EQ(0, stream.dejitter()->NetworkStatistics(&after));
  stream.Pull(2 * 300, &r);
  ASSERT_EQ(0, stream.dejitter()->NetworkStatistics(&after));
  EXPECT_EQ(0, r.errors);
  EXPECT_EQ(static_cast<size_t>(2 * 380 + 2 * 320 + 100 + 2 * 300) * kBlock, r.audio.size());
  EXPECT_EQ(1, r.first_audio_count);

  // Eight lost packets of about 380 in the first interval.
  EXPECT_GE(loss_stats.loss_rate_q14, StatisticsCalculator::CalculateQ14Ratio(8, 385));
  EXPECT_LE(loss_stats.loss_rate_q14, StatisticsCalculator::CalculateQ14Ratio(8, 375));

  // Splices are no harder than the signal's own steps.
  const int clean_step = tavro::me_test::MaxStep(stream.source());
  EXPECT_LE(MaxBlockEdgeStep(r.audio, 0, r.audio.size()), clean_step * 3 / 2);

  struct Gap {
    int first;
    int last;
  };
  const Gap gaps[] = {{50, 50}, {120, 121}, {200, 204}};
  for (const Gap& gap : gaps) {
    SCOPED_TRACE(gap.first);
    const size_t gap_start = static_cast<size_t>(gap.first) * kPacketSamples;
    const size_t gap_end = static_cast<size_t>(gap.last + 1) * kPacketSamples;
    // Before the gap (but for the last block, which the concealment's
    // overlap may smooth): exact at one lag; the concealment takes its place.
    const int lag_before = stream.SourceLag(r.audio, gap_start - 1600, gap_start - 160, 4000);
    ASSERT_GE(lag_before, 0);
    const double level = RmsDb(r.audio, gap_start + lag_before, 320) -
                         RmsDb(stream.source(), gap_start, 320);
    EXPECT_GE(level, -6.0);
    EXPECT_LE(level, 1.0);
    // From 50 ms after the gap: exact again at one lag.
    const size_t again = gap_end + 800;
    EXPECT_GE(stream.SourceLag(r.audio, again, again + 3200, 4000), 0);
  }

  // The swapped pair plays whole and in order.
  EXPECT_GE(stream.SourceLag(r.audio, 300 * kPacketSamples, 302 * kPacketSamples, 4000), 0);

  // The target rises under jitter and falls back after; the buffer shrinks by accelerating.
  const int target_before = r.target_ms[2 * 380 - 1];
  const int target_peak = *std::max_element(r.target_ms.begin() + 2 * 380,
                                            r.target_ms.begin() + 2 * 700);
  EXPECT_GT(target_peak, target_before);
  EXPECT_LT(r.target_ms.back(), target_peak);
  EXPECT_GT(after.accelerate_rate_q14, 0);
}

// One Opus receive instance at 48 kHz on a manual clock: packet i of a
// stream goes in, 10 ms blocks come out.
class OpusReceiver {
 public:
  static constexpr int kFsHz = 48000;
  static constexpr int kFrame = 960;
  static constexpr int kOut = 480;
  static constexpr uint8_t kPt = 122;

  OpusReceiver() : clock_(1000000) {
    Dejitter::Config config;
    config.clock = &clock_;
    config.sample_rate_hz = kFsHz;
    dejitter_.reset(static_cast<DejitterImpl*>(Dejitter::Create(config)));
    EXPECT_EQ(0, dejitter_->RegisterPayloadType(kDecoderOpusFb, kPt));
  }

  int Insert(int index, const std::vector<uint8_t>& payload, int pull, int frame = kFrame) {
    RTPHeader header;
    header.payloadType = kPt;
    header.sequenceNumber = static_cast<uint16_t>(100 + index);
    header.timestamp = 7000u + static_cast<uint32_t>(index * frame);
    header.ssrc = 0x0955;
    return dejitter_->InsertPacket(header, payload.data(), static_cast<int>(payload.size()),
                                   static_cast<uint32_t>(pull * kOut), 0);
  }

  // One 10 ms block onto audio(); the clock moves on by 10 ms.
  void Pull() {
    int16_t out[960];
    int samples = 0, channels = 0, carried = 0;
    bool first = false;
    DejitterOutputType type = kOutputNormal;
    ASSERT_EQ(0, dejitter_->GetAudio(960, out, &samples, &channels, &type, &carried, &first));
    ASSERT_EQ(kOut, samples);
    ASSERT_EQ(1, channels);
    audio_.insert(audio_.end(), out, out + samples);
    clock_.AdvanceMs(10);
  }

  DejitterImpl* dejitter() { return dejitter_.get(); }
  const std::vector<int16_t>& audio() const { return audio_; }

 private:
  SimulatedClock clock_;
  std::unique_ptr<DejitterImpl> dejitter_;
  std::vector<int16_t> audio_;
};

// Opus packets of a 1 kHz tone at 48 kHz, 20 ms each, arriving on time but
// for the lost ones; the decoder's own concealment fills the loss.
class OpusToneStream {
 public:
  static constexpr int kFsHz = OpusReceiver::kFsHz;
  static constexpr int kFrame = OpusReceiver::kFrame;
  static constexpr int kOut = OpusReceiver::kOut;
  static constexpr double kAmplitude = 0.3 * 32767;

  explicit OpusToneStream(int packets) {
    TavroRtcOpusEncInst* enc = nullptr;
    EXPECT_EQ(0, TavroRtcOpus_EncoderCreate(&enc, kFsHz, 1, 1));
    TavroRtcOpus_SetBitRate(enc, 64000);
    std::vector<int16_t> pcm(kFrame);
    for (int p = 0; p < packets; ++p) {
      for (int i = 0; i < kFrame; ++i) {
        const double t = static_cast<double>(p * kFrame + i) / kFsHz;
        pcm[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * 1000.0 * t)));
      }
      uint8_t out[1500];
      const int n = TavroRtcOpus_Encode(enc, pcm.data(), kFrame, sizeof out, out);
      EXPECT_GT(n, 0);
      payloads_.emplace_back(out, out + std::max(n, 0));
    }
    TavroRtcOpus_EncoderFree(enc);
  }

  // Pulls 10 ms blocks while packet i arrives at i x 20 ms unless lost; the
  // minimum delay changes at the given pull.
  void Run(int pulls, const std::vector<int>& lost, int delay_pull, int delay_ms) {
    for (int n = 0; n < pulls; ++n) {
      if (n == delay_pull) rx_.dejitter()->SetMinimumDelay(delay_ms);
      const int index = n / 2;
      if (n % 2 == 0 && index < static_cast<int>(payloads_.size()) &&
          std::find(lost.begin(), lost.end(), index) == lost.end()) {
        EXPECT_EQ(0, rx_.Insert(index, payloads_[index], n));
      }
      rx_.Pull();
      if (::testing::Test::HasFatalFailure()) return;
      expands_.push_back(rx_.dejitter()->decision_logic()->num_consecutive_expands());
    }
  }

  const std::vector<int16_t>& audio() const { return rx_.audio(); }
  // Consecutive expand operations after each pull.
  const std::vector<int>& expands() const { return expands_; }

 private:
  OpusReceiver rx_;
  std::vector<std::vector<uint8_t>> payloads_;
  std::vector<int> expands_;
};

// The decoder conceals a whole 20 ms frame per expand; a loss gets as many
// frames of concealment as it lost, also while the buffer sits below its
// target (a raised minimum delay), where the jitter buffer would rather
// wait for the next packet than skip.
TEST(DejitterStreamTest, OpusLossIsConcealedForAsLongAsItLasted) {
  struct Case {
    const char* name;
    std::vector<int> lost;
    int delay_ms;
  };
  // Above its target the buffer may skip part of a loss instead.
  const Case cases[] = {
      {"one packet", {100}, 0},
      {"one packet, below target", {100}, 120},
      {"two packets", {100, 101}, 0},
      {"two packets, below target", {100, 101}, 120},
  };
  const double reference_db = 20.0 * std::log10(OpusToneStream::kAmplitude / std::sqrt(2.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpusToneStream stream(160);
    // The minimum delay rises 100 ms before the loss: the filtered level
    // still lies under the new target when the loss comes.
    stream.Run(300, c.lost, c.delay_ms > 0 ? 190 : -1, c.delay_ms);
    const int expands = *std::max_element(stream.expands().begin(), stream.expands().end());
    EXPECT_GE(expands, 1);
    EXPECT_LE(expands, static_cast<int>(c.lost.size()));
    if (c.delay_ms > 0) {
      EXPECT_EQ(static_cast<int>(c.lost.size()), expands);
    }
    // Every 100 ms window from 200 ms on, in steps of 10 ms, keeps the level.
    const std::vector<int16_t>& out = stream.audio();
    const size_t window = 4800;
    for (size_t w = 20 * OpusToneStream::kOut; w + window <= out.size();
         w += OpusToneStream::kOut) {
      ASSERT_NEAR(reference_db, RmsDb(out, w, window), 1.0) << w / OpusToneStream::kOut;
    }
  }
}


// Speech, a DTX pause and a marker tone after it, coded by libopus with DTX
// (VOIP, VBR, 48 kHz, mono or the same in both channels; packets of 20 ms,
// or of 120 ms, six frames in one) and sent as a sender of that kind sends
// it: every packet, without the DTX packets of a run but its first, or none
// of them (only the encoder's noise updates, about 400 ms apart, go while it
// is silent, their stamps leaping over what was left out).
enum class DtxSends { kEveryPacket, kFirstOfARun, kNoiseUpdatesOnly };

class OpusDtxStream {
 public:
  static constexpr int kFsHz = OpusReceiver::kFsHz;
  static constexpr int kOut = OpusReceiver::kOut;
  static constexpr int kSpeechEndMs = 2000;
  static constexpr int kMarkerFromMs = 5000;
  static constexpr int kMarkerToMs = 5500;
  static constexpr int kLengthMs = 6500;

  explicit OpusDtxStream(DtxSends sends, int channels = 1, int frame_ms = 20)
      : frame_ms_(frame_ms), frame_(kFsHz / 1000 * frame_ms), packets_(kLengthMs / frame_ms) {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(kFsHz, channels, OPUS_APPLICATION_VOIP, &error);
    EXPECT_EQ(OPUS_OK, error);
    opus_encoder_ctl(enc, OPUS_SET_DTX(1));
    opus_encoder_ctl(enc, OPUS_SET_VBR(1));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    std::vector<int16_t> pcm(static_cast<size_t>(frame_ * channels));
    bool in_run = false;
    for (int p = 0; p < packets_; ++p) {
      for (int i = 0; i < frame_; ++i) {
        const double t = static_cast<double>(p * frame_ + i) / kFsHz;
        const bool marker = t * 1000 >= kMarkerFromMs && t * 1000 < kMarkerToMs;
        const bool sound = t * 1000 < kSpeechEndMs || marker;
        const double hz = marker ? 880.0 : 440.0;
        const int16_t v = sound ? static_cast<int16_t>(std::lround(0.3 * 32767 * std::sin(2 * M_PI * hz * t))) : 0;
        for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i * channels + c)] = v;
      }
      uint8_t out[1500];
      const int n = opus_encode(enc, pcm.data(), frame_, out, sizeof out);
      EXPECT_GT(n, 0);
      // Nothing to say: one byte, two with a count of empty frames.
      const bool dtx = n <= 2;
      if (dtx && (sends == DtxSends::kNoiseUpdatesOnly ||
                  (in_run && sends == DtxSends::kFirstOfARun))) {
        payloads_.emplace_back();
      } else {
        payloads_.emplace_back(out, out + std::max(n, 0));
      }
      in_run = dtx;
    }
    opus_encoder_destroy(enc);
  }

  // Packet i leaves at i x its length and arrives after up to `jitter_ms`;
  // one 10 ms pull per 10 ms. `keep`: the audio goes to a file.
  void Run(int pulls, int jitter_ms, bool keep) {
    rx_.dejitter()->SetKeepReceivedAudio(keep);
    tavro::me_test::PacketNetworkModel net(7, frame_ms_);
    if (jitter_ms > 0) net.Jitter(0, packets_, jitter_ms);
    const std::vector<PacketNetworkModel::Arrival> schedule = net.Schedule(packets_);
    size_t next = 0;
    for (int n = 0; n < pulls; ++n) {
      while (next < schedule.size() && schedule[next].arrival_ms <= n * 10) {
        const int index = schedule[next++].index;
        if (payloads_[index].empty()) continue;
        rx_.Insert(index, payloads_[index], n, frame_);
      }
      rx_.Pull();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  const std::vector<int16_t>& audio() const { return rx_.audio(); }

 private:
  const int frame_ms_, frame_, packets_;
  OpusReceiver rx_;
  std::vector<std::vector<uint8_t>> payloads_;
};

// Power of `hz` in a block (Goertzel), in dB of full scale.
double ToneDb(const std::vector<int16_t>& x, size_t from, size_t length, double hz, int rate) {
  const double w = 2 * M_PI * hz / rate;
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + length && i < x.size(); ++i) {
    const double s = x[i] / 32768.0 + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 10.0 * std::log10(power / (length * length / 4.0) + 1e-12);
}

// A 440 Hz tone, 3 s of silence that the encoder codes as DTX, then an
// 880 Hz marker of 500 ms: the marker is played once, as one stretch of its
// length, and not before its time (the pause keeps its length, less what a
// live playout may take off its delay while nothing is played; audio that
// goes to a file keeps it within a block or so, and the marker lies as far
// from the tone's start as it was sent, none of the tone cut away).
TEST(DejitterStreamTest, AMarkerAfterADtxPauseIsPlayedOnceAndOnTime) {
  struct Case {
    const char* name;
    DtxSends sends;
    int jitter_ms;
    bool keep;
    int channels = 1;
    int frame_ms = 20;
  };
  const Case cases[] = {
      {"every packet", DtxSends::kEveryPacket, 0, false},
      {"the first DTX packet of a run", DtxSends::kFirstOfARun, 0, false},
      {"every packet, jitter", DtxSends::kEveryPacket, 200, false},
      {"the first DTX packet of a run, jitter", DtxSends::kFirstOfARun, 200, false},
      {"to a file, every packet, jitter", DtxSends::kEveryPacket, 200, true},
      {"to a file, noise updates only", DtxSends::kNoiseUpdatesOnly, 0, true},
      {"to a file, noise updates only, jitter", DtxSends::kNoiseUpdatesOnly, 200, true},
      {"to a file, stereo, noise updates only", DtxSends::kNoiseUpdatesOnly, 0, true, 2},
      {"to a file, 120 ms packets, noise updates only", DtxSends::kNoiseUpdatesOnly, 0, true, 1, 120},
      {"to a file, 120 ms packets, noise updates only, jitter", DtxSends::kNoiseUpdatesOnly, 200, true, 1, 120},
      {"to a file, stereo 120 ms packets, noise updates only", DtxSends::kNoiseUpdatesOnly, 0, true, 2, 120},
  };
  constexpr int kBlock = OpusDtxStream::kOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpusDtxStream stream(c.sends, c.channels, c.frame_ms);
    stream.Run(2 * OpusDtxStream::kLengthMs / 10 + 60, c.jitter_ms, c.keep);
    const std::vector<int16_t>& out = stream.audio();
    double tone_start_ms = -1, tone_end_ms = -1;
    std::vector<std::pair<int, int>> marker_runs;  // [first, last] block
    for (size_t b = 0; b + kBlock <= out.size(); b += kBlock) {
      const int block = static_cast<int>(b / kBlock);
      if (ToneDb(out, b, kBlock, 440, OpusDtxStream::kFsHz) > -20) {
        if (tone_start_ms < 0) tone_start_ms = block * 10;
        tone_end_ms = (block + 1) * 10;
      }
      if (ToneDb(out, b, kBlock, 880, OpusDtxStream::kFsHz) <= -30) continue;
      if (!marker_runs.empty() && marker_runs.back().second == block - 1) {
        marker_runs.back().second = block;
      } else {
        marker_runs.push_back({block, block});
      }
    }
    ASSERT_GT(tone_end_ms, 0);
    std::string runs;
    for (const auto& r : marker_runs) runs += " " + std::to_string(r.first * 10) + "-" + std::to_string(r.second * 10 + 10);
    ASSERT_EQ(marker_runs.size(), 1u) << "marker energy at (ms):" << runs;
    const int length_ms = (marker_runs[0].second - marker_runs[0].first + 1) * 10;
    EXPECT_GE(length_ms, 440);  // time stretching may take a little
    EXPECT_LE(length_ms, 540);
    const double pause_ms = marker_runs[0].first * 10 - tone_end_ms;
    const double slack_ms = c.keep ? 20 : 100;
    EXPECT_GE(pause_ms, 3000 - slack_ms) << "tone ends at " << tone_end_ms << " ms";
    EXPECT_LE(pause_ms, 3000 + slack_ms) << "tone ends at " << tone_end_ms << " ms";
    if (c.keep) {
      EXPECT_NEAR(marker_runs[0].first * 10 - tone_start_ms, OpusDtxStream::kMarkerFromMs, slack_ms)
          << "the tone from " << tone_start_ms << " to " << tone_end_ms << " ms, the marker at" << runs;
    }
  }
}

}  // namespace
}  // namespace TavroRTC
