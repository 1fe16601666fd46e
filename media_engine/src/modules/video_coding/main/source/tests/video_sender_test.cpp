// The send half: the mix-mode road from the encode thread to the recorder's
// uid-0 file object, key-frame requests and encode errors, the encode error
// count of the statistics record, frame dropping and protection settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "media_engine/coded_streams.h"
#include "media_engine/fake_video_coding.h"
#include "media_engine/recording_file_object.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"
#include "modules/video_coding/main/source/video_coding_impl.h"
#include "modules/video_coding/main/source/video_sender.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FakeVideoEncoder;
using tavro::me_test::RecordingFileObject;

void SenderPicture(I420VideoFrame* frame, uint32_t timestamp, int w = 32, int h = 16) {
  frame->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  memset(frame->buffer(kYPlane), static_cast<int>(timestamp & 0xff), frame->allocated_size(kYPlane));
  memset(frame->buffer(kUPlane), 128, frame->allocated_size(kUPlane));
  memset(frame->buffer(kVPlane), 128, frame->allocated_size(kVPlane));
  frame->set_timestamp(timestamp);
}

// Counts what reaches the packetizer, per stream.
struct CountingTransport : VCMPacketizationCallback {
  int32_t SendData(int, uint32_t, int64_t, const uint8_t*, uint32_t, int, int, int, uint32_t, int,
                   int streamIndex) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++sent[streamIndex == 1 ? 1 : 0];
    return 0;
  }
  int Sent(int stream) {
    std::lock_guard<std::mutex> lock(mutex);
    return sent[stream];
  }
  std::mutex mutex;
  int sent[2] = {0, 0};
};

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class MixModeRoad : public ::testing::Test {
 protected:
  MixModeRoad() : module_(VideoCodingModule::Create(&parameters_.config, 0)) {
    VideoCodingModule::Codec(&parameters_.config, kVideoCodecH264, &codec_);
    tavro::me_test::StreamOptions options;
    options.frames = kFrames;
    options.params = "bframes=0:keyint=10:min-keyint=10:scenecut=0";
    source_ = tavro::me_test::EncodeStream(options);
    for (const auto& frame : source_) encoder_.replay.push_back({frame.data, frame.key});
    encoder_.second_stream = true;
    module_->AddExternalEncoder(&encoder_, codec_.plType, false);
    module_->RegisterTransportCallback(&transport_);
  }
  ~MixModeRoad() override { VideoCodingModule::Destroy(module_); }

  // One picture at a time, each waited for, so the queue never overflows.
  void Encode(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
      I420VideoFrame frame;
      SenderPicture(&frame, 3000 * (i + 1));
      ASSERT_EQ(0, module_->AddVideoFrame(frame, nullptr, nullptr));
      ASSERT_TRUE(encoder_.WaitForPictures(i + 1));
    }
  }

  static constexpr int kFrames = 30;
  EngineParameters parameters_;
  VideoCodingModule* module_;
  VideoCodec codec_;
  FakeVideoEncoder encoder_;
  CountingTransport transport_;
  std::vector<tavro::me_test::CodedFrame> source_;
};

TEST_F(MixModeRoad, EveryMainStreamFrameReachesTheUidZeroFileOnceAndDecodesInOrder) {
  ASSERT_EQ(static_cast<size_t>(kFrames), source_.size());
  RecordingFileObject file;
  module_->SetICMFile(&file);
  ASSERT_EQ(0, module_->RegisterSendCodec(&codec_, 1, 1440));
  Encode(0, kFrames);
  ASSERT_TRUE(WaitFor([&] { return transport_.Sent(1) == kFrames; }));
  const std::vector<RecordingFileObject::Video> video = file.EncodedVideo();
  ASSERT_EQ(static_cast<size_t>(kFrames), video.size());  // stream 1 never
  EXPECT_EQ(kFrames, transport_.Sent(0));
  std::vector<tavro::me_test::CodedFrame> recorded;
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(107, video[i].payloadType) << i;
    EXPECT_EQ(1, video[i].info.fromEncoder) << i;
    EXPECT_EQ(source_[i].key ? 2 : 0, video[i].info.frameType) << i;
    EXPECT_EQ(3000u * (i + 1), video[i].timestamp) << i;
    recorded.push_back({video[i].data, static_cast<int64_t>(i), source_[i].key});
  }
  bool ok = false;
  const auto pictures = tavro::me_test::DecodeStream(tavro::me_test::StreamCodec::kH264, recorded, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(static_cast<size_t>(kFrames), pictures.size());
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(i, pictures[i].frame_number) << i;
}

