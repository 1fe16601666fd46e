#include "modules/video_render/source/incoming_video_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common_video/interface/texture_video_frame.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/render_fakes.h"
#include "modules/video_render/include/video_render_hooks.h"
#include "modules/video_render/source/render_stats_dumper.h"
#include "modules/video_render/tests/render_test_dir.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingRenderCallback;
using tavro::me_test::RecordingRenderListener;
using tavro::me_test::RenderedPicture;

constexpr uint32_t kTimestamp = 90000;  // equal stamps are due at once

class ScopedLastFrameMode {
 public:
  explicit ScopedLastFrameMode(int mode) : previous_(tavro::media::getRenderLastFrameMode()) {
    tavro::media::setRenderLastFrameMode(mode);
  }
  ~ScopedLastFrameMode() { tavro::media::setRenderLastFrameMode(previous_); }

 private:
  int previous_;
};

// A 16x16 picture whose Y sample at (row, column) is base + row * 16 + column.
void FillPicture(I420VideoFrame* frame, int base, int64_t render_time_ms) {
  frame->CreateEmptyFrame(16, 16, 16, 8, 8);
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      frame->buffer(kYPlane)[row * frame->stride(kYPlane) + column] =
          static_cast<uint8_t>(base + row * 16 + column);
    }
  }
  memset(frame->buffer(kUPlane), 100, frame->allocated_size(kUPlane));
  memset(frame->buffer(kVPlane), 150, frame->allocated_size(kVPlane));
  frame->set_timestamp(kTimestamp);
  frame->set_render_time_ms(render_time_ms);
}

class IncomingVideoStreamTest : public ::testing::Test {
 protected:
  void Make(uint32_t stream_id) {
    stream_.reset(new IncomingVideoStream(1, stream_id));
    stream_->SetRenderCallback(&callback_);
    stream_->setRenderListener(&listener_);
  }
  // Hands a picture to the stream and waits until the callback has it.
  void Deliver(int base = 0, int64_t origin_ms = 0) {
    const size_t before = callback_.Pictures().size();
    I420VideoFrame frame;
    FillPicture(&frame, base, clock_.NowMs());
    frame.set_origin_time_ms(origin_ms);
    ASSERT_EQ(0, stream_->RenderFrame(stream_->StreamId(), frame));
    ASSERT_TRUE(callback_.WaitForPictures(before + 1));
  }
  // Lets the render thread run its timed passes over `ms` of fake time.
  void Idle(int64_t ms) { ASSERT_TRUE(clock_.AdvanceSettledMs(ms, 1)); }

  ManualMediaClock clock_;
  RecordingRenderCallback callback_;
  RecordingRenderListener listener_;
  std::unique_ptr<IncomingVideoStream> stream_;
};

TEST_F(IncomingVideoStreamTest, IdleStreamShowsOneBlackPictureWithLastFrameModeOff) {
  ScopedLastFrameMode mode(0);
  Make(5);
  ASSERT_EQ(0, stream_->Start());
  Idle(100);
  const std::vector<RenderedPicture> pictures = callback_.Pictures();
  ASSERT_EQ(1u, pictures.size());
  EXPECT_EQ(8, pictures[0].width);
  EXPECT_EQ(8, pictures[0].height);
  EXPECT_EQ(std::vector<uint8_t>(64, 16), pictures[0].y);
  EXPECT_EQ(128, pictures[0].u0);
  EXPECT_EQ(128, pictures[0].v0);
  I420VideoFrame last;
  EXPECT_EQ(-1, stream_->GetLastRenderedFrame(last));
}

TEST_F(IncomingVideoStreamTest, LastFrameModeShowsTheStartImageOnceThenKeepsTheLastPicture) {
  ScopedLastFrameMode mode(1);
  Make(5);
  I420VideoFrame start;
  FillPicture(&start, 200, 0);
  ASSERT_EQ(0, stream_->SetStartImage(start));
  ASSERT_EQ(0, stream_->Start());
  Idle(100);
  ASSERT_EQ(1u, callback_.Pictures().size());
  EXPECT_EQ(200, callback_.Pictures()[0].y[0]);
  Deliver(50);
  Idle(60);
  EXPECT_EQ(2u, callback_.Pictures().size());
  stream_->Stop();
  I420VideoFrame last;
  ASSERT_EQ(0, stream_->GetLastRenderedFrame(last));
  ASSERT_EQ(16, last.width());
  EXPECT_EQ(50, last.buffer(kYPlane)[0]);
  EXPECT_EQ(50 + 17, last.buffer(kYPlane)[last.stride(kYPlane) + 1]);
}

class CountedHandle : public NativeHandle {
 public:
  int32_t AddRef() override { return ++count; }
  int32_t Release() override { return --count; }
  std::atomic<int> count{0};
};

TEST_F(IncomingVideoStreamTest, TexturePictureIsDeliveredButNeverKeptAsLast) {
  ScopedLastFrameMode mode(1);
  render_test::TempDir dir;
  Make(5);
  stream_->SetStatisticsDump(new RenderStatsDumper(5, true, dir.path().c_str()));
  ASSERT_EQ(0, stream_->Start());
  CountedHandle handle;
  {
    TextureVideoFrame texture(&handle, 32, 24, kTimestamp, clock_.NowMs());
    ASSERT_EQ(0, stream_->RenderFrame(5, texture));
  }
  ASSERT_TRUE(callback_.WaitForPictures(1));
  EXPECT_EQ(32, callback_.Pictures()[0].width);
  I420VideoFrame last;
  EXPECT_EQ(-1, stream_->GetLastRenderedFrame(last));
  stream_.reset();
  EXPECT_EQ(0, handle.count.load());
}

TEST_F(IncomingVideoStreamTest, FrozenOnceAfter600MsRunningOnTheNextPicture) {
  ScopedLastFrameMode mode(1);
  Make(5);
  ASSERT_EQ(0, stream_->Start());
  Deliver();
  Idle(590);
  EXPECT_TRUE(listener_.Matching("frozen 5 1").empty());
  Idle(100);
  ASSERT_TRUE(listener_.WaitFor("frozen 5 1"));
  Idle(700);
  Deliver();
  ASSERT_TRUE(listener_.WaitFor("frozen 5 0"));
  // The listener's first state, then frozen once, then running.
  EXPECT_EQ((std::vector<std::string>{"frozen 5 0", "frozen 5 1", "frozen 5 0"}),
            listener_.Matching("frozen"));
}

TEST_F(IncomingVideoStreamTest, StreamsZeroAndLocalAreNeverReportedFrozen) {
  ScopedLastFrameMode mode(1);
  for (uint32_t id : {0u, kLocalRenderStreamId}) {
    SCOPED_TRACE(id);
    RecordingRenderListener listener;
    stream_.reset(new IncomingVideoStream(1, id));
    stream_->SetRenderCallback(&callback_);
    stream_->setRenderListener(&listener);
    ASSERT_EQ(0, stream_->Start());
    Deliver();
    Idle(700);
    Deliver();
    stream_->Stop();
    EXPECT_TRUE(listener.Matching("frozen").empty());
    if (id == kLocalRenderStreamId) {
      // The local picture is user 0 and raises no incoming or rendered reports.
      EXPECT_EQ(2u, listener.Matching("size 0 16x16").size());
      EXPECT_TRUE(listener.Matching("incoming").empty());
      EXPECT_TRUE(listener.Matching("rendered").empty());
    }
  }
}

// A mirrored picture keeps what it carries: without its render time (0) it was
// too old to join a queue that held a picture, so the mirrored local view lost
// every picture that came while the render thread was late.
TEST_F(IncomingVideoStreamTest, MirroringTurnsThePictureAndKeepsItsStamps) {
  const struct {
    bool upDown, leftRight;
    const char* name;
  } kCases[] = {{true, true, "both axes: turned by 180 degrees"},
                {true, false, "up-down"},
                {false, true, "left-right, as the local view"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingRenderCallback callback;
    stream_.reset(new IncomingVideoStream(1, kLocalRenderStreamId));
    stream_->SetRenderCallback(&callback);
    stream_->EnableMirroring(true, c.upDown, c.leftRight);
    ASSERT_EQ(0, stream_->Start());
    I420VideoFrame frame;
    FillPicture(&frame, 0, clock_.NowMs());
    ASSERT_EQ(0, stream_->RenderFrame(kLocalRenderStreamId, frame));
    ASSERT_TRUE(callback.WaitForPictures(1));
    stream_->Stop();
    const RenderedPicture picture = callback.Pictures().back();
    ASSERT_EQ(256u, picture.y.size());
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 16; ++column) {
        const int r = c.upDown ? 15 - row : row, col = c.leftRight ? 15 - column : column;
        ASSERT_EQ(r * 16 + col, picture.y[row * 16 + column]) << row << "," << column;
      }
    }
    EXPECT_EQ(kTimestamp, picture.timestamp);
    EXPECT_EQ(clock_.NowMs(), picture.render_time_ms);
  }
}

TEST_F(IncomingVideoStreamTest, FrameRenderedReportsThePreviousDelayFromTheSecondPicture) {
  tavro::me_test::ScopedTraceCapture trace;
  Make(5);
  ASSERT_EQ(0, stream_->Start());
  Deliver(0, clock_.NowMs() - 40);
  ASSERT_TRUE(listener_.WaitFor("first 5 16x16"));
  EXPECT_TRUE(listener_.Matching("rendered").empty());
  Deliver(0, clock_.NowMs() - 70000);  // 70 s back: kept as 65535
  Deliver(0, clock_.NowMs() - 10);
  stream_->Stop();
  EXPECT_EQ((std::vector<std::string>{"rendered 5 16x16 delay 40", "rendered 5 16x16 delay 65535"}),
            listener_.Matching("rendered"));
  EXPECT_EQ(1u, listener_.Matching("first").size());
  EXPECT_EQ(3u, listener_.Matching("incoming 5").size());
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("frame delayed 70000 too long").size());
}

TEST_F(IncomingVideoStreamTest, ViewSizeChangeReachesTheListenerWithTheNextPicture) {
  Make(5);
  ASSERT_EQ(0, stream_->Start());
  callback_.AnswerViewSize(320, 240);
  Deliver();
  EXPECT_TRUE(listener_.Matching("view").empty());
  Deliver();
  EXPECT_EQ((std::vector<std::string>{"view 5 320x240"}), listener_.Matching("view"));
}

TEST_F(IncomingVideoStreamTest, FirstPictureOfEachStreamIndexAndFirstKeyPictureAreTraced) {
  for (bool switch_flag : {false, true}) {
    SCOPED_TRACE(switch_flag);
    tavro::media::setStreamSwitchFlag(switch_flag);
    tavro::me_test::ScopedTraceCapture trace;
    Make(5);
    ASSERT_EQ(0, stream_->Start());
    const int32_t indexes[] = {2, 2, 3};
    for (int32_t index : indexes) {
      const size_t before = callback_.Pictures().size();
      I420VideoFrame frame;
      FillPicture(&frame, 0, clock_.NowMs());
      frame.set_stream_index(index);
      frame.set_frame_type(1);
      ASSERT_EQ(0, stream_->RenderFrame(5, frame));
      ASSERT_TRUE(callback_.WaitForPictures(before + 1));
    }
    stream_->Stop();
    trace.Flush();
    const size_t per_index = switch_flag ? 0u : 1u;
    EXPECT_EQ(per_index, trace.sink().Matching("[divaded] Render 1st frame from stream 2.").size());
    EXPECT_EQ(per_index, trace.sink().Matching("[divaded] Render 1st frame from stream 3.").size());
    EXPECT_EQ(1u, trace.sink().Matching("[zudaziv] uid 5 Render 1st frame from stream 2").size());
    stream_.reset();
  }
  tavro::media::setStreamSwitchFlag(false);
}

TEST_F(IncomingVideoStreamTest, ThirtyOnePicturesIn1001MsGiveRate30) {
  Make(5);
  ASSERT_EQ(0, stream_->Start());
  Deliver();  // opens the rate window
  for (int i = 1; i <= 31; ++i) {
    clock_.AdvanceMs(i == 31 ? 1001 - 30 * 33 : 33);
    Deliver();
  }
  EXPECT_EQ(30u, stream_->IncomingRate());
}

TEST_F(IncomingVideoStreamTest, StopJoinsTheThreadAndRefusesPictures) {
  tavro::me_test::ScopedTraceCapture trace;
  Make(5);
  ASSERT_EQ(0, stream_->Start());
  EXPECT_EQ(0, stream_->Start());  // already running
  EXPECT_TRUE(stream_->IsRunning());
  ASSERT_EQ(0, stream_->Stop());
  EXPECT_FALSE(stream_->IsRunning());
  I420VideoFrame frame;
  FillPicture(&frame, 0, clock_.NowMs());
  EXPECT_EQ(-1, stream_->RenderFrame(5, frame));
  EXPECT_EQ(0, stream_->Stop());
  clock_.AdvanceMs(100);
  EXPECT_TRUE(callback_.Pictures().empty());
  trace.Flush();
  EXPECT_EQ(1u, trace.sink().Matching("Start: Already running").size());
  EXPECT_EQ(1u, trace.sink().Matching("Stop: Not running").size());
}

TEST_F(IncomingVideoStreamTest, ExternalCallbackTakesPicturesInsteadOfThePlatformOne) {
  render_test::TempDir dir;
  RecordingRenderCallback external;
  Make(5);
  stream_->SetStatisticsDump(new RenderStatsDumper(5, true, dir.path().c_str()));
  stream_->SetRenderCallback(&callback_);  // offered the stream's dump
  EXPECT_NE(nullptr, callback_.OfferedDump());
  stream_->SetExternalCallback(&external);
  ASSERT_EQ(0, stream_->Start());
  I420VideoFrame frame;
  FillPicture(&frame, 0, clock_.NowMs());
  ASSERT_EQ(0, stream_->RenderFrame(5, frame));
  ASSERT_TRUE(external.WaitForPictures(1));
  stream_.reset();
  EXPECT_TRUE(callback_.Pictures().empty() || callback_.Pictures()[0].width == 8);
  EXPECT_TRUE(listener_.Matching("first").empty());
}

}  // namespace
}  // namespace TavroRTC
