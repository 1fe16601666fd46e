// A remote sender's audio and video, in the engine's payload formats made by
// the engine's own packers (the audio packet assembler over Opus frames;
// VP8 and H.264 cut into RTP by the video packetizers), through the media
// engine adapter's receive filters into the media engine as the program
// assembles it: decoded PCM reaches the recorder-facing audio observer and
// the pictures the video observer, both registered through the entry points.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/assembly/media_engine_assembly.h"
#include "chat_engine/audio_engine/packet_assembler.h"
#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/video_engine/video_engine.h"
#include "media_engine/coded_rtp_packets.h"
#include "media_engine/coded_streams.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_video_observers.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/utility/interface/codec_mode.h"
#include "rtc_sdk/src/chat_engine/chat_engine.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "tests/support/call/fake_che_call_context.h"

namespace tavro {
namespace rtc {
namespace che {
namespace {

using fake_call::FakeCheCallContext;
using me_test::RecordingAudioFrameObserver;
using me_test::RecordingVideoFrameObserver;

constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kOpusWb = 120;  // 16 kHz, 20 ms frames
constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;

// Level (dBFS of a full-scale sine) of `hz` in mono samples, single-bin DFT.
double ToneDb(const std::vector<int16_t>& s, int rate, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    re += s[i] / 32768.0 * std::cos(2 * kPi * hz * i / rate);
    im -= s[i] / 32768.0 * std::sin(2 * kPi * hz * i / rate);
  }
  return 20 * std::log10(2 * std::sqrt(re * re + im * im) / static_cast<double>(s.size()) + 1e-12);
}

double PeakHz(const std::vector<int16_t>& s, int rate, double around) {
  double best = around, level = -1e9;
  for (double f = around - 20; f <= around + 20; f += 0.5) {
    const double db = ToneDb(s, rate, f);
    if (db > level) level = db, best = f;
  }
  return best;
}

// Opus frames of a tone, two per packet, in the engine's audio payload:
// flags, level, frame count, then each frame behind its length byte.
class TonePackets {
 public:
  TonePackets(double hz, double amplitude) : hz_(hz), amplitude_(amplitude) {
    EXPECT_EQ(0, TavroRtcOpus_EncoderCreate(&encoder_, kRate, 1, 0));
    EXPECT_EQ(0, assembler_.SetParameters(2, 2, 1));
  }
  ~TonePackets() {
    if (encoder_) TavroRtcOpus_EncoderFree(encoder_);
  }
  // The next packet and its first frame's time stamp.
  std::string Next(uint32_t* timestamp) {
    for (;;) {
      std::vector<int16_t> pcm(kFrameSamples);
      for (int i = 0; i < kFrameSamples; ++i, ++n_)
        pcm[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude_ * 32767 * std::sin(2 * kPi * hz_ * n_ / kRate)));
      uint8_t coded[400];
      const int16_t bytes = TavroRtcOpus_Encode(encoder_, pcm.data(), kFrameSamples, sizeof coded, coded);
      EXPECT_GT(bytes, 0);
      assembler_.InsertFrame(TavroRTC::kAudioFrameSpeech, kOpusWb, ts_, coded, static_cast<uint16_t>(bytes));
      ts_ += kFrameSamples;
      uint8_t buffer[1024];
      uint8_t type = 0;
      int16_t frameType = 0;
      const int written = assembler_.GetPacketToSend(buffer, sizeof buffer, type, frameType, *timestamp);
      if (written <= 0) continue;
      std::string payload = {'\x00', '\x28', '\x20'};  // speech, level, 2 frames
      payload.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
      return payload;
    }
  }

 private:
  TavroRtcOpusEncInst* encoder_ = nullptr;
  TavroRTC::PacketAssembler assembler_;
  const double hz_, amplitude_;
  int n_ = 0;
  uint32_t ts_ = 0;
};

class ReceiveRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    media::installMediaEngineAssembly();
    parameters_.reset(new media::MediaEngineParameterCollection(&context_.registry));
    // The recorder's settings: the engine's own audio clock, live audience
    // in the standard codec family.
    parameters_->writeBool("che.audio.external_device", true);
    parameters_->writeBool("che.video.standardVP8", true);
    context_.parameters = parameters_.get();
    context_.video = true;
    context_.role = 2;
    adapter_.reset(new ChatEngine(context_, JobThreadOptions()));
    ASSERT_EQ(RegisterAudioFrameObserver(&audio_), 0);
    ASSERT_EQ(RegisterVideoFrameObserver(&video_), 0);
  }
  void TearDown() override {
    if (adapter_) adapter_->destroyEngine();
    adapter_.reset();
    RegisterAudioFrameObserver(nullptr);
    RegisterVideoFrameObserver(nullptr);
    parameters_.reset();
    media::setChatEngineFactories(nullptr);
    ChatEngineLib::resetForTesting(nullptr);
    TavroRTC::SetEvpCodecMode(true);
  }

