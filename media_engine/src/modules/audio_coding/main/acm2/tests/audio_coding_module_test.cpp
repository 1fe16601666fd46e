// The per-user audio coding module's receive half on a manual clock: codec
// registration, L16 packets into IncomingAudioPayload and 10 ms pulls to
// the per-user stream's callback, over a clean and a scripted network.
#include "audio_coding_module_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ICMFile.h"
#include "acm_codec_database.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "delay_manager.h"
#include "dejitter_impl.h"
#include "media_engine/audio_generators.h"
#include "media_engine/packet_network_model.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "modules/utility/interface/audio_frame.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace acm2 {
namespace {

using tavro::me_test::PacketNetworkModel;

constexpr int kRate = 16000;
constexpr int kPacketSamples = 320;  // 20 ms
constexpr int kBlock = 160;
using tavro::me_test::kL16Wb;
constexpr uint8_t kOpusFb = 122;

class StreamRecorder : public ACMAudioFileCallback {
 public:
  int onDecodeAudio(unsigned int timestamp, unsigned char flag, unsigned int channels,
                    unsigned char* pcm, unsigned int length, int) override {
    EXPECT_EQ(1u, channels);
    timestamps.push_back(timestamp);
    flags.push_back(flag);
    const size_t at = audio.size();
    audio.resize(at + length / 2);
    memcpy(audio.data() + at, pcm, length);
    return 0;
  }
  int onEncodeAudio(unsigned int, unsigned char, unsigned int, unsigned char*,
                    unsigned int) override {
    return 0;
  }
  std::vector<uint32_t> timestamps;
  std::vector<uint8_t> flags;
  std::vector<int16_t> audio;
};

CodecInst TableRow(int index) {
  CodecInst codec;
  ACMCodecDB::EntryAt(index, &codec);
  return codec;
}

class AudioCodingModuleTest : public ::testing::Test {
 protected:
  AudioCodingModuleTest() : clock_(1000000) {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
  }

  void CreateModule() {
    module_.reset(static_cast<AudioCodingModuleImpl*>(
        AudioCodingModule::Create(&context_, 7, &clock_)));
    module_->SetAudioFileCallback(&recorder_);
  }

  // A new module about to receive `packets` L16 packets of the vowel, on
  // time, from an empty recorder.
  void StartL16Stream(int packets) {
    recorder_ = StreamRecorder();
    CreateModule();
    ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kL16_16kHz)));
    MakeSource(packets);
    schedule_ = PacketNetworkModel(3, 20).Schedule(packets);
    next_ = 0;
    pulls_done_ = 0;
  }

  void MakeSource(int packets) {
    source_ = tavro::me_test::Vowel(140.0, kRate, static_cast<size_t>(packets) * kPacketSamples,
                                    0.3);
  }

  int Send(int index, uint32_t timestamp_base = 5000) {
    std::vector<uint8_t> payload(2 * kPacketSamples);
    for (int i = 0; i < kPacketSamples; ++i) {
      const uint16_t s = static_cast<uint16_t>(source_[index * kPacketSamples + i]);
      payload[2 * i] = static_cast<uint8_t>(s >> 8);
      payload[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
    }
    return module_->IncomingAudioPayload(
        payload.data(), static_cast<int>(payload.size()), kL16Wb,
        timestamp_base + static_cast<uint32_t>(index) * kPacketSamples,
        static_cast<uint16_t>(1000 + index), 0);
  }

  // One pull per 10 ms of the clock; packets of the schedule go in once
  // the clock reaches their arrival. Counts failed pulls.
  void Pull(int pulls) {
    for (int n = 0; n < pulls; ++n) {
      const int64_t now = static_cast<int64_t>(pulls_done_) * 10;
      while (next_ < schedule_.size() && schedule_[next_].arrival_ms <= now) {
        Send(schedule_[next_].index);
        ++next_;
      }
      int carried = 0;
      bool first = false;
      if (module_->PullAudio10Ms(kRate, &frame_, carried, first) != 0) ++errors_;
      if (first) ++first_audio_count_;
      targets_ms_.push_back(
          static_cast<DejitterImpl*>(module_->receiver()->dejitter())->delay_manager()
              ->TargetDelayMs());
      ++pulls_done_;
      clock_.AdvanceMs(10);
    }
  }

  // The lag at which out[s + lag] == source[s] for every s in [from, to).
  int SourceLag(size_t from, size_t to, int max_lag) const {
    const std::vector<int16_t>& out = recorder_.audio;
    for (int lag = 0; lag <= max_lag; ++lag) {
      bool ok = to + lag <= out.size();
      for (size_t s = from; ok && s < to; ++s) ok = out[s + lag] == source_[s];
      if (ok) return lag;
    }
    return -1;
  }

  SimulatedClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  std::unique_ptr<AudioCodingModuleImpl> module_;
  StreamRecorder recorder_;
  AudioFrame frame_;
  std::vector<int16_t> source_;
  std::vector<PacketNetworkModel::Arrival> schedule_;
  size_t next_ = 0;
  int pulls_done_ = 0;
  int errors_ = 0;
  int first_audio_count_ = 0;
  std::vector<int> targets_ms_;  // the delay manager's target after every pull
};

