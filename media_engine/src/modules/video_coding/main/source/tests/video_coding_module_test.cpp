// The module facade: the encode queue and thread, the file object of both
// halves, the static codec lists and the profiling text.
#include <gtest/gtest.h>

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

namespace TavroRTC {
namespace {

using tavro::me_test::FakeVideoEncoder;
using tavro::me_test::RecordingFileObject;

void Picture(I420VideoFrame* frame, uint32_t timestamp, int w = 33, int h = 17) {
  frame->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  memset(frame->buffer(kYPlane), static_cast<int>(timestamp & 0xff),
         frame->allocated_size(kYPlane));
  memset(frame->buffer(kUPlane), 128, frame->allocated_size(kUPlane));
  memset(frame->buffer(kVPlane), 128, frame->allocated_size(kVPlane));
  frame->set_timestamp(timestamp);
}

struct NullTransport : VCMPacketizationCallback {
  int32_t SendData(int, uint32_t, int64_t, const uint8_t*, uint32_t, int, int, int, uint32_t, int,
                   int) override {
    return 0;
  }
};

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : module_(VideoCodingModule::Create(&parameters_.config, 0)) {
    VideoCodingModule::Codec(&parameters_.config, kVideoCodecH264, &codec_);
    module_->AddExternalEncoder(&encoder_, codec_.plType, false);
    module_->RegisterTransportCallback(&transport_);
  }
  ~ModuleTest() override {
    encoder_.Unblock();
    VideoCodingModule::Destroy(module_);
  }
  int32_t Add(uint32_t timestamp) {
    I420VideoFrame frame;
    Picture(&frame, timestamp);
    return module_->AddVideoFrame(frame, nullptr, nullptr);
  }

  EngineParameters parameters_;
  VideoCodingModule* module_;
  VideoCodec codec_;
  FakeVideoEncoder encoder_;
  NullTransport transport_;
};

TEST_F(ModuleTest, BlockedEncoderGetsTheNewestFiveOfTheQueuedPictures) {
  ASSERT_EQ(0, module_->RegisterSendCodec(&codec_, 1, 1440));
  encoder_.Block();
  ASSERT_EQ(0, Add(1));
  ASSERT_TRUE(encoder_.WaitForPictures(1));  // taken, and stuck in the encoder
  for (uint32_t ts = 2; ts <= 8; ++ts) ASSERT_EQ(0, Add(ts));
  EXPECT_EQ(5u, static_cast<VideoCodingModuleImpl*>(module_)->QueuedFrames());
  encoder_.Unblock();
  ASSERT_TRUE(encoder_.WaitForPictures(6));
  EXPECT_EQ((std::vector<uint32_t>{1, 4, 5, 6, 7, 8}), encoder_.Timestamps());
}

TEST_F(ModuleTest, SecondSendCodecRestartsTheThreadAndDropsTheQueue) {
  ASSERT_EQ(0, module_->RegisterSendCodec(&codec_, 1, 1440));
  encoder_.Block();
  ASSERT_EQ(0, Add(1));
  ASSERT_TRUE(encoder_.WaitForPictures(1));
  ASSERT_EQ(0, Add(2));
  ASSERT_EQ(0, Add(3));
  int32_t result = -1;
  std::thread registering([&] { result = module_->RegisterSendCodec(&codec_, 1, 1440); });
  // The queue goes first; the thread stops when the encoder lets go.
  for (int i = 0; i < 500 && static_cast<VideoCodingModuleImpl*>(module_)->QueuedFrames() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(0u, static_cast<VideoCodingModuleImpl*>(module_)->QueuedFrames());
  encoder_.Unblock();
  registering.join();
  EXPECT_EQ(0, result);
  ASSERT_EQ(0, Add(4));
  ASSERT_TRUE(encoder_.WaitForPictures(2));
  EXPECT_EQ((std::vector<uint32_t>{1, 4}), encoder_.Timestamps());
}

TEST_F(ModuleTest, AHandedOverPictureIsEncodedAsHandedAndStaysTheCallersToRead) {
  ASSERT_EQ(0, module_->RegisterSendCodec(&codec_, 1, 1440));
  encoder_.Block();
  I420VideoFrame frame;
  Picture(&frame, 1, 32, 16);
  ASSERT_EQ(0, module_->HandOverVideoFrame(&frame));
  const I420VideoFrame& shown = frame;
  EXPECT_EQ(32, shown.width());
  EXPECT_EQ(16, shown.height());
  EXPECT_EQ(1u, shown.timestamp());
  EXPECT_EQ(1, shown.buffer(kYPlane)[0]);
  EXPECT_EQ(1, shown.buffer(kYPlane)[32 * 16 - 1]);
  EXPECT_EQ(128, shown.buffer(kVPlane)[16 * 8 - 1]);
  ASSERT_TRUE(encoder_.WaitForPictures(1));  // held in the encoder
  // The caller writing its frame meanwhile changes its own copy only.
  memset(frame.buffer(kYPlane), 9, frame.allocated_size(kYPlane));
  EXPECT_EQ(9, shown.buffer(kYPlane)[0]);
  Picture(&frame, 2, 32, 16);
  ASSERT_EQ(0, module_->HandOverVideoFrame(&frame));
  encoder_.Unblock();
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), encoder_.Lumas(2));
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), encoder_.Timestamps());
}

TEST_F(ModuleTest, APictureItsCallerStillShowsIsNotReusedForTheNextOnes) {
  auto* impl = static_cast<VideoCodingModuleImpl*>(module_);
  ASSERT_EQ(0, module_->RegisterSendCodec(&codec_, 1, 1440));
  I420VideoFrame kept;
  Picture(&kept, 1, 32, 16);
  ASSERT_EQ(0, module_->HandOverVideoFrame(&kept));
  ASSERT_EQ(1u, encoder_.Lumas(1).size());
  for (int i = 0; i < 500 && impl->SpareFrames() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(1u, impl->SpareFrames());  // done with, and still shown by `kept`
  I420VideoFrame copied;
  Picture(&copied, 2, 32, 16);
  ASSERT_EQ(0, module_->AddVideoFrame(copied, nullptr, nullptr));
  I420VideoFrame handed;
  Picture(&handed, 3, 32, 16);
  ASSERT_EQ(0, module_->HandOverVideoFrame(&handed));
  Picture(&handed, 4, 32, 16);  // the handed frame's own bytes again
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), encoder_.Lumas(3));
  const I420VideoFrame& shown = kept;
  EXPECT_EQ(1, shown.buffer(kYPlane)[0]);
  EXPECT_EQ(1, shown.buffer(kYPlane)[32 * 16 - 1]);
}

TEST_F(ModuleTest, FileObjectOfBothHalvesAndItsRemoval) {
  RecordingFileObject file;
  module_->SetICMFile(&file);
  ASSERT_EQ(0, module_->RegisterSendCodec(&codec_, 1, 1440));
  ASSERT_EQ(0, Add(10));
  ASSERT_TRUE(encoder_.WaitForPictures(1));
  for (int i = 0; i < 500 && file.EncodedVideo().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(1u, file.EncodedVideo().size());
  EXPECT_EQ(107, file.EncodedVideo()[0].payloadType);
  EXPECT_EQ(1, file.EncodedVideo()[0].info.fromEncoder);
  EXPECT_EQ(2, file.EncodedVideo()[0].info.frameType);
  EXPECT_EQ(32u, file.EncodedVideo()[0].info.width);  // copied at even size

  // The receive half hands frames over while the object is set.
  SetEvpCodecMode(true);
  ASSERT_EQ(0, module_->InitializeReceiver());
  ASSERT_EQ(0, module_->AddReceiveCodec(&codec_, 1, false));
  tavro::me_test::StreamOptions options;
  options.frames = 2;
  options.params = "bframes=0";
  const std::vector<tavro::me_test::CodedFrame> frames = tavro::me_test::EncodeStream(options);
  ASSERT_EQ(2u, frames.size());
  TavroRtcRTPHeader rtp{};
  rtp.header.payloadType = 107;
  rtp.type.Video.codec = kRtpVideoH264;
  rtp.type.Video.codecHeader.H26x.frame_number = 1;
  ASSERT_EQ(0, module_->ReceivePayload(frames[0].data.data(),
                                       static_cast<uint32_t>(frames[0].data.size()), rtp, 0));
  EXPECT_EQ(1u, file.DecodedVideo().size());

  module_->SetICMFile(nullptr);
  ASSERT_EQ(0, Add(11));
  ASSERT_TRUE(encoder_.WaitForPictures(2));
  rtp.type.Video.codecHeader.H26x.frame_number = 2;
  rtp.type.Video.codecHeader.H26x.reference_frame_number = 1;
  ASSERT_EQ(0, module_->ReceivePayload(frames[1].data.data(),
                                       static_cast<uint32_t>(frames[1].data.size()), rtp, 0));
  module_->RegisterSendCodec(&codec_, 1, 1440);  // joins the encode thread
  EXPECT_EQ(1u, file.EncodedVideo().size());
  EXPECT_EQ(1u, file.DecodedVideo().size());
}

TEST_F(ModuleTest, StaticListsAndProfilingText) {
  EXPECT_EQ(3, VideoCodingModule::NumberOfCodecs());
  VideoCodec c;
  EXPECT_EQ(0, VideoCodingModule::Codec(&parameters_.config, static_cast<uint8_t>(2), &c));
  EXPECT_EQ(109, c.plType);
  EXPECT_EQ(-1, VideoCodingModule::Codec(&parameters_.config, static_cast<uint8_t>(3), &c));
  EXPECT_EQ(-4, VideoCodingModule::Codec(&parameters_.config, static_cast<uint8_t>(0), nullptr));
  uint16_t w = 0, h = 0;
  EXPECT_EQ(11, VideoCodingModule::NumberOfResolutions());
  EXPECT_EQ(0, VideoCodingModule::Resolution(6, &w, &h));
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
  EXPECT_EQ(-1, VideoCodingModule::Resolution(11, &w, &h));
  const std::string json = static_cast<VideoCodingModuleImpl*>(module_)->ToJson();
  EXPECT_EQ(0u, json.find("{\"data\":{"));
  EXPECT_NE(std::string::npos, json.find(",\"sender\":{"));
  EXPECT_EQ('}', json.back());
  EXPECT_EQ(-20, module_->SetReferenceSelection(true));
  EXPECT_EQ(-20, module_->SetKeyFramePeriod(1000));
}

}  // namespace
}  // namespace TavroRTC
