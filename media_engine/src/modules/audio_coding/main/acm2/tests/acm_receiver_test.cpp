// The receive half of the audio coding module over a real jitter buffer.
#include "acm_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "acm_codec_database.h"
#include "common_audio/resampler/include/frame_resampler.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "modules/utility/interface/audio_frame.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace acm2 {
namespace {

using tavro::me_test::kL16Wb;
constexpr uint8_t kRed = 127;
constexpr uint8_t kCnWb = 98;
constexpr uint8_t kG722Stereo = 119;

std::vector<int16_t> Samples(const AudioFrame& f) {
  return std::vector<int16_t>(f.data_, f.data_ + f.samples_per_channel_ * f.num_channels_);
}

class AcmReceiverTest : public ::testing::Test {
 protected:
  AcmReceiverTest() : clock_(1000000) {
    AcmReceiver::Config config;
    config.clock = &clock_;
    receiver_.reset(new AcmReceiver(config));
  }

  TavroRtcRTPHeader Header(uint8_t pt, uint16_t seq, uint32_t ts) {
    TavroRtcRTPHeader h;
    h.header.payloadType = pt;
    h.header.sequenceNumber = seq;
    h.header.timestamp = ts;
    h.header.ssrc = 77;
    return h;
  }

  // 20 ms of a quiet ramp as big-endian L16 at 16 kHz.
  std::vector<uint8_t> L16Payload() {
    std::vector<uint8_t> p(640);
    for (size_t i = 0; i < p.size(); i += 2) p[i + 1] = static_cast<uint8_t>(i & 0x3F);
    return p;
  }

  int BufferedPackets() {
    int packets = 0, capacity = 0, frame = 0, op = 0;
    receiver_->GetBufferStatus(&packets, &capacity, &frame, &op);
    return packets;
  }

  SimulatedClock clock_;
  std::unique_ptr<AcmReceiver> receiver_;
  AudioFrame frame_;
};

TEST_F(AcmReceiverTest, UnknownPayloadTypeIsRefusedWithItsNumber) {
  tavro::me_test::ScopedTraceCapture capture;
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_16kHz, kL16Wb, 1, nullptr));
  const std::vector<uint8_t> payload = L16Payload();
  EXPECT_EQ(-1, receiver_->InsertPacket(Header(99, 1, 0), payload.data(),
                                        static_cast<int>(payload.size()), 0));
  capture.Flush();
  EXPECT_FALSE(
      capture.sink().Matching("InsertPacket: Payload-type 99 is not registered.").empty());
  EXPECT_EQ(0, BufferedPackets());
}

TEST_F(AcmReceiverTest, RedIsLookedUpByItsPrimaryType) {
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_16kHz, kL16Wb, 1, nullptr));
  // Unregistered RED: the RED type itself is unknown.
  std::vector<uint8_t> red = {kL16Wb};  // last block header: primary type only
  const std::vector<uint8_t> l16 = L16Payload();
  red.insert(red.end(), l16.begin(), l16.end());
  EXPECT_EQ(-1, receiver_->InsertPacket(Header(kRed, 1, 0), red.data(),
                                        static_cast<int>(red.size()), 0));
  EXPECT_EQ(-1, receiver_->RedPayloadType());
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kRED, kRed, 1, nullptr));
  EXPECT_EQ(kRed, receiver_->RedPayloadType());
  TavroRtcRTPHeader h = Header(kRed, 2, 320);
  EXPECT_EQ(ACMCodecDB::kL16_16kHz, receiver_->CodecIndexOfPacket(h, red.data()));
  EXPECT_EQ(0, receiver_->InsertPacket(h, red.data(), static_cast<int>(red.size()), 0));
  EXPECT_EQ(ACMCodecDB::kL16_16kHz, receiver_->last_audio_codec_id());
  EXPECT_EQ(kL16Wb, receiver_->last_audio_payload_type());
  EXPECT_EQ(1, BufferedPackets());
}

