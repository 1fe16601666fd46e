// The kit's fakes behave as the components under test rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/capture_fakes.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/fake_rtp_rtcp.h"
#include "media_engine/fake_video_coding.h"
#include "media_engine/fake_video_coding_module.h"
#include "media_engine/fake_video_processing.h"
#include "media_engine/fake_vie_packer.h"
#include "media_engine/fake_vie_unpacker.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/pull_thread.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace tavro {
namespace me_test {
namespace {

void Fill(TavroRTC::I420VideoFrame* frame, int w, int h, uint8_t luma) {
  ASSERT_EQ(0, frame->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
  memset(frame->buffer(TavroRTC::kYPlane), luma, frame->allocated_size(TavroRTC::kYPlane));
  memset(frame->buffer(TavroRTC::kUPlane), 128, frame->allocated_size(TavroRTC::kUPlane));
  memset(frame->buffer(TavroRTC::kVPlane), 128, frame->allocated_size(TavroRTC::kVPlane));
}

struct Receiver : TavroRTC::VCMReceiveCallback {
  int32_t FrameToRender(uint32_t uid, TavroRTC::I420VideoFrame& frame) override {
    thread = std::this_thread::get_id();
    this->uid = uid;
    width = frame.width();
    luma = frame.buffer(TavroRTC::kYPlane)[0];
    ++frames;
    return 0;
  }
  int32_t ReceivedSEI(const uint8_t*, int, uint32_t, uint32_t) override { return 0; }
  std::thread::id thread;
  uint32_t uid = 0;
  int width = 0;
  int luma = -1;
  int frames = 0;
};

TEST(FakeVideoCodingModule, DecodeHandsAnInjectedPictureToTheCallbackOnTheDecodingThread) {
  Receiver receiver;
  FakeVideoCodingModule vcm(1234);
  vcm.RegisterReceiveCallback(&receiver);
  EXPECT_EQ(TavroRTC::kVCMFrameNotReady, vcm.Decode(10));
  EXPECT_EQ(0, receiver.frames);

  TavroRTC::I420VideoFrame picture;
  Fill(&picture, 32, 16, 77);
  vcm.InjectDecodedFrame(picture);
  memset(picture.buffer(TavroRTC::kYPlane), 0, 16);  // the module holds its own copy
  int result = -1;
  std::thread::id decoder;
  std::thread decoding([&] {
    decoder = std::this_thread::get_id();
    result = vcm.Decode(1000);
  });
  decoding.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(decoder, receiver.thread);
  EXPECT_EQ(1234u, receiver.uid);
  EXPECT_EQ(32, receiver.width);
  EXPECT_EQ(77, receiver.luma);
  EXPECT_EQ(TavroRTC::kVCMFrameNotReady, vcm.Decode(0));  // consumed
}

TEST(FakeVideoCodingModule, DecodeWaitsForAPictureInjectedMeanwhile) {
  Receiver receiver;
  FakeVideoCodingModule vcm;
  vcm.RegisterReceiveCallback(&receiver);
  int result = -1;
  std::thread decoding([&] { result = vcm.Decode(5000); });
  TavroRTC::I420VideoFrame picture;
  Fill(&picture, 16, 16, 5);
  vcm.InjectDecodedFrame(picture);
  decoding.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(1, receiver.frames);
}

TEST(FakeVideoCodingModule, EveryPictureYieldsOneEncodedFrameAndStatistics) {
  struct Transport : TavroRTC::VCMPacketizationCallback {
    int32_t SendData(int frameType, uint32_t timestamp, int64_t, const uint8_t* data,
                     uint32_t length, int width, int height, int, uint32_t number, int,
                     int streamIndex) override {
      types.push_back(frameType);
      EXPECT_EQ(static_cast<uint32_t>(width * height), length);
      EXPECT_EQ(9u, data[0]);
      EXPECT_EQ(0, streamIndex);
      EXPECT_EQ(900u, timestamp);
      numbers.push_back(number);
      return 0;
    }
    std::vector<int> types;
    std::vector<uint32_t> numbers;
  } transport;
  FakeVideoCodingModule vcm;
  vcm.key_frame_interval = 2;
  vcm.RegisterTransportCallback(&transport);
  TavroRTC::I420VideoFrame picture;
  Fill(&picture, 24, 12, 9);
  picture.set_timestamp(900);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, vcm.AddVideoFrame(picture));
  EXPECT_EQ((std::vector<int>{3, 4, 3}), transport.types);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), transport.numbers);
  TavroRTC::I420VideoFrame empty;
  EXPECT_EQ(-1, vcm.AddVideoFrame(empty));