double RmsDb(const std::vector<int16_t>& x, size_t from, size_t length) {
  double sum = 0;
  for (size_t i = from; i < from + length && i < x.size(); ++i) sum += double(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(length) + 1e-9);
}

TEST_F(AudioCodingModuleTest, ConstructionRegistersComfortNoiseAndRed) {
  CreateModule();
  CodecInst codec;
  EXPECT_EQ(127, module_->receiver()->RedPayloadType());
  for (uint8_t cn : {13, 98, 99, 100}) {
    SCOPED_TRACE(static_cast<int>(cn));
    EXPECT_EQ(0, module_->receiver()->DecoderByPayloadType(cn, &codec));
    EXPECT_STRCASEEQ("CN", codec.plname);
  }
  EXPECT_EQ(-1, module_->GetReceiveCodec(&codec));
  EXPECT_EQ(kRate, module_->GetReceiveSampleRate());
  // Re-initialising drops the speech codecs and keeps the master codecs.
  ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kL16_16kHz)));
  ASSERT_EQ(0, module_->InitializeReceiver());
  EXPECT_EQ(-1, module_->receiver()->DecoderByPayloadType(kL16Wb, &codec));
  EXPECT_EQ(0, module_->receiver()->DecoderByPayloadType(98, &codec));
}

TEST_F(AudioCodingModuleTest, ReceiveCodecRegistration) {
  CreateModule();
  struct Case {
    const char* name;
    CodecInst codec;
    int result;
    const char* trace;
  };
  CodecInst three = TableRow(ACMCodecDB::kL16_16kHz);
  three.channels = 3;
  CodecInst unknown = TableRow(ACMCodecDB::kL16_16kHz);
  strcpy(unknown.plname, "NOSUCH");
  CodecInst bad_pt = TableRow(ACMCodecDB::kL16_16kHz);
  bad_pt.payload_type = 128;
  const Case cases[] = {
      {"three channels", three, -1, "Unsupported number of channels, 3."},
      {"unknown codec", unknown, -1, "Wrong codec params to be registered as receive codec"},
      {"payload type 128", bad_pt, -1, "Invalid payload-type 128 for L16."},
      {"L16 16 kHz", TableRow(ACMCodecDB::kL16_16kHz), 0, nullptr},
      {"Opus 48 kHz", TableRow(ACMCodecDB::kOpusFb), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::me_test::ScopedTraceCapture capture;
    EXPECT_EQ(c.result, module_->RegisterReceiveCodec(c.codec));
    capture.Flush();
    if (c.trace) {
      EXPECT_FALSE(capture.sink().Matching(c.trace).empty());
    }
  }
  CodecInst got;
  ASSERT_EQ(0, module_->receiver()->DecoderByPayloadType(kOpusFb, &got));
  EXPECT_EQ(1, got.channels);
}

TEST_F(AudioCodingModuleTest, OpusRecordingChannelSetsTheChannelsOfPayloadType122) {
  parameters_.writeInt("che.audio.opus_recording_channel", 2);
  CreateModule();
  ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kOpusFb)));
  CodecInst got;
  ASSERT_EQ(0, module_->receiver()->DecoderByPayloadType(kOpusFb, &got));
  EXPECT_EQ(2, got.channels);
  // Other Opus rows keep their own count.
  ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kOpus)));
  ASSERT_EQ(0, module_->receiver()->DecoderByPayloadType(120, &got));
  EXPECT_EQ(1, got.channels);
}