// The rate the pull reads every block without the lock follows the named
// codec through every change of it: a packet of another codec, comfort
// noise (which names none), its removal, all removed, registered again.
TEST_F(AcmReceiverTest, TheLastCodecsRateFollowsTheCodecItNames) {
  auto named = [&] {
    CodecInst c{-1, "", 0, 0, 0, 0};
    return receiver_->LastAudioCodec(&c) == 0 ? c.plfreq : 0;
  };
  constexpr uint8_t kL16Swb = 109;
  std::vector<uint8_t> wb = L16Payload();
  std::vector<uint8_t> swb(1280, 0x01);  // 20 ms at 32 kHz
  const uint8_t sid[] = {40, 1, 2};
  // rate: of the codec named; receive: the rate reported as the receive
  // rate, the one last decoded (kDecoded) while no codec is named.
  constexpr int kDecoded = -1;
  struct Step {
    const char* what;
    std::function<void()> act;
    int rate;
    int receive;
  };
  uint16_t seq = 1;
  uint32_t ts = 0;
  auto insert = [&](uint8_t pt, const std::vector<uint8_t>& p) {
    receiver_->InsertPacket(Header(pt, seq++, ts += 320), p.data(), static_cast<int>(p.size()), 0);
  };
  int decoded = 0;
  auto pull = [&] {
    int carried = 0;
    bool first = false;
    for (int n = 0; n < 10 && receiver_->GetAudio(-1, &frame_, carried, first) != 0; ++n) clock_.AdvanceMs(10);
    decoded = frame_.sample_rate_hz_;
  };
  const Step steps[] = {
      {"nothing yet", [] {}, 0, 16000},
      {"registered, no packet",
       [&] {
         ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_16kHz, kL16Wb, 1, nullptr));
         ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_32kHz, kL16Swb, 1, nullptr));
         ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kCNWB, kCnWb, 1, nullptr));
       },
       0, 16000},
      {"a 16 kHz packet", [&] { insert(kL16Wb, wb); }, 16000, 16000},
      {"a 32 kHz packet", [&] { insert(kL16Swb, swb); }, 32000, 32000},
      {"pulled", [&] { pull(); }, 32000, 32000},
      {"comfort noise", [&] { receiver_->InsertPacket(Header(kCnWb, seq++, ts += 320), sid, 3, 0); }, 32000, 32000},
      {"its codec removed", [&] { ASSERT_EQ(0, receiver_->RemoveCodec(kL16Swb)); }, 0, kDecoded},
      {"the other codec's packet", [&] { insert(kL16Wb, wb); }, 16000, 16000},
      {"all removed", [&] { ASSERT_EQ(0, receiver_->RemoveAllCodecs()); }, 0, kDecoded},
      {"registered again and a packet",
       [&] {
         ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_32kHz, kL16Swb, 1, nullptr));
         insert(kL16Swb, swb);
       },
       32000, 32000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(step.rate, named());
    EXPECT_EQ(named(), receiver_->LastAudioCodecRate());
    EXPECT_EQ(step.receive == kDecoded ? decoded : step.receive, receiver_->ReceiveSampleRate());
  }
}

TEST_F(AcmReceiverTest, ComfortNoiseAfterAStereoCodecIsDropped) {
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kG722_2ch, kG722Stereo, 2, nullptr));
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kCNWB, kCnWb, 1, nullptr));
  std::vector<uint8_t> g722(320, 0x55);  // 20 ms of two channels
  ASSERT_EQ(0, receiver_->InsertPacket(Header(kG722Stereo, 1, 0), g722.data(),
                                       static_cast<int>(g722.size()), 0));
  const int before = BufferedPackets();
  const uint8_t sid[] = {40, 1, 2};
  EXPECT_EQ(0, receiver_->InsertPacket(Header(kCnWb, 2, 320), sid, 3, 0));
  EXPECT_EQ(before, BufferedPackets());
}