  void SendVideo(uint32_t uid, const std::vector<me_test::RtpVideoPacket>& packets, uint8_t codec) {
    uint32_t seq = 0;
    for (const me_test::RtpVideoPacket& p : packets) {
      video_packet_t packet;
      packet.uid = uid;
      packet.seq = ++seq;
      packet.codec = codec;
      packet.frameId = static_cast<uint32_t>(p.frame);
      packet.frameType = p.key ? 0 : 1;
      packet.packetCount = static_cast<uint16_t>(p.count);
      packet.packetIndex = static_cast<uint16_t>(p.index);
      packet.codecVariant = 10;
      packet.payload.assign(p.bytes.begin(), p.bytes.end());
      EXPECT_EQ(adapter_->onFilterVideoPacket(packet), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::vector<int> FrameNumbersOf(uint32_t uid, size_t wanted) {
    std::vector<int> numbers;
    for (int i = 0; i < 1000; ++i) {
      numbers.clear();
      for (const auto& p : video_.Pictures())
        if (p.uid == uid) numbers.push_back(me_test::ReadFrameNumber(p.y.data(), p.record.width, p.record.width,
                                                                     p.record.height));
      if (numbers.size() >= wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return numbers;
  }

  FakeCheCallContext context_;
  std::unique_ptr<media::MediaEngineParameterCollection> parameters_;
  std::unique_ptr<ChatEngine> adapter_;
  RecordingAudioFrameObserver audio_;
  RecordingVideoFrameObserver video_;
};

TEST_F(ReceiveRoad, TheAssembledEngineIsTheRealOne) {
  ASSERT_TRUE(adapter_->hasChatEngine());
  EXPECT_NE(dynamic_cast<media::VideoEngine*>(adapter_->videoEngine()), nullptr);
  media::ChatEngineEventData events;
  EXPECT_EQ(adapter_->getEngineEvents(events), 0);
  EXPECT_EQ(adapter_->startAudioCall(), 0);
  for (int i = 0; i < 400 && !adapter_->isInCall(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(adapter_->isInCall());
}

TEST_F(ReceiveRoad, OpusPacketsComeOutAsTheirToneAtTheObserver) {
  ASSERT_EQ(adapter_->startAudioCall(), 0);
  for (int i = 0; i < 400 && !adapter_->isInCall(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(adapter_->isInCall());
  constexpr uint32_t kUid = 31;
  TonePackets tone(440, 0.25);  // -12 dBFS
  // 3 s of audio at its own pace.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 75; ++i) {
    audio_packet_t packet;
    packet.uid = kUid;
    packet.seq = static_cast<uint32_t>(i);
    packet.codec = kOpusWb;
    packet.payload = tone.Next(&packet.mediaTs);
    EXPECT_EQ(adapter_->onFilterAudioPacket(packet), 0);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (i + 1)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<int16_t> mono;
  int rate = 0;
  for (const auto& c : audio_.Calls("before")) {
    if (c.uid != kUid) continue;
    rate = c.sampleRate;
    for (size_t i = 0; i < c.data.size(); i += static_cast<size_t>(c.channels)) mono.push_back(c.data[i]);
  }
  ASSERT_GT(rate, 0) << "no decoded frame of the user reached the observer";
  // The steady part: skip the first second (the jitter buffer fills).
  ASSERT_GT(mono.size(), static_cast<size_t>(rate) * 3 / 2);
  std::vector<int16_t> steady(mono.begin() + rate, mono.begin() + rate + rate / 2);
  EXPECT_NEAR(PeakHz(steady, rate, 440), 440, 440 * 0.02);
  EXPECT_NEAR(ToneDb(steady, rate, 440), -12, 3);
}

TEST_F(ReceiveRoad, VideoPacketsComeOutAsTheirPicturesAtTheObserver) {
  struct Case {
    const char* name;
    me_test::StreamCodec codec;
    uint8_t payloadType;
    uint8_t wireCodec;  // as the media server's packets name it: 1 VP8, 2 H.264
    uint32_t uid;
  };
  const Case cases[] = {
      {"VP8", me_test::StreamCodec::kVp8, 100, 1, 51},
      {"H.264", me_test::StreamCodec::kH264, 107, 2, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    me_test::StreamOptions options;
    options.codec = c.codec;
    options.frames = 20;
    options.profile = c.codec == me_test::StreamCodec::kH264 ? "baseline" : "";
    const auto coded = me_test::EncodeStream(options);
    ASSERT_EQ(coded.size(), 20u);
    me_test::RtpVideoOptions rtp;
    rtp.codec = c.codec;
    rtp.payloadType = c.payloadType;
    rtp.ssrc = c.uid;
    rtp.maxPayload = 600;
    SendVideo(c.uid, me_test::PacketizeStream(coded, rtp), c.wireCodec);
    const std::vector<int> numbers = FrameNumbersOf(c.uid, coded.size());
    ASSERT_GE(numbers.size(), coded.size() - 1);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
  }
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavro
