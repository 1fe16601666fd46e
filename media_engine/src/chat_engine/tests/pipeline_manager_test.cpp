#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/pipeline_manager.h"
#include "media_engine/fake_engine_parts.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {
namespace {

using me_test::FakePipelineDestination;
using me_test::ManualMediaClock;
using me_test::ScopedTraceCapture;

// A picture whose luma is row + column and whose chroma planes differ.
std::vector<uint8_t> I420Gradient(int w, int h) {
  std::vector<uint8_t> buf(static_cast<size_t>(w) * h + 2 * (w / 2) * (h / 2));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) buf[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x + y);
  }
  uint8_t* u = buf.data() + static_cast<size_t>(w) * h;
  memset(u, 60, static_cast<size_t>(w / 2) * (h / 2));
  memset(u + (w / 2) * (h / 2), 200, static_cast<size_t>(w / 2) * (h / 2));
  return buf;
}

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : capture_(TavroRTC::kTraceAll) {
    source_ = std::make_unique<VideoSource>();
    PipelineManager::Instance().SetDest(&dest_);
  }
  ~PipelineTest() override {
    registerVideoSource(nullptr);
    PipelineManager::Instance().SetDest(nullptr);
    PipelineManager::SetAvSyncBaseTime(0);
  }
  void Deliver(const std::vector<uint8_t>& buf, int w, int h, int rotation, long long ts,
               int format, int crop_left = 0, int crop_top = 0, int crop_right = 0,
               int crop_bottom = 0) {
    source_->deliver(source_->context, buf.data(), w, h, crop_left, crop_top, crop_right,
                     crop_bottom, rotation, ts, format);
  }

  ManualMediaClock clock_;
  ScopedTraceCapture capture_;
  FakePipelineDestination dest_;
  std::unique_ptr<VideoSource> source_;
};

TEST_F(PipelineTest, SquareFrameIsCroppedToTheCodecAspect) {
  registerVideoSource(source_.get());
  ASSERT_EQ(&PipelineManager::Deliver, source_->deliver);
  EXPECT_EQ(0, source_->aux(nullptr));
  EXPECT_TRUE(PipelineManager::Instance().hasSource());
  Deliver(I420Gradient(1000, 1000), 1000, 1000, 0, 5000, 1);
  ASSERT_EQ(1u, dest_.frames.size());
  const me_test::DeliveredPicture& f = dest_.frames[0];
  EXPECT_EQ(1000, f.width);
  EXPECT_EQ(562, f.height);
  EXPECT_EQ(1008, f.stride_y);
  EXPECT_EQ(-1, dest_.capture_ids[0]);
  // The crop starts at (0, 218).
  EXPECT_EQ(218, f.y[0]);
  EXPECT_EQ(static_cast<uint8_t>(7 + 218), f.y[7]);
  EXPECT_EQ(static_cast<uint8_t>(999 + 218 + 1), f.y[f.stride_y + 999]);
  EXPECT_EQ(60, f.u[0]);
  EXPECT_EQ(200, f.v[0]);
  capture_.Flush();
  EXPECT_FALSE(capture_.sink().Matching("registerVideoSource begin").empty());
}

TEST_F(PipelineTest, ExtendedModeHandsTheScaledCopyToCallbackAndEngine) {
  static int seen_w = 0, seen_h = 0;
  source_->process = [](unsigned char*, unsigned char*, unsigned char*, int, int, int w, int h,
                        int, long long) {
    seen_w = w;
    seen_h = h;
  };
  registerVideoSourceEx(source_.get());
  std::vector<uint8_t> argb(1280 * 720 * 4, 0);
  for (size_t i = 0; i < argb.size(); i += 4) {  // B, G, R, A in memory: pure red
    argb[i + 2] = 255;
    argb[i + 3] = 255;
  }
  Deliver(argb, 1280, 720, 0, 100, 2);
  ASSERT_EQ(1u, dest_.frames.size());
  EXPECT_EQ(640, seen_w);
  EXPECT_EQ(360, seen_h);
  EXPECT_EQ(640, dest_.frames[0].width);
  EXPECT_EQ(360, dest_.frames[0].height);
  EXPECT_NEAR(81, dest_.frames[0].y[0], 3);   // red's luma
  EXPECT_NEAR(240, dest_.frames[0].v[0], 3);  // red's Cr
}

TEST_F(PipelineTest, FormatFiveSplitsRowInterleavedChroma) {
  registerVideoSource(source_.get());
  const int w = 64, h = 36;  // already 16:9
  std::vector<uint8_t> buf(static_cast<size_t>(w) * h + static_cast<size_t>(w) * (h / 2));
  for (int i = 0; i < w * h; ++i) buf[i] = static_cast<uint8_t>(i % 251);
  uint8_t* chroma = buf.data() + w * h;
  for (int row = 0; row < h / 2; ++row) {
    for (int x = 0; x < w / 2; ++x) {
      chroma[row * w + x] = static_cast<uint8_t>(row);            // U half
      chroma[row * w + w / 2 + x] = static_cast<uint8_t>(100 + x);  // V half
    }
  }
  Deliver(buf, w, h, 0, 1, 5);
  ASSERT_EQ(1u, dest_.frames.size());
  const me_test::DeliveredPicture& f = dest_.frames[0];
  EXPECT_EQ(w, f.width);
  EXPECT_EQ(h, f.height);
  EXPECT_EQ(w, f.stride_y);
  EXPECT_EQ(w / 2, f.stride_u);
  for (int i : {0, 1, 100, w * h - 1}) EXPECT_EQ(buf[i], f.y[i]) << i;
  EXPECT_EQ(5, f.u[5 * (w / 2) + 3]);
  EXPECT_EQ(103, f.v[5 * (w / 2) + 3]);
}

TEST_F(PipelineTest, PortraitSourceInModeZeroAsksForAPortraitCodec) {
  registerVideoSource(source_.get());
  Deliver(I420Gradient(720, 1280), 720, 1280, 0, 1, 1);
  ASSERT_EQ(1u, dest_.resolution_requests.size());
  EXPECT_EQ(std::make_pair(360, 640), dest_.resolution_requests[0]);
  ASSERT_EQ(1u, dest_.frames.size());
  EXPECT_EQ(720, dest_.frames[0].width);
  EXPECT_EQ(1280, dest_.frames[0].height);
  capture_.Flush();
  EXPECT_EQ(1u, capture_.sink().Matching("reset codec resolution").size());
}

TEST_F(PipelineTest, ZeroTargetDropsTheFrame) {
  registerVideoSource(source_.get());
  dest_.target_width = 0;
  dest_.target_height = 0;
  Deliver(I420Gradient(64, 64), 64, 64, 0, 1, 1);
  EXPECT_TRUE(dest_.frames.empty());
  capture_.Flush();
  EXPECT_EQ(1u, capture_.sink().Matching("Invalid encoder size!").size());
}

TEST_F(PipelineTest, AvSyncDropsASecondFrameInTheSameMillisecond) {
  base::ConfigEngine registry;
  MediaEngineParameterCollection parameters(&registry);
  parameters.writeBool("che.audio.new_avsync_method", true);
  config::IParameterCollection* holder = &parameters;
  PipelineManager::Instance().SetDest(&dest_, &holder);
  registerVideoSource(source_.get());
  const std::vector<uint8_t> frame = I420Gradient(64, 36);
  Deliver(frame, 64, 36, 0, 1, 1);
  Deliver(frame, 64, 36, 0, 2, 1);  // same engine millisecond
  EXPECT_EQ(1u, dest_.frames.size());
  Deliver(frame, 64, 36, 0, 3, 1);  // a new timeline
  EXPECT_EQ(2u, dest_.frames.size());
  EXPECT_EQ(1000, dest_.frames[0].render_time_ms);
  capture_.Flush();
  EXPECT_EQ(1u, capture_.sink().Matching("AVSYNC: PipelineManager capture timestamp,prev").size());
  EXPECT_EQ(2u, capture_.sink().Matching("AVSYNC: PipelineManager first video").size());
  clock_.AdvanceMs(5);
  Deliver(frame, 64, 36, 0, 4, 1);
  EXPECT_EQ(3u, dest_.frames.size());
}

TEST_F(PipelineTest, FramesWithoutDestinationOrWithBadCropsAreDropped) {
  registerVideoSource(source_.get());
  const std::vector<uint8_t> frame = I420Gradient(64, 36);
  Deliver(frame, 64, 36, 0, 1, 1, 40, 0, 40, 0);  // crops wider than the frame
  EXPECT_TRUE(dest_.frames.empty());
  PipelineManager::Instance().SetDest(nullptr);
  Deliver(frame, 64, 36, 0, 1, 1);
  EXPECT_TRUE(dest_.frames.empty());
  EXPECT_EQ(0, PipelineManager::Deliver(nullptr, frame.data(), 64, 36, 0, 0, 0, 0, 0, 1, 1));
}

}  // namespace
}  // namespace media
}  // namespace tavro