TEST_F(AcmReceiverTest, AvSyncBufferingHandsOutPassiveComfortNoiseSilence) {
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_16kHz, kL16Wb, 1, nullptr));
  EXPECT_EQ(-1, receiver_->SetInitialDelay(10001));
  EXPECT_EQ(-1, receiver_->SetInitialDelay(-1));
  ASSERT_EQ(0, receiver_->SetInitialDelay(200));
  EXPECT_TRUE(receiver_->av_sync());
  const std::vector<uint8_t> payload = L16Payload();
  ASSERT_EQ(0, receiver_->InsertPacket(Header(kL16Wb, 1, 0), payload.data(),
                                       static_cast<int>(payload.size()), 0));
  // A second delay is refused once a packet was seen.
  EXPECT_EQ(-1, receiver_->SetInitialDelay(300));
  int carried = 0;
  bool first = false;
  frame_.data_[0] = 123;
  ASSERT_EQ(0, receiver_->GetAudio(32000, &frame_, carried, first));
  EXPECT_EQ(32000, frame_.sample_rate_hz_);
  EXPECT_EQ(320, frame_.samples_per_channel_);
  EXPECT_EQ(AudioFrame::kCNG, frame_.speech_type_);
  EXPECT_EQ(AudioFrame::kVadPassive, frame_.vad_activity_);
  EXPECT_EQ(0, frame_.data_[0]);
  DecodingCallStatistics stats;
  receiver_->GetCallStatistics(&stats);
  EXPECT_EQ(1, stats.silence_generator_calls);
  EXPECT_EQ(0, stats.decoder_calls);
  // Delay 0 leaves av-sync.
  EXPECT_EQ(0, receiver_->SetInitialDelay(0));
  EXPECT_FALSE(receiver_->av_sync());
}

TEST_F(AcmReceiverTest, NackSwitchAndListBounds) {
  EXPECT_EQ(-1, receiver_->EnableNack(0));
  EXPECT_EQ(-1, receiver_->EnableNack(501));
  ASSERT_EQ(0, receiver_->EnableNack(500));
  EXPECT_TRUE(receiver_->GetNackList(-5).empty());
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_16kHz, kL16Wb, 1, nullptr));
  const std::vector<uint8_t> payload = L16Payload();
  for (uint16_t seq : {10, 11, 16}) {
    ASSERT_EQ(0, receiver_->InsertPacket(Header(kL16Wb, seq, 320u * seq), payload.data(),
                                         static_cast<int>(payload.size()), 0));
  }
  // Two packets behind 16: 12 and 13 are missing, 14 and 15 only late.
  EXPECT_EQ((std::vector<uint16_t>{12, 13}), receiver_->GetNackList(0));
  receiver_->DisableNack();
  EXPECT_TRUE(receiver_->GetNackList(0).empty());
}

TEST_F(AcmReceiverTest, PullsDecodedAudioAtTheRequestedRate) {
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_16kHz, kL16Wb, 1, nullptr));
  const std::vector<uint8_t> payload = L16Payload();
  int carried = 0;
  bool first = false;
  // Before any packet: no playout timestamp yet, the pull still succeeds.
  ASSERT_EQ(0, receiver_->GetAudio(-1, &frame_, carried, first));
  EXPECT_EQ(0u, frame_.timestamp_);
  EXPECT_EQ(16000, frame_.sample_rate_hz_);
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(0, receiver_->InsertPacket(Header(kL16Wb, static_cast<uint16_t>(k), 320u * k),
                                         payload.data(), static_cast<int>(payload.size()), 0));
    for (int rate : {-1, 48000}) {
      ASSERT_EQ(0, receiver_->GetAudio(rate, &frame_, carried, first)) << k;
      EXPECT_EQ(rate == -1 ? 16000 : 48000, frame_.sample_rate_hz_);
      EXPECT_EQ(frame_.sample_rate_hz_ / 100, frame_.samples_per_channel_);
      EXPECT_EQ(1, frame_.num_channels_);
    }
    clock_.AdvanceMs(20);
  }
  DecodingCallStatistics stats;
  receiver_->GetCallStatistics(&stats);
  EXPECT_EQ(21, stats.decoder_calls);
  EXPECT_GT(stats.normal_frames, 0);
  EXPECT_EQ(0, receiver_->SetAudioRouting(3));
}

// Pulled at the decoder's own rate a block is the decoded audio itself; once
// resampling is asked again it starts afresh, not from the audio before the
// unresampled span.
TEST_F(AcmReceiverTest, AtTheDecodersRateAudioPassesUnchangedAndResamplingStartsAfresh) {
  AcmReceiver::Config config;
  config.clock = &clock_;
  AcmReceiver reference(config);  // the same packets, pulled at the decoder's rate
  for (AcmReceiver* r : {receiver_.get(), &reference})
    ASSERT_EQ(0, r->AddCodec(ACMCodecDB::kL16_16kHz, kL16Wb, 1, nullptr));
  int carried = 0;
  bool first = false;
  FrameResampler fresh;
  AudioFrame expected;
  for (int k = 0; k < 16; ++k) {
    std::vector<uint8_t> payload(640);  // 20 ms of a sawtooth, new per packet
    for (size_t i = 0; i < payload.size(); i += 2) {
      const int16_t v = static_cast<int16_t>(((i / 2) * 37 + k * 1000) % 8000 - 4000);
      payload[i] = static_cast<uint8_t>(v >> 8);
      payload[i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    for (AcmReceiver* r : {receiver_.get(), &reference})
      ASSERT_EQ(0, r->InsertPacket(Header(kL16Wb, static_cast<uint16_t>(k), 320u * k),
                                   payload.data(), static_cast<int>(payload.size()), 0));
    const int rate = k >= 5 && k < 10 ? 16000 : 48000;
    for (int block = 0; block < 2; ++block) {
      ASSERT_EQ(0, reference.GetAudio(-1, &expected, carried, first));
      ASSERT_EQ(16000, expected.sample_rate_hz_);
      ASSERT_EQ(0, receiver_->GetAudio(rate, &frame_, carried, first));
      ASSERT_EQ(rate, frame_.sample_rate_hz_);
      if (rate == 16000) {
        EXPECT_EQ(Samples(expected), Samples(frame_)) << "packet " << k << " block " << block;
      } else if (k >= 10) {
        AudioFrame resampled;
        ASSERT_EQ(480, Resample(expected.data_, 160, 1, 16000, resampled.data_, 480, 1, 48000,
                                &fresh));
        resampled.samples_per_channel_ = 480;
        resampled.num_channels_ = 1;
        EXPECT_EQ(Samples(resampled), Samples(frame_)) << "packet " << k << " block " << block;
      }
    }
    clock_.AdvanceMs(20);
  }
}

TEST_F(AcmReceiverTest, NarrowbandWithTheExtensionComesOutAtSixteenKilohertz) {
  constexpr uint8_t kL16Nb = 107;
  ASSERT_EQ(0, receiver_->AddCodec(ACMCodecDB::kL16_8kHz, kL16Nb, 1, nullptr));
  EXPECT_EQ(0, receiver_->SetBweEnable(true));
  std::vector<uint8_t> payload(320);  // 20 ms at 8 kHz
  for (size_t i = 0; i < payload.size(); i += 2) payload[i] = static_cast<uint8_t>(i & 0x1F);
  int carried = 0;
  bool first = false;
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(0, receiver_->InsertPacket(Header(kL16Nb, static_cast<uint16_t>(k), 160u * k),
                                         payload.data(), static_cast<int>(payload.size()), 0));
    for (int rate : {-1, 32000}) {
      ASSERT_EQ(0, receiver_->GetAudio(rate, &frame_, carried, first)) << k;
      EXPECT_EQ(rate == -1 ? 16000 : 32000, frame_.sample_rate_hz_) << k;
      EXPECT_EQ(frame_.sample_rate_hz_ / 100, frame_.samples_per_channel_);
    }
  }
  EXPECT_EQ(16000, receiver_->decoded_sample_rate_hz());
}

TEST_F(AcmReceiverTest, PlayoutModesMapByName) {
  for (int mode : {1, 2, 3, 0}) {
    receiver_->SetPlayoutMode(mode);
    EXPECT_EQ(mode, receiver_->PlayoutMode());
  }
  receiver_->SetPlayoutMode(9);
  EXPECT_EQ(0, receiver_->PlayoutMode());
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