  EXPECT_EQ(-1, vcm.GetEncoderStatistics(nullptr));
  vcm.encode_errors = 2;
  TavroRTC::VCMEncoderStatistics stats;
  ASSERT_EQ(0, vcm.GetEncoderStatistics(&stats));
  EXPECT_EQ(21, TavroRTC::VCMEncoderStatistics::kValues);
  EXPECT_EQ(2, stats.value[0]);
  EXPECT_EQ(3, stats.value[12]);
  ASSERT_EQ(0, vcm.GetEncoderStatistics(&stats));
  EXPECT_EQ(0, stats.value[0]);  // the error count is reported once
}

TEST(FakeVideoCodingModule, CreatorAnswersLoggingFakesThatDecodeLiveFrames) {
  EngineCallLog log;
  std::vector<FakeVideoCodingModule*> made;
  FakeVideoCodingModule::InstallCreator(&log, &made);
  TavroRTC::VideoCodingModule* module = TavroRTC::VideoCodingModule::Create(nullptr, 4321);
  FakeVideoCodingModule::InstallCreator(nullptr, nullptr);
  ASSERT_EQ(1u, made.size());
  ASSERT_EQ(made[0], module);
  // Uninstalled: the real module again.
  TavroRTC::VideoCodingModule* real = TavroRTC::VideoCodingModule::Create(nullptr, 1);
  EXPECT_EQ(nullptr, dynamic_cast<FakeVideoCodingModule*>(real));
  EXPECT_EQ(1u, made.size());
  TavroRTC::VideoCodingModule::Destroy(real);

  Receiver receiver;
  module->RegisterReceiveCallback(&receiver);
  EXPECT_EQ(TavroRTC::kVCMFrameNotReady, module->DecodeLiveFrame(0));
  TavroRTC::I420VideoFrame picture;
  Fill(&picture, 16, 16, 3);
  made[0]->InjectDecodedFrame(picture);
  EXPECT_EQ(0, module->DecodeLiveFrame(50));
  EXPECT_EQ(4321u, receiver.uid);
  EXPECT_EQ(1, receiver.frames);

  made[0]->SetResult("ReceivePayload", -9);
  TavroRTC::TavroRtcRTPHeader header;
  EXPECT_EQ(-9, module->ReceivePayload(nullptr, 0, header, 0));
  module->SetBcManager(nullptr);
  EXPECT_EQ(1, log.Count("vcm:ReceivePayload"));
  EXPECT_EQ(1, log.Count("vcm:SetBcManager"));
  TavroRTC::VideoCodingModule::Destroy(module);
}

class FakeAudioEngineTest : public ::testing::Test {
 protected:
  FakeAudioEngineTest() { FakeAudioEngine::InstallCreator(&log_, &engine_); }
  ~FakeAudioEngineTest() override { FakeAudioEngine::InstallCreator(nullptr, nullptr); }
  EngineCallLog log_;
  FakeAudioEngine* engine_ = nullptr;
};

TEST_F(FakeAudioEngineTest, CreatorMakesAnEngineWhoseInterfacesAreCounted) {
  TavroRTC::AudioEngine* engine = TavroRTC::AudioEngine::Create(nullptr);
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(engine_, engine);
  TavroRTC::ChEBase* base = TavroRTC::ChEBase::GetInterface(engine);
  TavroRTC::ChECodec* codec = TavroRTC::ChECodec::GetInterface(engine);
  TavroRTC::VoEVideoSync* sync = TavroRTC::VoEVideoSync::GetInterface(engine);
  ASSERT_TRUE(base && codec && sync);
  EXPECT_EQ(3, engine_->references());
  EXPECT_EQ(nullptr, TavroRTC::ChENetwork::GetInterface(nullptr));
  engine_->missing_interface = 5;
  EXPECT_EQ(nullptr, TavroRTC::ChENetwork::GetInterface(engine));
  base->Release();
  codec->Release();
  sync->Release();
  EXPECT_EQ(0, engine_->references());
  EXPECT_TRUE(TavroRTC::AudioEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
  EXPECT_EQ(nullptr, engine_);
  EXPECT_EQ(1, log_.Count("che:Delete"));

  FakeAudioEngine::InstallCreator(nullptr, nullptr);
  EXPECT_EQ(nullptr, TavroRTC::AudioEngine::Create(nullptr));
}

TEST_F(FakeAudioEngineTest, CodecListHasTheTwentyFiveEntries) {
  FakeAudioEngine engine(&log_);
  ASSERT_EQ(25, engine.NumOfCodecs());
  struct Row {
    int index;
    const char* name;
    int pltype, freq, pacsize, channels, rate;
  };
  const Row rows[] = {
      {0, "L16", 107, 8000, 80, 1, 128000},  {4, "G722_2ch", 119, 16000, 320, 2, 64000},
      {10, "OPUSFB", 122, 48000, 960, 1, 64000}, {15, "red", 127, 8000, 0, 1, 0},
      {18, "ZELA", 82, 16000, 320, 1, 9600}, {19, "ZIRA", 85, 32000, 640, 1, 18000},
      {24, "AACLC_2ch", 74, 48000, 960, 2, 192000},
  };
  for (const Row& row : rows) {
    TavroRTC::CodecInst codec{};
    ASSERT_EQ(0, engine.GetCodec(row.index, codec)) << row.index;
    EXPECT_STREQ(row.name, codec.plname);
    EXPECT_EQ(row.pltype, codec.payload_type);
    EXPECT_EQ(row.freq, codec.plfreq);
    EXPECT_EQ(row.pacsize, codec.pacsize);
    EXPECT_EQ(row.channels, codec.channels);
    EXPECT_EQ(row.rate, codec.rate);
  }
  TavroRTC::CodecInst codec{};
  EXPECT_EQ(-1, engine.GetCodec(25, codec));
  EXPECT_EQ(-1, engine.GetCodec(-1, codec));
  EXPECT_EQ(-1, engine.GetSendCodec(codec));
  ASSERT_EQ(0, engine.SetSendCodec(FakeAudioEngine::kCodecs[19]));
  ASSERT_EQ(0, engine.GetSendCodec(codec));
  EXPECT_STREQ("ZIRA", codec.plname);
}

TEST_F(FakeAudioEngineTest, PacketsInAndOutGoThroughTheRegisteredFaces) {
  FakeAudioEngine engine(&log_);
  const unsigned char payload[] = {1, 2, 3, 4};
  EXPECT_EQ(-1, engine.ReceivedRawPacket(7, payload, 2, 85, 100, 1));  // too short
  EXPECT_EQ(-1, engine.ReceivedRawPacket(7, nullptr, 4, 85, 100, 1));
  EXPECT_EQ(0, engine.ReceivedRawPacket(7, payload, 4, 85, 160, 2));
  const auto received = engine.ReceivedPackets();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ(7u, received[0].uid);
  EXPECT_EQ(4u, received[0].data.size());
  EXPECT_EQ(2, received[0].sequence);

  struct Sink : TavroRTC::ChETransport {
    int SendPacket(const unsigned char*, int length, unsigned char codec, uint16_t frameType,
                   unsigned int) override {
      last = {length, codec, frameType};
      return 11;
    }
    std::vector<int> last;
  } sink;
  EXPECT_EQ(-1, engine.EmitPacket(payload, 4, 85, 1, 0));
  engine.RegisterChETransport(&sink);
  EXPECT_EQ(11, engine.EmitPacket(payload, 4, 0x80 | 85, 2, 0));
  EXPECT_EQ((std::vector<int>{4, 0x80 | 85, 2}), sink.last);
  engine.DeRegisterChETransport();
  EXPECT_EQ(-1, engine.EmitPacket(payload, 4, 85, 1, 0));
}

TEST(PullThread10ms, StepsEveryTenMillisecondsOfTheMediaClock) {
  ManualMediaClock clock;
  const int64_t start = clock.NowMs();
  std::vector<int64_t> times;
  PullThread10ms pull([&](int64_t now) { times.push_back(now); });
  ASSERT_TRUE(pull.Start());
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(0, pull.steps());
  ASSERT_TRUE(clock.AdvanceSettledMs(35, 1));
  pull.Stop();
  EXPECT_EQ((std::vector<int64_t>{start + 10, start + 20, start + 30}), times);
  pull.Stop();  // a second stop does nothing
}

struct CaptureSink : TavroRTC::CaptureDataCallback {
  void OnIncomingCapturedFrame(int32_t id, TavroRTC::I420VideoFrame& frame) override {
    ids.push_back(id);
    first_bytes.push_back(frame.buffer(TavroRTC::kYPlane)[0]);
    sizes.emplace_back(frame.width(), frame.height());
    render_times.push_back(frame.render_time_ms());
    rotations.push_back(frame.rotation());
  }
  void OnCaptureDelayChanged(int32_t, int32_t) override {}
  std::vector<int32_t> ids;
  std::vector<int> first_bytes;
  std::vector<std::pair<int, int>> sizes;
  std::vector<int64_t> render_times;
  std::vector<int> rotations;
};

TEST(SyntheticCaptureModule, MakesNumberedPicturesOfTheStartedSizeAndTakesPushedOnes) {
  SyntheticCaptureModule* module = SyntheticCaptureModule::Create(0x10000 + 0xFFFF);
  module->AddRef();
  CaptureSink sink;
  EXPECT_EQ(-1, module->CaptureNext(1));  // not started, no callback
  module->SetDataCallback(sink);
  TavroRTC::VideoCaptureCapability capability;
  capability.width = 64;
  capability.height = 36;
  capability.max_frame_rate = 15;
  capability.raw_type = 0;
  ASSERT_EQ(0, module->Start(capability));
  EXPECT_TRUE(module->IsStarted());
  module->SetRotation(90);
  module->SetRotation(45);  // ignored
  EXPECT_EQ(0, module->CaptureNext(100));
  EXPECT_EQ(0, module->CaptureNext(166));
  EXPECT_EQ((std::vector<int>{0, 1}), sink.first_bytes);
  EXPECT_EQ((std::vector<int64_t>{100, 166}), sink.render_times);
  EXPECT_EQ(std::make_pair(64, 36), sink.sizes[1]);
  EXPECT_EQ(90, sink.rotations[1]);
  EXPECT_EQ(0x10000 + 0xFFFF, sink.ids[0]);

  // A pushed I420 picture of the stated size; a short buffer is refused.
  std::vector<uint8_t> bytes(16 * 8 + 2 * 8 * 4, 50);
  TavroRTC::VideoCaptureCapability info;
  info.width = 16;
  info.height = 8;
  info.raw_type = 0;
  EXPECT_EQ(0, module->IncomingFrame(bytes.data(), static_cast<int32_t>(bytes.size()), info, 7));
  EXPECT_EQ(-1, module->IncomingFrame(bytes.data(), 100, info, 8));
  info.raw_type = 5;  // ARGB is not taken
  EXPECT_EQ(-1, module->IncomingFrame(bytes.data(), static_cast<int32_t>(bytes.size()), info, 9));
  const TavroRTC::PushedI420Picture planar{bytes.data(), bytes.data(), bytes.data(), 16, 8, 8,
                                           16, 8};
  EXPECT_EQ(0, module->IncomingPlanarFrame(planar, 10));
  EXPECT_EQ(4, module->pictures());
  EXPECT_EQ(std::make_pair(16, 8), sink.sizes[3]);
  module->ClearDataCallback();
  EXPECT_EQ(-1, module->CaptureNext(200));
  EXPECT_EQ(0, module->Release());  // deleted
}

TEST(ArgbDesktopCapturer, HandsNumberedArgbFramesToTheConsumer) {
  struct Consumer : TavroRTC::DesktopCapturer::Callback {
    TavroRTC::SharedMemoryBlock* AllocateSharedMemory(int32_t) override { return nullptr; }
    void OnFrameCaptured(TavroRTC::DesktopFrame* frame) override {
      frames.emplace_back(frame);
    }
    std::vector<std::unique_ptr<TavroRTC::DesktopFrame>> frames;
  } consumer;
  ArgbDesktopCapturer capturer(40, 20);
  EXPECT_FALSE(capturer.CaptureNow());  // not started
  capturer.Start(&consumer);
  EXPECT_TRUE(capturer.SelectWindow(77));
  EXPECT_EQ(77, capturer.selected_window);
  ASSERT_TRUE(capturer.CaptureNow());
  ASSERT_TRUE(capturer.CaptureNow());
  ASSERT_EQ(2u, consumer.frames.size());
  const TavroRTC::DesktopFrame& f = *consumer.frames[1];
  EXPECT_EQ(40, f.size().width);
  EXPECT_EQ(20, f.size().height);
  EXPECT_EQ(160, f.stride());
  const uint8_t* pixel = f.data() + 5 * f.stride() + 7 * 4;  // (7, 5)
  EXPECT_EQ(7, pixel[0]);
  EXPECT_EQ(5, pixel[1]);
  EXPECT_EQ(1, pixel[2]);
  EXPECT_EQ(255, pixel[3]);
  capturer.fail = true;
  ASSERT_TRUE(capturer.CaptureNow());
  EXPECT_EQ(nullptr, consumer.frames[2]);
}

TEST(GeneratedFakes, RecordEveryCallAndAnswerFromTheirTable) {
  EngineCallLog log;
  FakeRtpRtcp rtp(&log);
  FakeVideoProcessingModule vpm(&log);
  FakeViEPacker packer(&log);
  FakeViEUnpacker unpacker(&log);
  TavroRTC::RtpRtcp& rtp_face = rtp;
  TavroRTC::VideoProcessingModule& vpm_face = vpm;
  TavroRTC::ViEPacker& packer_face = packer;
  TavroRTC::ViEUnpacker& unpacker_face = unpacker;

  EXPECT_EQ(0, rtp_face.SetStorePacketsStatus(true, 600));
  rtp.SetResult("PacketOverHead", 40);
  EXPECT_EQ(40, rtp_face.PacketOverHead());
  vpm.SetResult("Preprocess", 1);
  TavroRTC::I420VideoFrame picture;
  TavroRTC::I420VideoFrame* out = nullptr;
  EXPECT_EQ(1, vpm_face.Preprocess(picture, &out, 0, 640, 360, false));
  EXPECT_EQ(nullptr, out);
  EXPECT_FALSE(packer_face.ForwardEncoderSetting(1));
  unpacker.SetResult("RequestRemoteKeyFrame", -2);
  EXPECT_EQ(-2, unpacker_face.RequestRemoteKeyFrame(9));
  EXPECT_EQ((std::vector<std::string>{"rtp:SetStorePacketsStatus", "rtp:PacketOverHead",
                                      "vpm:Preprocess", "packer:ForwardEncoderSetting",
                                      "unpacker:RequestRemoteKeyFrame"}),
            log.Calls());

  FakeBcManager bc;
  TavroRTC::BcManager& bc_face = bc;
  bc_face.SetAudioRateControl(false);
  bc_face.SetKeyFrameRequest(3);
  bc_face.RequestIntraFrame(5, true);
  bc_face.SetRemoteUserState(5, 2);
  bc_face.RemoveRemoteUser(5);
  bc_face.Reset();  // neutral default
  TavroRTC::BcStatistics statistics;
  bc_face.GetStatistics(statistics);
  EXPECT_EQ(0, statistics.value[6]);
  EXPECT_EQ(std::vector<bool>{false}, bc.audio_rate_control);
  EXPECT_EQ(std::vector<int>{3}, bc.key_frame_requests);
  EXPECT_EQ(std::make_pair(5u, true), bc.intra_requests.at(0));
  EXPECT_EQ(2, bc.user_states.at(5));
  EXPECT_EQ(std::vector<uint32_t>{5}, bc.removed_users);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