TEST_F(MixModeRoad, FileObjectSetAfterRegistrationGetsEveryLaterFrame) {
  ASSERT_EQ(0, module_->RegisterSendCodec(&codec_, 1, 1440));
  Encode(0, 5);
  ASSERT_TRUE(WaitFor([&] { return transport_.Sent(0) == 5; }));
  RecordingFileObject file;
  module_->SetICMFile(&file);  // the recorder's uid-0 object comes late
  Encode(5, 12);
  ASSERT_TRUE(WaitFor([&] { return file.EncodedVideo().size() == 7; }));
  const std::vector<RecordingFileObject::Video> video = file.EncodedVideo();
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(3000u * (i + 6), video[i].timestamp) << i;
  module_->SetICMFile(nullptr);
  Encode(12, 14);
  ASSERT_TRUE(WaitFor([&] { return transport_.Sent(0) == 14; }));
  EXPECT_EQ(7u, file.EncodedVideo().size());
}

TEST(Vp8Road, ModuleBuildsTheVp8EncoderAndTheFileGetsPayload100) {
  SetEvpCodecMode(false);
  EngineParameters parameters;
  VideoCodingModule* module = VideoCodingModule::Create(&parameters.config, 0);
  VideoCodec codec;
  ASSERT_EQ(0, VideoCodingModule::Codec(&parameters.config, kVideoCodecVP8, &codec));
  codec.width = 320;
  codec.height = 180;
  codec.startBitrate = 500;
  codec.maxFramerate = 30;
  CountingTransport transport;
  module->RegisterTransportCallback(&transport);
  RecordingFileObject file;
  module->SetICMFile(&file);
  ASSERT_EQ(0, module->RegisterSendCodec(&codec, 1, 1200));
  constexpr int kPictures = 10;
  for (int i = 0; i < kPictures; ++i) {
    I420VideoFrame frame;
    frame.CreateEmptyFrame(320, 180, 320, 160, 160);
    uint8_t* const planes[3] = {frame.buffer(kYPlane), frame.buffer(kUPlane), frame.buffer(kVPlane)};
    const int strides[3] = {320, 160, 160};
    tavro::me_test::DrawTestPicture(planes, strides, 320, 180, i);
    frame.set_timestamp(3000u * (i + 1));
    ASSERT_EQ(0, module->AddVideoFrame(frame, nullptr, nullptr));
    ASSERT_TRUE(WaitFor([&] { return file.EncodedVideo().size() == static_cast<size_t>(i + 1); }))
        << i;
  }
  VideoCodingModule::Destroy(module);
  const std::vector<RecordingFileObject::Video> video = file.EncodedVideo();
  std::vector<tavro::me_test::CodedFrame> recorded;
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(100, video[i].payloadType);
    EXPECT_EQ(i == 0 ? 2 : 0, video[i].info.frameType) << i;
    EXPECT_EQ(static_cast<int>(i), video[i].info.frameNum) << i;
    recorded.push_back({video[i].data, static_cast<int64_t>(i), i == 0});
  }
  bool ok = false;
  const auto pictures = tavro::me_test::DecodeStream(tavro::me_test::StreamCodec::kVp8, recorded, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(static_cast<size_t>(kPictures), pictures.size());
  for (int i = 0; i < kPictures; ++i) EXPECT_EQ(i, pictures[i].frame_number) << i;
  EXPECT_EQ(kPictures, transport.Sent(0));
}

class SenderTest : public ::testing::Test {
 protected:
  // Packet mode (the standard codec family) unless a test switches.
  SenderTest() : clock_(1000000000), sender_(&parameters_.config, 0, &clock_) {
    SetEvpCodecMode(false);
    VideoCodingModule::Codec(&parameters_.config, kVideoCodecH264, &codec_);
    sender_.AddExternalEncoder(&encoder_, codec_.plType, false);
    sender_.RegisterTransportCallback(&transport_);
  }
  ~SenderTest() override { SetEvpCodecMode(false); }
  int32_t Add(uint32_t timestamp, int w = 32, int h = 16) {
    clock_.AdvanceMs(33);
    I420VideoFrame frame;
    SenderPicture(&frame, timestamp, w, h);
    return sender_.AddVideoFrame(frame, nullptr, nullptr);
  }

  EngineParameters parameters_;
  SimulatedClock clock_;
  vcm::VideoSender sender_;
  VideoCodec codec_;
  FakeVideoEncoder encoder_;
  CountingTransport transport_;
};

TEST_F(SenderTest, WithoutEncoderEveryEncoderOperationAnswersNotInitialised) {
  I420VideoFrame frame;
  SenderPicture(&frame, 1);
  VCMEncoderStatistics stats;
  EXPECT_EQ(kVCMUninitialized, sender_.AddVideoFrame(frame, nullptr, nullptr));
  EXPECT_EQ(kVCMUninitialized, sender_.GetEncoderStatistics(&stats));
  EXPECT_EQ(-1, sender_.GetEncoderStatistics(nullptr));
  EXPECT_EQ(kVCMUninitialized, sender_.SetNetworkConditions(100000, 0, 10));
  EXPECT_EQ(kVCMUninitialized, sender_.EncoderOptionB(5));
  EXPECT_EQ(kVCMParameterError, sender_.RegisterSendCodec(nullptr, 1, 1440));
  encoder_.init_result = -1;
  EXPECT_EQ(kVCMNotSupported, sender_.RegisterSendCodec(&codec_, 1, 1440));
}

TEST_F(SenderTest, KeyRequestGivesKeyFrameNextAndStaysPendingAfterAnEncodeError) {
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_EQ(-1, sender_.IntraFrameRequest(1));  // one stream only
  EXPECT_EQ(-1, sender_.IntraFrameRequest(-1));
  encoder_.encode_results = {0, -1, kVCMParameterError, vcm::VideoSender::kSilentEncodeError, 0, 0};
  ASSERT_EQ(0, Add(1));
  ASSERT_EQ(0, sender_.IntraFrameRequest(0));
  EXPECT_EQ(-1, Add(2));                     // logged and returned
  EXPECT_EQ(kVCMParameterError, Add(3));
  EXPECT_EQ(0, Add(4));                      // counts as an error, answers 0
  EXPECT_EQ(kVideoFrameKey, sender_.NextFrameTypes()[0]);
  ASSERT_EQ(0, Add(5));
  EXPECT_EQ(kVideoFrameDelta, sender_.NextFrameTypes()[0]);
  ASSERT_EQ(0, Add(6));
  EXPECT_EQ((std::vector<VideoFrameType>{kDeltaFrame, kKeyFrame, kKeyFrame, kKeyFrame, kKeyFrame,
                                         kDeltaFrame}),
            encoder_.RequestedTypes());

  VCMEncoderStatistics stats;
  ASSERT_EQ(0, sender_.GetEncoderStatistics(&stats));
  EXPECT_EQ(3, stats.value[0]);
  ASSERT_EQ(0, sender_.GetEncoderStatistics(&stats));
  EXPECT_EQ(0, stats.value[0]);  // read and reset
}

// The encoder answers whether its quality control steers the frame rate.
TEST_F(SenderTest, TheEncoderTellsWhetherItsQualityControlSteersTheFrameRate) {
  EXPECT_FALSE(sender_.QualityControlsFrameRate()) << "no encoder yet";
  encoder_.quality_controls_frame_rate = true;
  EXPECT_FALSE(sender_.QualityControlsFrameRate()) << "not registered yet";
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_TRUE(sender_.QualityControlsFrameRate());
  encoder_.quality_controls_frame_rate = false;
  EXPECT_FALSE(sender_.QualityControlsFrameRate());
}

TEST_F(SenderTest, SeiTextReachesTheRegisteredEncoder) {
  const char text[] = "{\"k\":1}";
  const auto* data = reinterpret_cast<const uint8_t*>(text);
  EXPECT_EQ(kVCMUninitialized, sender_.SetExtraSei(data, sizeof(text) - 1));
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_EQ(0, sender_.SetExtraSei(data, sizeof(text) - 1));
  EXPECT_EQ("{\"k\":1}", encoder_.extra_sei);
}

// The content mode reaches the running encoder and every one registered later.
TEST_F(SenderTest, TheContentModeReachesEachEncoder) {
  EXPECT_EQ(kVCMUninitialized, sender_.SetContentMode(2048));
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_EQ(std::vector<int32_t>{2048}, encoder_.content_modes) << "kept from before the encoder";
  EXPECT_EQ(0, sender_.SetContentMode(1));
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_EQ((std::vector<int32_t>{2048, 1, 1}), encoder_.content_modes);
}

TEST_F(SenderTest, FrameDroppingIsOffAfterRegistrationAndIgnoredInWholeFrameMode) {
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_FALSE(sender_.MediaOpt()->DropperEnabled());
  SetEvpCodecMode(true);
  ASSERT_EQ(0, sender_.SetFrameDropping(true));
  EXPECT_FALSE(sender_.MediaOpt()->DropperEnabled());
  SetEvpCodecMode(false);
  ASSERT_EQ(0, sender_.SetFrameDropping(true));
  EXPECT_TRUE(sender_.MediaOpt()->DropperEnabled());
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_FALSE(sender_.MediaOpt()->DropperEnabled());
}

TEST_F(SenderTest, EnabledDropperSkipsPicturesOfAnOverfullBucket) {
  codec_.startBitrate = 30;  // 30 kbit/s at ~30 fps: 1 kbit per picture
  codec_.maxFramerate = 30;
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  ASSERT_EQ(0, sender_.SetFrameDropping(true));
  // The fake's images are one luma row: 320 bytes, 2.56 kbit each.
  for (uint32_t ts = 1; ts <= 60; ++ts) ASSERT_EQ(0, Add(ts, 320, 16));
  const size_t encoded = encoder_.Timestamps().size();
  EXPECT_LT(encoded, 40u);
  EXPECT_GT(encoded, 10u);
  uint32_t sent = 0;
  ASSERT_EQ(0, sender_.QuerySentFrames(&sent));
  EXPECT_EQ(encoded, sent);
}

TEST_F(SenderTest, SendSideProtectionKindsAndLossThresholdCodes) {
  using namespace media_optimization;
  ProtectionState* state = sender_.MediaOpt()->Protection();
  EXPECT_EQ(1, sender_.SetFecLossThresholds(20100000));  // no method yet
  ASSERT_EQ(0, sender_.SetVideoProtection(kProtectionNackFEC, false));
  EXPECT_EQ(kProtectionModeNackFec, state->Mode());
  EXPECT_EQ(1u, state->MaxFecFrames());
  EXPECT_EQ(1, sender_.SetFecLossThresholds(5101520));
  EXPECT_EQ(0, sender_.SetFecLossThresholds(20100000));
  ASSERT_EQ(0, sender_.SetVideoProtection(kProtectionFecTwoFrames, true));
  EXPECT_EQ(kProtectionModeFec, state->Mode());
  EXPECT_EQ(2u, state->MaxFecFrames());
  ASSERT_EQ(0, sender_.SetVideoProtection(kProtectionFEC, false));
  EXPECT_EQ(1u, state->MaxFecFrames());
  ASSERT_EQ(0, sender_.SetVideoProtection(kProtectionNack, true));  // receive side only
  EXPECT_EQ(kProtectionModeFec, state->Mode());
  EXPECT_EQ(kVCMNotSupported, sender_.SetSenderNack(2));
  EXPECT_EQ(0, sender_.SetSenderNack(1));
}

TEST_F(SenderTest, DebugRecordingWritesEachEncodedPicture) {
  ASSERT_EQ(0, sender_.RegisterSendCodec(&codec_, 1, 1440));
  EXPECT_EQ(-1, sender_.StartDebugRecording("/nonexistent-dir/pictures.yuv"));
  const std::string path = ::testing::TempDir() + "sender_debug.yuv";
  ASSERT_EQ(0, sender_.StartDebugRecording(path.c_str()));
  ASSERT_EQ(0, Add(1));
  ASSERT_EQ(0, Add(2));
  ASSERT_EQ(0, sender_.StopDebugRecording());
  ASSERT_EQ(0, Add(3));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  fseek(f, 0, SEEK_END);
  EXPECT_EQ(2 * (32 * 16 * 3 / 2), ftell(f));
  fclose(f);
  remove(path.c_str());
}

}  // namespace
}  // namespace TavroRTC
