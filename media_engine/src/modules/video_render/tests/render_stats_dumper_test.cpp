#include "modules/video_render/source/render_stats_dumper.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/video_render/tests/render_test_dir.h"

namespace TavroRTC {
namespace {

using render_test::TempDir;
using tavro::me_test::ManualMediaClock;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RenderStatsDumperTest, MakesElevenFilesNamedStemUidDump) {
  TempDir dir;
  { RenderStatsDumper dump(77, true, dir.path().c_str()); }
  EXPECT_EQ(11, dir.FileCount());
  for (const char* stem : RenderStatsDumper::kStems) {
    EXPECT_TRUE(dir.Exists(std::string(stem) + "77.dump")) << stem;
  }
  EXPECT_TRUE(dir.Exists("IncomingTimeUevenRegion77.dump"));
}

TEST(RenderStatsDumperTest, DeliveriesEvery30MsCloseAWindowAt3000Ms) {
  ManualMediaClock clock;
  TempDir dir;
  {
    RenderStatsDumper dump(5, true, dir.path().c_str());
    for (int i = 0; i <= 100; ++i) {
      dump.RecordDeliveredFrame(false, 1000 + 30 * i);
      if (i < 100) clock.AdvanceMs(30);
    }
    dump.RecordDeliveredFrame(true, 0);  // an empty frame changes nothing
  }
  const std::vector<std::string> fps = Lines(dir.Read("OutFps5.dump"));
  ASSERT_EQ(1u, fps.size());
  EXPECT_EQ("5  34  101  3000", fps[0]);
  // 100 intervals of 30 ms, all in bucket 2; the window's length last.
  EXPECT_EQ("05  00  00  100  00  00  3000", Lines(dir.Read("OutgoingUnevenRegion5.dump"))[0]);
  EXPECT_EQ("05  00  00  100  00  00  3000",
            Lines(dir.Read("IncomingTimeUevenRegion5.dump"))[0]);
  // The first delivery writes no line; each later one does.
  const std::vector<std::string> uneven = Lines(dir.Read("OutgoingUneven5.dump"));
  ASSERT_EQ(100u, uneven.size());
  std::ostringstream first;
  first << "05  1030  " << clock.NowMs() - 2970 << "  30  30";
  EXPECT_EQ(first.str(), uneven[0]);
  // Nothing drew: the draw side holds zero counts.
  EXPECT_EQ("05  00  00  00  00  00  00  00", Lines(dir.Read("DrawCostRegion5.dump"))[0]);
  EXPECT_EQ("", dir.Read("DrawCost5.dump"));
}

TEST(RenderStatsDumperTest, RenderGapsLandInTheirBuckets) {
  ManualMediaClock clock;
  TempDir dir;
  {
    RenderStatsDumper dump(6, true, dir.path().c_str());
    // Gaps -20, -10, 60 and 70; the fifth delivery closes the window.
    const int64_t render_times[] = {1000, 980, 970, 1030, 1100};
    for (int64_t render_time : render_times) {
      dump.RecordDeliveredFrame(false, render_time);
      clock.AdvanceMs(750);
    }
  }
  EXPECT_EQ("06  01  00  00  00  03  3000",
            Lines(dir.Read("IncomingTimeUevenRegion6.dump"))[0]);
}

TEST(RenderStatsDumperTest, MissedFramesCountByReasonAndTime) {
  TempDir dir;
  {
    RenderStatsDumper dump(9, true, dir.path().c_str());
    dump.RecordMissedFrame(1, 1, 0);
    dump.RecordMissedFrame(5, 1, 0);
    dump.RecordMissedFrame(5, 1, 0);
    dump.RecordMissedFrame(7, 3, 40);  // only the time moves
  }
  EXPECT_EQ("9  00  01  00  00  00  02  40", Lines(dir.Read("RenderMissedFrames9.dump"))[0]);
}

TEST(RenderStatsDumperTest, DrawSideWritesItsLinesAndRegions) {
  ManualMediaClock clock;
  TempDir dir;
  {
    RenderStatsDumper dump(3, true, dir.path().c_str());
    dump.RecordDrawnFrame(false, 45, 1, 100);
    clock.AdvanceMs(3000);
    dump.RecordDrawnFrame(false, 60, 2, 130);
  }
  EXPECT_EQ(2u, Lines(dir.Read("DrawCost3.dump")).size());
  EXPECT_EQ("03  00  00  00  00  01  01  3000", Lines(dir.Read("DrawCostRegion3.dump"))[0]);
  EXPECT_EQ("03  01  02  3000", Lines(dir.Read("RenderFps3.dump"))[0]);
}

TEST(RenderStatsDumperTest, EmptyDirectoryStandsForRoot) {
  std::string path;
  EXPECT_TRUE(RenderStatsDumper::FilePath(RenderStatsDumper::UsedDirectory(""), "OutFps", 77,
                                          &path));
  EXPECT_EQ("/OutFps77.dump", path);
  EXPECT_TRUE(RenderStatsDumper::FilePath("/tmp", "OutFps", 77, &path));
  EXPECT_EQ("/tmpOutFps77.dump", path);
}

TEST(RenderStatsDumperTest, OverlongPathFailsToOpenWithoutOverflow) {
  tavro::me_test::ScopedTraceCapture trace;
  const std::string directory = "/tmp/" + std::string(195, 'd') + "/";
  std::string path;
  EXPECT_FALSE(RenderStatsDumper::FilePath(directory, "OutFps", 77, &path));
  EXPECT_EQ(directory + "OutFps77.dump", path);
  // 127 characters still fit.
  const std::string fitting = std::string(127 - 13, 'e');
  EXPECT_TRUE(RenderStatsDumper::FilePath(fitting, "OutFps", 77, &path));
  EXPECT_EQ(127u, path.size());
  {
    RenderStatsDumper dump(77, true, directory.c_str());
    dump.RecordDeliveredFrame(false, 10);
    dump.RecordMissedFrame(1, 1, 0);
  }
  trace.Flush();
  EXPECT_EQ(11u, trace.sink().Matching("open /tmp/ddd").size());
}

TEST(RenderStatsDumperTest, ProfilingOffMakesNoFile) {
  ManualMediaClock clock;
  TempDir dir;
  {
    RenderStatsDumper dump(4, false, dir.path().c_str());
    dump.RecordDeliveredFrame(false, 10);
    clock.AdvanceMs(3000);
    dump.RecordDeliveredFrame(false, 40);
    dump.RecordMissedFrame(1, 1, 0);
  }
  EXPECT_EQ(0, dir.FileCount());
}

TEST(RenderStatsDumperTest, WriteTextFileWritesTheTextWithoutItsZero) {
  TempDir dir;
  const std::string path = dir.path() + "note.txt";
  RenderStatsDumper::WriteTextFile("abc", path.c_str());
  RenderStatsDumper::WriteTextFile(nullptr, path.c_str());
  EXPECT_EQ("abc", dir.Read("note.txt"));
}

}  // namespace
}  // namespace TavroRTC