TEST_F(AudioCodingModuleTest, SettingsOutsideTheirRangesAreRefused) {
  CreateModule();
  tavro::me_test::ScopedTraceCapture capture;
  EXPECT_EQ(-1, module_->SetMinimumPlayoutDelay(10001));
  EXPECT_EQ(-1, module_->SetMinimumPlayoutDelay(-1));
  EXPECT_EQ(0, module_->SetMinimumPlayoutDelay(1000));
  EXPECT_EQ(-1, module_->SetMaximumPlayoutDelay(10001));
  EXPECT_EQ(0, module_->SetMaximumPlayoutDelay(0));
  EXPECT_EQ(-1, module_->SetAudioRouting(6));
  EXPECT_EQ(-1, module_->SetAudioRouting(-1));
  EXPECT_EQ(0, module_->SetAudioRouting(5));
  EXPECT_EQ(-1, module_->SetExternalJitterInfo(-1, false));
  EXPECT_EQ(-1, module_->IncomingAudioPayload(nullptr, -1, kL16Wb, 0, 0, 0));
  EXPECT_EQ(-1, module_->SetInitialPlayoutDelay(10001));
  EXPECT_EQ(-1, module_->EnableNack(501));
  capture.Flush();
  EXPECT_EQ(2u, capture.sink().Matching("Audio routing value invalid.").size());
  EXPECT_EQ(1u,
            capture.sink().Matching("payload-length cannot be negative").size());
}

TEST_F(AudioCodingModuleTest, CleanStreamReachesTheCallbackBitExact) {
  constexpr int kPackets = 200;
  CreateModule();
  ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kL16_16kHz)));
  MakeSource(kPackets);
  schedule_ = PacketNetworkModel(7, 20).Schedule(kPackets);
  const int pulls = 2 * kPackets;
  Pull(pulls);
  EXPECT_EQ(0, errors_);
  EXPECT_EQ(1, first_audio_count_);
  ASSERT_EQ(static_cast<size_t>(pulls) * kBlock, recorder_.audio.size());
  ASSERT_EQ(static_cast<size_t>(pulls), recorder_.timestamps.size());
  EXPECT_TRUE(std::all_of(recorder_.flags.begin(), recorder_.flags.end(),
                          [](uint8_t f) { return f == 0; }));
  // After the warm-up (the buffer grows to its target) every sample is the
  // source's at one lag.
  EXPECT_GE(SourceLag(30 * kPacketSamples, (kPackets - 10) * kPacketSamples, 4000), 0);
  CodecInst codec;
  ASSERT_EQ(0, module_->GetReceiveCodec(&codec));
  EXPECT_EQ(kL16Wb, codec.payload_type);
  EXPECT_EQ(kRate, module_->GetReceiveSampleRate());
  EXPECT_EQ(kRate, frame_.playout_frequency_);
  EXPECT_EQ(7, frame_.id_);
  uint32_t playout = 0;
  EXPECT_EQ(0, module_->GetPlayoutTimestamp(&playout));
}

