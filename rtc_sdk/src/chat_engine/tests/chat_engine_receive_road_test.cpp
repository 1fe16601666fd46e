// A remote sender's audio and video, in the engine's payload formats made by
// the engine's own packers (the audio packet assembler over Opus frames;
// VP8 and H.264 cut into RTP by the video packetizers), through the media
// engine adapter's receive filters into the media engine as the program
// assembles it: decoded PCM reaches the recorder-facing audio observer and
// the pictures the video observer, both registered through the entry points.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/assembly/media_engine_assembly.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/video_engine/video_engine.h"
#include "media_engine/coded_audio_payloads.h"
#include "media_engine/coded_rtp_packets.h"
#include "media_engine/coded_streams.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_video_observers.h"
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
using me_test::TonePayloads;

class ReceiveRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    media::installMediaEngineAssembly();
    parameters_.reset(new media::MediaEngineParameterCollection(&context_.registry));
    // The recorder's settings: the engine's own audio clock; an audience
    // member of a live channel, whose mode brings the standard codec family.
    parameters_->writeBool("che.audio.external_device", true);
    context_.parameters = parameters_.get();
    context_.video = true;
    context_.profile = 1;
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

  // A coded stream of `frames` pictures, sent as the media server's packets;
  // how many pictures were coded.
  size_t SendStream(uint32_t uid, me_test::StreamCodec codec, uint8_t payloadType, uint8_t wireCodec, int frames) {
    me_test::StreamOptions options;
    options.codec = codec;
    options.frames = frames;
    options.profile = codec == me_test::StreamCodec::kH264 ? "baseline" : "";
    const auto coded = me_test::EncodeStream(options);
    me_test::RtpVideoOptions rtp;
    rtp.codec = codec;
    rtp.payloadType = payloadType;
    rtp.ssrc = uid;
    rtp.maxPayload = 600;
    SendVideo(uid, me_test::PacketizeStream(coded, rtp), wireCodec);
    return coded.size();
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

// The call's audio options stop at the first step that fails: the engine
// has to take the DTX mode, or the framing and the playout delays after it
// never reach the engine (a recorder's audience delay among them).
TEST_F(ReceiveRoad, TheCallsDtxModeIsTakenAndTheOptionsAfterItApplied) {
  ASSERT_EQ(adapter_->startAudioCall(), 0);
  for (int i = 0; i < 400 && !adapter_->isInCall(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(adapter_->isInCall());
  auto* wrapper = dynamic_cast<media::AudioEngineWrapper*>(adapter_->audioEngine());
  ASSERT_NE(wrapper, nullptr);
  struct Case {
    int dtx;
    int frames;
  };
  // Each case changes the framing: an unchanged one cannot pass for applied.
  for (const Case& c : {Case{2, 2}, Case{0, 3}}) {
    SCOPED_TRACE(c.dtx);
    AudioNetOptions options;
    options.dtx = c.dtx;
    options.framesPerPacket = c.frames;
    options.interleavesPerPacket = 0;
    options.minPlayoutDelay = 1000;
    adapter_->setAudioNetOptions(options);
    EXPECT_EQ(wrapper->setDtxMode(c.dtx), 0);
    int frames = 0, interleave = -1;
    ASSERT_EQ(adapter_->getAudioMultiFrameInterleaveStatus(frames, interleave), 0);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(interleave, 0);
  }
}

TEST_F(ReceiveRoad, OpusPacketsComeOutAsTheirToneAtTheObserver) {
  ASSERT_EQ(adapter_->startAudioCall(), 0);
  for (int i = 0; i < 400 && !adapter_->isInCall(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(adapter_->isInCall());
  constexpr uint32_t kUid = 31;
  TonePayloads tone(440, 0.25);  // -12 dBFS
  ASSERT_TRUE(tone.ok());
  // 3 s of audio at its own pace.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 75; ++i) {
    audio_packet_t packet;
    packet.uid = kUid;
    packet.seq = static_cast<uint32_t>(i);
    packet.codec = TonePayloads::kPayloadType;
    packet.payload = tone.Next(&packet.mediaTs);
    EXPECT_EQ(adapter_->onFilterAudioPacket(packet), 0);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(TonePayloads::kPacketMs * (i + 1)));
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
  EXPECT_NEAR(me_test::TonePeakHz(steady, rate, 440), 440, 440 * 0.02);
  EXPECT_NEAR(me_test::ToneLevelDb(steady, rate, 440), -12, 3);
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
    const size_t sent = SendStream(c.uid, c.codec, c.payloadType, c.wireCodec, 20);
    ASSERT_EQ(sent, 20u);
    const std::vector<int> numbers = FrameNumbersOf(c.uid, sent);
    ASSERT_GE(numbers.size(), sent - 1);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
  }
}

// The A/V sync sweep asks every user's audio delay from the playout side,
// which answers only between its passes; on a busy machine a pass holds the
// user table for long. A leaving user's video stop must not wait for the
// sweep: it runs on the service thread, and every other user's packets
// wait behind it.
TEST_F(ReceiveRoad, AUsersVideoStopsWithoutWaitingForTheSyncSweep) {
  ASSERT_EQ(adapter_->startAudioCall(), 0);
  for (int i = 0; i < 400 && !adapter_->isInCall(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(adapter_->isInCall());
  for (uint32_t uid : {61u, 62u}) {
    ASSERT_EQ(SendStream(uid, me_test::StreamCodec::kVp8, 100, 1, 5), 5u);
    ASSERT_FALSE(FrameNumbersOf(uid, 1).empty()) << uid;
  }
  auto* wrapper = dynamic_cast<media::AudioEngineWrapper*>(adapter_->audioEngine());
  ASSERT_NE(wrapper, nullptr);
  auto* base = dynamic_cast<TavroRTC::ChEBaseImpl*>(wrapper->baseInterface());
  ASSERT_NE(base, nullptr);
  auto* mixer = dynamic_cast<TavroRTC::OutputMixer*>(base->outputMixer());
  ASSERT_NE(mixer, nullptr);

  // A pass that holds the table for up to 4 s; the sweep runs once a second.
  std::promise<void> held, over;
  std::thread pass([&] {
    std::lock_guard<std::recursive_mutex> lock(mixer->users().lock());
    held.set_value();
    over.get_future().wait_for(std::chrono::seconds(4));
  });
  held.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  adapter_->stopRemoteVideo(61);
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  over.set_value();
  pass.join();
  EXPECT_LT(tookMs, 1000) << "the video stop waited for the sweep";
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavro
