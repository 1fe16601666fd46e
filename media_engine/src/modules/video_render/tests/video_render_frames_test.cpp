#include "modules/video_render/source/video_render_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/video_render/source/render_stats_dumper.h"
#include "modules/video_render/tests/render_test_dir.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;

constexpr uint32_t kStart = 90000;
constexpr uint32_t kUid = 7;

// One queue with a real dump in a temporary folder, so the missed-frame
// reasons can be read back from the file.
struct QueueBench {
  ManualMediaClock clock;
  render_test::TempDir dir;
  std::unique_ptr<RenderStatsDumper> dump{new RenderStatsDumper(kUid, true, dir.path().c_str())};
  VideoRenderFrames frames{kUid};

  QueueBench() { frames.SetStatisticsDump(dump.get()); }

  int32_t Add(uint32_t timestamp, int32_t frame_type = 0, int32_t stream_index = -1,
              int64_t render_offset_ms = 0, int size = 16) {
    I420VideoFrame frame;
    frame.CreateEmptyFrame(size, size, size, size / 2, size / 2);
    frame.set_timestamp(timestamp);
    frame.set_render_time_ms(clock.NowMs() + render_offset_ms);
    frame.set_frame_type(frame_type);
    frame.set_stream_index(stream_index);
    return frames.AddFrame(&frame);
  }
  // Timestamp of the picture due now, 0 for none; the picture goes back.
  uint32_t Take() {
    I420VideoFrame* frame = frames.FrameToRender();
    if (frame == nullptr) return 0;
    const uint32_t timestamp = frame->timestamp();
    frames.ReturnFrame(frame);
    return timestamp;
  }
  // The reason counters 0..5 of RenderMissedFrames, read after the dump closes.
  std::vector<unsigned> Missed() {
    frames.SetStatisticsDump(nullptr);
    dump.reset();
    std::istringstream line(dir.Read("RenderMissedFrames7.dump"));
    unsigned uid = 0;
    line >> uid;
    std::vector<unsigned> reasons(6, 0);
    for (unsigned& reason : reasons) line >> reason;
    return reasons;
  }
};

struct QueueCase {
  const char* name;
  std::function<void(QueueBench&)> run;
};

const QueueCase kCases[] = {
    {"sixteen queued halve the wait",
     [](QueueBench& b) {
       b.Add(kStart);
       EXPECT_EQ(kStart, b.Take());
       for (uint32_t k = 1; k <= 16; ++k) b.Add(kStart + 3600 * k);
       // wait = 3600 * 0.5 / 90 = 20 ms; due once 16 ms or less are left.
       b.clock.AdvanceMs(3);
       EXPECT_EQ(0u, b.Take());
       b.clock.AdvanceMs(1);
       EXPECT_EQ(kStart + 3600, b.Take());
     }},
    {"two queued keep almost the whole wait",
     [](QueueBench& b) {
       b.Add(kStart);
       b.Take();
       b.Add(kStart + 3600);
       b.Add(kStart + 7200);
       // wait = 3600 * (1 - 2 / 32) / 90 = 37 ms.
       b.clock.AdvanceMs(20);
       EXPECT_EQ(0u, b.Take());
       b.clock.AdvanceMs(1);
       EXPECT_EQ(kStart + 3600, b.Take());
     }},
    {"an older stamp is due at once",
     [](QueueBench& b) {
       b.Add(kStart);
       b.Take();
       b.Add(kStart - 9000);
       EXPECT_EQ(kStart - 9000, b.Take());
     }},
    {"a new stream index releases at once",
     [](QueueBench& b) {
       b.Add(kStart);
       b.Take();
       b.Add(kStart + 90000, 0, 2);
       EXPECT_EQ(kStart + 90000, b.Take());
       EXPECT_EQ(1, b.frames.FastReleaseCount());
     }},
    {"a type-6 picture waiting over 300 ms after a switch goes once",
     [](QueueBench& b) {
       b.Add(kStart, 0, 1);
       b.Take();
       b.Add(kStart + 3600, 0, 1);
       EXPECT_EQ(kStart + 3600, b.Take());
       b.Add(kStart + 3600 + 45000, 6, 1);
       EXPECT_EQ(kStart + 3600 + 45000, b.Take());
       b.Add(kStart + 3600 + 90000, 6, 1);
       EXPECT_EQ(0u, b.Take());
     }},
    {"an expected delay holds until nothing was dequeued for 200 ms",
     [](QueueBench& b) {
       b.frames.SetExpectedRenderDelay(200);
       EXPECT_EQ(200, b.frames.GetExpectedRenderDelay());
       b.Add(kStart);
       b.Take();
       b.Add(kStart + 3600);
       b.clock.AdvanceMs(100);
       EXPECT_EQ(0u, b.Take());
       b.clock.AdvanceMs(100);
       EXPECT_EQ(0u, b.Take());
       b.clock.AdvanceMs(1);
       EXPECT_EQ(kStart + 3600, b.Take());
     }},
    {"an expected delay holds nothing with over 40 queued",
     [](QueueBench& b) {
       b.frames.SetExpectedRenderDelay(200);
       b.Add(kStart);
       b.Take();
       for (uint32_t k = 1; k <= 41; ++k) b.Add(kStart + 90 * k);
       EXPECT_NE(0u, b.Take());
     }},
    {"of two due the older is dropped",
     [](QueueBench& b) {
       b.Add(kStart);
       b.Take();
       b.Add(kStart + 900);
       b.Add(kStart + 1800);
       b.clock.AdvanceMs(40);
       EXPECT_EQ(kStart + 1800, b.Take());
       EXPECT_EQ((std::vector<unsigned>{0, 0, 0, 0, 0, 1}), b.Missed());
     }},
    {"600 ms old: accepted by an empty queue only",
     [](QueueBench& b) {
       EXPECT_EQ(1, b.Add(kStart, 0, -1, -600));
       EXPECT_EQ(-1, b.Add(kStart + 90, 0, -1, -600));
       EXPECT_EQ(2, b.Add(kStart + 180, 0, -1, -500));
       EXPECT_EQ((std::vector<unsigned>{0, 1, 0, 0, 0, 0}), b.Missed());
     }},
    {"more than 10 s ahead is refused",
     [](QueueBench& b) {
       EXPECT_EQ(-1, b.Add(kStart, 0, -1, 10001));
       EXPECT_EQ(1, b.Add(kStart, 0, -1, 10000));
       EXPECT_EQ((std::vector<unsigned>{0, 0, 1, 0, 0, 0}), b.Missed());
     }},
    {"101 queued refuse the next, 100 do not",
     [](QueueBench& b) {
       tavro::me_test::ScopedTraceCapture trace;
       for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(static_cast<int32_t>(k + 1), b.Add(kStart + k));
       EXPECT_EQ(101, b.Add(kStart + 100));
       EXPECT_EQ(-1, b.Add(kStart + 101));
       trace.Flush();
       EXPECT_EQ(1u, trace.sink().Matching("too many frames, timestamp=90101, limit=100").size());
       EXPECT_EQ((std::vector<unsigned>{0, 0, 0, 1, 0, 0}), b.Missed());
     }},
    {"with two live buffers one over 100 MiB refuses",
     [](QueueBench& b) {
       VideoRenderFrames other(8);
       constexpr int kSide = 4096;  // 24 MiB of planes per picture
       for (uint32_t k = 0; k < 5; ++k) ASSERT_LT(0, b.Add(kStart + k, 0, -1, 0, kSide));
       EXPECT_GT(b.frames.PoolBytes(), 100 * 1024 * 1024);
       EXPECT_EQ(-1, b.Add(kStart + 5, 0, -1, 0, kSide));
     }},
    {"a return to a pool of seven deletes",
     [](QueueBench& b) {
       for (uint32_t k = 0; k < 9; ++k) b.Add(kStart + k);
       // Nothing released yet: the newest goes, the eight older are dropped.
       I420VideoFrame* frame = b.frames.FrameToRender();
       ASSERT_NE(nullptr, frame);
       EXPECT_EQ(7u, b.frames.PooledFrames());
       const int64_t before = b.frames.PoolBytes();
       b.frames.ReturnFrame(frame);
       EXPECT_EQ(7u, b.frames.PooledFrames());
       EXPECT_EQ(before - 16 * 16 * 3 / 2, b.frames.PoolBytes());
     }},
};

class RenderFrameQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(RenderFrameQueueTest, Behaves) {
  QueueBench bench;
  GetParam().run(bench);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderFrameQueueTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QueueCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace TavroRTC