TEST_F(AudioCodingModuleTest, ScriptedNetworkIsConcealedAndCounted) {
  constexpr int kPackets = 1000;
  CreateModule();
  ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kL16_16kHz)));
  MakeSource(kPackets);
  PacketNetworkModel network(11, 20);
  network.Lose(50);
  network.LoseRange(120, 121);
  network.LoseRange(200, 204);
  network.Swap(300);
  network.Jitter(400, 699, 120);
  schedule_ = network.Schedule(kPackets);
  Pull(2 * 380);
  ReceiverNetworkStatistics loss;
  ASSERT_EQ(0, module_->GetNetworkStatistics(&loss));
  const int target_before = targets_ms_.back();
  Pull(2 * 320 + 100);  // the jittered packets
  ReceiverNetworkStatistics during;
  ASSERT_EQ(0, module_->GetNetworkStatistics(&during));
  const int target_peak = *std::max_element(targets_ms_.begin() + 2 * 380, targets_ms_.end());
  Pull(2 * 300);
  ReceiverNetworkStatistics after;
  ASSERT_EQ(0, module_->GetNetworkStatistics(&after));
  EXPECT_EQ(0, errors_);
  EXPECT_EQ(1, first_audio_count_);
  EXPECT_EQ(static_cast<size_t>(pulls_done_) * kBlock, recorder_.audio.size());

  // Eight of about 380 packets were lost.
  EXPECT_NEAR(loss.loss_rate_q14, 8 * 16384 / 380, 16384 / 380);
  // Splices are no harder than the signal's own steps.
  const std::vector<int16_t>& out = recorder_.audio;
  int worst = 0;
  for (size_t i = kBlock; i < out.size(); i += kBlock) {
    worst = std::max(worst, std::abs(out[i] - out[i - 1]));
  }
  EXPECT_LE(worst, tavro::me_test::MaxStep(source_) * 3 / 2);
  const int gaps[][2] = {{50, 50}, {120, 121}, {200, 204}};
  for (const auto& gap : gaps) {
    SCOPED_TRACE(gap[0]);
    const size_t gap_start = static_cast<size_t>(gap[0]) * kPacketSamples;
    const int lag = SourceLag(gap_start - 1600, gap_start - kBlock, 4000);
    ASSERT_GE(lag, 0);
    // The concealment's first 20 ms keep the level.
    const double level = RmsDb(out, gap_start + lag, kPacketSamples) -
                         RmsDb(source_, gap_start, kPacketSamples);
    EXPECT_GE(level, -6.0);
    EXPECT_LE(level, 1.0);
    // Bit-exact again from 50 ms after the gap.
    const size_t again = static_cast<size_t>(gap[1] + 1) * kPacketSamples + 800;
    EXPECT_GE(SourceLag(again, again + 3200, 4000), 0);
  }
  // The swapped pair plays whole and in order.
  EXPECT_GE(SourceLag(300 * kPacketSamples, 302 * kPacketSamples, 4000), 0);
  // The target rises under jitter; the buffer drains by accelerating after.
  EXPECT_GT(target_peak, target_before);
  EXPECT_LT(targets_ms_.back(), target_peak);
  EXPECT_GT(after.accelerate_rate_q14, 0);
}

TEST_F(AudioCodingModuleTest, TimestampsFarBehindFlushFromTheEleventhPacket) {
  constexpr int kPackets = 60;
  CreateModule();
  ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kL16_16kHz)));
  MakeSource(kPackets);
  // The stream starts 20 s into its timeline, past the 4 s the guard needs.
  const uint32_t base = 20 * kRate;
  for (int i = 0; i < 20; ++i) {
    Send(i, base);
    int carried = 0;
    bool first = false;
    module_->PullAudio10Ms(kRate, &frame_, carried, first);
    module_->PullAudio10Ms(kRate, &frame_, carried, first);
    clock_.AdvanceMs(20);
  }
  for (int i = 20; i < 24; ++i) Send(i, base);  // keeps the buffer filled
  tavro::me_test::ScopedTraceCapture capture;
  // More than 10 s of samples back: ten are only counted.
  for (int n = 0; n < 10; ++n) {
    Send(24 + n, base - 11 * kRate);
    EXPECT_EQ(n + 1, module_->late_timestamp_count());
  }
  capture.Flush();
  EXPECT_TRUE(capture.sink().Matching("jitter buffer flushed").empty());
  int packets = 0;
  module_->BufferedPackets(&packets);
  EXPECT_GE(packets, 4);
  // The eleventh flushes the buffer; it starts the stream anew.
  Send(34, base - 11 * kRate);
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("jitter buffer flushed").size());
  module_->BufferedPackets(&packets);
  EXPECT_EQ(1, packets);
}

TEST_F(AudioCodingModuleTest, PreBufferingPullsFailWithoutATrace) {
  parameters_.writeBool("che.audio.dejitter.pre_buffing", true);
  CreateModule();
  ASSERT_EQ(0, module_->RegisterReceiveCodec(TableRow(ACMCodecDB::kL16_16kHz)));
  ASSERT_EQ(0, module_->SetMinimumPlayoutDelay(200));
  MakeSource(40);
  tavro::me_test::ScopedTraceCapture capture;
  int failed = 0, index = 0;
  for (int n = 0; n < 40; ++n) {
    if (n % 2 == 0) Send(index++);
    int carried = 0;
    bool first = false;
    if (module_->PullAudio10Ms(kRate, &frame_, carried, first) != 0) ++failed;
    clock_.AdvanceMs(10);
  }
  capture.Flush();
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, 40);
  EXPECT_TRUE(capture.sink().Matching("PlayoutData failed").empty());
  EXPECT_EQ(static_cast<size_t>(40 - failed) * kBlock, recorder_.audio.size());
}

TEST_F(AudioCodingModuleTest, AvSyncFlagRoutesThroughTheAlignerWhenTheNewMethodIsOn) {
  struct Case {
    bool new_method;
    uint8_t flag;
    uint8_t delivered_flag;
  };
  const Case cases[] = {{false, 1, 0}, {true, 0, 0}, {true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.new_method) * 10 + c.flag);
    parameters_.writeBool("che.audio.new_avsync_method", c.new_method);
    StartL16Stream(30);
    module_->SetAvSyncFlag(c.flag);
    Pull(60);
    EXPECT_EQ(0, errors_);
    EXPECT_EQ(c.flag, frame_.avsync_);
    ASSERT_FALSE(recorder_.flags.empty());
    EXPECT_EQ(c.delivered_flag, recorder_.flags.back());
    EXPECT_EQ(recorder_.flags.size() * kBlock, recorder_.audio.size());
    if (!c.delivered_flag) {
      EXPECT_EQ(60u, recorder_.flags.size());
    } else {
      // The aligner's grid follows the playout timestamps: the stretched
      // start-up is trimmed, and every chunk is 10 ms after the last.
      EXPECT_LT(recorder_.flags.size(), 60u);
      for (size_t i = 1; i < recorder_.timestamps.size(); ++i) {
        EXPECT_EQ(static_cast<uint32_t>(kBlock),
                  recorder_.timestamps[i] - recorder_.timestamps[i - 1]);
      }
    }
  }
}


// A sender that stops after 60 packets: without word from the server the
// jitter buffer conceals the loss with sound made from the last packets;
// once the server said the sender muted, what was buffered still plays out
// whole and the blocks after it are silent, until the sender is back.
TEST_F(AudioCodingModuleTest, ASenderThatMutedGetsNoConcealmentAfterItsLastPacket) {
  for (bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "not muted");
    StartL16Stream(60);
    Pull(120);
    if (muted) module_->SetSenderMuted(true);
    Pull(60);
    EXPECT_EQ(0, errors_);
    // Up to its last 20 ms (the jitter buffer holds back the tail it
    // cross-fades) the source plays at one lag; the blocks after its end.
    const int lag = SourceLag(30 * kPacketSamples, source_.size() - 2 * kBlock, 4000);
    ASSERT_GE(lag, 0) << "the stream did not play out whole";
    const size_t after = source_.size() + static_cast<size_t>(lag) + kBlock;
    ASSERT_LT(after + 10 * kBlock, recorder_.audio.size());
    const double level = RmsDb(recorder_.audio, after, 10 * kBlock);
    if (muted) {
      EXPECT_LT(level, -60.0) << "concealment after the mute";
    } else {
      EXPECT_GT(level, 20.0) << "no concealment at all: the case shows nothing";
    }
    if (!muted) continue;
    // Back: its next packets play again.
    module_->SetSenderMuted(false);
    const size_t before = recorder_.audio.size();
    for (int i = 0; i < 20; ++i) {
      Send(i, 5000 + 200 * kPacketSamples);
      Pull(2);
    }
    EXPECT_GT(RmsDb(recorder_.audio, before + 10 * kBlock, 10 * kBlock), 40.0);
  }
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
