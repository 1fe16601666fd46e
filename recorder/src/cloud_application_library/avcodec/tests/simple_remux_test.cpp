#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud_application_library/avcodec/avapp/remux/simple_remux.h"
#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"
#include "cloud_application_library/avcodec/tests/support/ts_writer.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace tavro {
namespace avcodec {
namespace {

using Clock = std::chrono::steady_clock;
using test::FileProbe;
using test::TsContent;

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// An MP4 cut off before its index: a file type box and media data, no moov.
void WriteMp4WithoutIndex(const std::string& path) {
  std::vector<uint8_t> bytes = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                0, 0, 2,    0,   'i', 's', 'o', 'm', 'm', 'p', '4', '1',
                                0, 0, 0,    0x10, 'm', 'd', 'a', 't'};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(0x40 + i));
  WriteBytes(path, bytes);
}

// A readable H.264 MP4 written by the container writer.
void WriteGoodMp4(const std::string& path) {
  const auto frames = test::EncodeH264(160, 120, 10);
  ASSERT_FALSE(frames.empty());
  MuxerConfig config;
  config.param_a = -1;
  config.param_b = -1;
  config.type = MUXER_FFMPEG;
  config.file_name = path.c_str();
  IMuxer* muxer = CreateMuxer(config);
  std::string sps, pps;
  SplitParameterSets(frames[0].data.data(), frames[0].data.size(), CODEC_H264, sps, pps);
  const std::string sets = sps + pps;
  VideoMetaData meta;
  meta.width = 160;
  meta.height = 120;
  meta.codec_type = CODEC_H264;
  meta.extradata = reinterpret_cast<const uint8_t*>(sets.data());
  meta.extradata_size = static_cast<int32_t>(sets.size());
  ASSERT_GE(muxer->addVideoStream(meta), 0);
  ASSERT_EQ(muxer->start(), 0);
  for (const auto& f : frames) {
    MediaPacket p = test::VideoPacket(f, CODEC_H264, 160, 120);
    EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  }
  muxer->stop();
  DestoryMuxer(&muxer);
  ASSERT_TRUE(test::ProbeFile(path, false).opened);
}

int AvPackets(const FileProbe& probe) {
  int n = 0;
  for (const auto& s : probe.streams) {
    if (s.media_type == AVMEDIA_TYPE_VIDEO || s.media_type == AVMEDIA_TYPE_AUDIO) n += s.packets;
  }
  return n;
}

struct RemuxerDestroy {
  void operator()(IRemuxApp* r) const { DestoryRemuxer(&r); }
};
using RemuxerPtr = std::unique_ptr<IRemuxApp, RemuxerDestroy>;

RemuxerPtr NewRemuxer(const std::string& dir, float speed_ratio) {
  RemuxAppConfig config;
  config.src_file_name = dir.c_str();
  config.speed_ratio = speed_ratio;
  return RemuxerPtr(CreateRemuxer(config));
}

std::vector<std::string> Sorted(const std::list<std::string>& list) {
  std::vector<std::string> v(list.begin(), list.end());
  std::sort(v.begin(), v.end());
  return v;
}

using test::WaitFor;

class SimpleRemuxTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& line : log_.lines()) {
      std::printf("log %d %s\n", line.first, line.second.c_str());
    }
  }

  test::TempDir dir_;
  test::LogCapture log_;
};

TEST_F(SimpleRemuxTest, RebuildsOnlyUnreadableMp4WithTsBeside) {
  WriteGoodMp4(dir_.Path("a.mp4"));
  WriteMp4WithoutIndex(dir_.Path("b.mp4"));
  // The data stream's packets are not copied and do not end the copy.
  ASSERT_TRUE(test::WriteTs(dir_.Path("b.ts"), TsContent{25, 12, 4}).ok);
  WriteMp4WithoutIndex(dir_.Path("c.mp4"));
  const auto a_before = test::ReadFileBytes(dir_.Path("a.mp4"));
  const auto c_before = test::ReadFileBytes(dir_.Path("c.mp4"));

  RemuxerPtr remuxer = NewRemuxer(dir_.path(), 0);
  EXPECT_TRUE(log_.Contains("directory contains file count:3", AVLOG_INFO));
  ASSERT_EQ(remuxer->start(), 0);
  EXPECT_EQ(remuxer->stop(), 0);

  const FileProbe ts = test::ProbeFile(dir_.Path("b.ts"), false);
  const FileProbe mp4 = test::ProbeFile(dir_.Path("b.mp4"), true);
  ASSERT_TRUE(mp4.opened) << mp4.error;
  EXPECT_EQ(AvPackets(mp4), AvPackets(ts));
  ASSERT_NE(mp4.Find(AVMEDIA_TYPE_VIDEO), nullptr);
  ASSERT_NE(mp4.Find(AVMEDIA_TYPE_AUDIO), nullptr);
  EXPECT_EQ(mp4.Find(AVMEDIA_TYPE_VIDEO)->packets, ts.Find(AVMEDIA_TYPE_VIDEO)->packets);
  EXPECT_EQ(mp4.Find(AVMEDIA_TYPE_AUDIO)->packets, ts.Find(AVMEDIA_TYPE_AUDIO)->packets);
  EXPECT_EQ(mp4.Find(AVMEDIA_TYPE_VIDEO)->decode_errors, 0);
  EXPECT_EQ(mp4.Find(AVMEDIA_TYPE_VIDEO)->width, 160);
  EXPECT_EQ(mp4.Find(AVMEDIA_TYPE_AUDIO)->decode_errors, 0);
  EXPECT_EQ(mp4.Find(AVMEDIA_TYPE_AUDIO)->sample_rate, 16000);

  EXPECT_EQ(test::ReadFileBytes(dir_.Path("a.mp4")), a_before);
  EXPECT_EQ(test::ReadFileBytes(dir_.Path("c.mp4")), c_before);
  EXPECT_TRUE(log_.Contains(dir_.Path("a.mp4") + " not need to repair!", AVLOG_ERROR));
  EXPECT_TRUE(log_.Contains(dir_.Path("c.ts") + " could not repair!", AVLOG_ERROR));
  EXPECT_TRUE(log_.Contains(" remux done!", AVLOG_INFO));

  // The list was used up: a second run has nothing to do.
  EXPECT_EQ(remuxer->start(), -10020);
}

TEST_F(SimpleRemuxTest, TakesNamesEndingInMp4AndWebm) {
  for (const char* name : {"x.mp4", "abmp4", "A.MP4", "xmp4", "mp4", "y.mp4.ts", "z.ts", "v.webm", ".webm",
                           "w.webm.repair"}) {
    WriteBytes(dir_.Path(name), {1});
  }
  const std::vector<std::string> want = {dir_.Path("abmp4"), dir_.Path("v.webm"), dir_.Path("x.mp4")};
  for (const std::string& dir : {dir_.path(), dir_.path() + "/"}) {
    SCOPED_TRACE(dir);
    RemuxerPtr remuxer = NewRemuxer(dir, 0);
    EXPECT_EQ(Sorted(static_cast<SimpleRemuxer*>(remuxer.get())->fileList()), want);
  }
}

TEST_F(SimpleRemuxTest, NothingToProcess) {
  WriteBytes(dir_.Path("plain.mp4"), {1});
  struct Case {
    const char* name;
    std::string path;
    const char* log;
  } cases[] = {
      {"empty directory", dir_.Path("empty"), nullptr},
      {"not a directory", dir_.Path("plain.mp4"), "file_path is not a valid directory !"},
      {"missing", dir_.Path("missing"), "file_path is not a valid directory !"},
      {"no path", "", nullptr},
  };
  ASSERT_EQ(mkdir(dir_.Path("empty").c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    RemuxerPtr remuxer = NewRemuxer(c.path, 0);
    if (c.log != nullptr) {
      EXPECT_TRUE(log_.Contains(c.log, AVLOG_ERROR));
    }
    EXPECT_EQ(remuxer->start(), -10020);
    EXPECT_TRUE(log_.Contains(" start failed, because source file list is empty!", AVLOG_ERROR));
    EXPECT_EQ(remuxer->stop(), 0);
  }
}

TEST_F(SimpleRemuxTest, PacedRunPausesAfterEveryPacket) {
  WriteMp4WithoutIndex(dir_.Path("p.mp4"));
  const test::TsWritten w = test::WriteTs(dir_.Path("p.ts"), TsContent{12, 6, 0});
  ASSERT_TRUE(w.ok);
  const int packets = w.video_packets + w.audio_packets;

  RemuxerPtr remuxer = NewRemuxer(dir_.path(), 5.7f);
  const auto begin = Clock::now();
  ASSERT_EQ(remuxer->start(), 0);
  ASSERT_TRUE(WaitFor([&] { return log_.Contains(" remux done!"); }));
  EXPECT_GE(ElapsedMs(begin), 5 * packets);
  EXPECT_EQ(remuxer->stop(), 0);
  EXPECT_EQ(AvPackets(test::ProbeFile(dir_.Path("p.mp4"), false)), packets);
}

TEST_F(SimpleRemuxTest, StopEndsPacedRunAfterCurrentFile) {
  const int per_file = 100;  // 500 ms of pauses per file
  for (const char* stem : {"one", "two"}) {
    WriteMp4WithoutIndex(dir_.Path(std::string(stem) + ".mp4"));
    ASSERT_TRUE(test::WriteTs(dir_.Path(std::string(stem) + ".ts"), TsContent{per_file, 0, 0}).ok);
  }
  const auto broken = test::ReadFileBytes(dir_.Path("one.mp4"));

  RemuxerPtr remuxer = NewRemuxer(dir_.path(), 5);
  const auto begin = Clock::now();
  ASSERT_EQ(remuxer->start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(remuxer->stop(), 0);
  // The file in progress finishes without pauses; the other is left.
  EXPECT_LT(ElapsedMs(begin), 5 * per_file);
  int repaired = 0, untouched = 0;
  for (const char* name : {"one.mp4", "two.mp4"}) {
    const FileProbe probe = test::ProbeFile(dir_.Path(name), false);
    if (probe.opened) {
      ++repaired;
      EXPECT_EQ(AvPackets(probe), per_file) << name;
    } else {
      ++untouched;
      EXPECT_EQ(test::ReadFileBytes(dir_.Path(name)), broken) << name;
    }
  }
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(untouched, 1);
  EXPECT_EQ(remuxer->start(), -10020);
}

TEST_F(SimpleRemuxTest, StopWaitsForWholeFullSpeedRun) {
  for (const char* stem : {"one", "two", "three"}) {
    WriteMp4WithoutIndex(dir_.Path(std::string(stem) + ".mp4"));
    ASSERT_TRUE(test::WriteTs(dir_.Path(std::string(stem) + ".ts"), TsContent{10, 5, 0}).ok);
  }
  RemuxerPtr remuxer = NewRemuxer(dir_.path(), 0);
  ASSERT_EQ(remuxer->start(), 0);
  EXPECT_EQ(remuxer->stop(), 0);
  for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) {
    EXPECT_TRUE(test::ProbeFile(dir_.Path(name), false).opened) << name;
  }
}

// Files this run writes (recorders started after the remuxer) stay alone.
TEST_F(SimpleRemuxTest, LeavesFilesWrittenSinceCreation) {
  for (const char* stem : {"old", "busy", "busy_ts"}) {
    WriteMp4WithoutIndex(dir_.Path(std::string(stem) + ".mp4"));
    ASSERT_TRUE(test::WriteTs(dir_.Path(std::string(stem) + ".ts"), TsContent{5, 0, 0}).ok);
  }
  const auto broken = test::ReadFileBytes(dir_.Path("busy.mp4"));
  RemuxerPtr remuxer = NewRemuxer(dir_.path(), 0);

  // Written after creation: file times a little ahead of now.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec later[2] = {{now.tv_sec + 2, 0}, {now.tv_sec + 2, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Path("busy.mp4").c_str(), later, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Path("busy_ts.ts").c_str(), later, 0), 0);
  // Created after creation: not in the list at all.
  WriteMp4WithoutIndex(dir_.Path("new.mp4"));
  ASSERT_TRUE(test::WriteTs(dir_.Path("new.ts"), TsContent{5, 0, 0}).ok);

  ASSERT_EQ(remuxer->start(), 0);
  EXPECT_EQ(remuxer->stop(), 0);
  EXPECT_TRUE(test::ProbeFile(dir_.Path("old.mp4"), false).opened);
  for (const char* name : {"busy.mp4", "busy_ts.mp4", "new.mp4"}) {
    EXPECT_EQ(test::ReadFileBytes(dir_.Path(name)), broken) << name;
  }
  EXPECT_TRUE(log_.Contains(" file written by this run, skipped. file name:" +
                            dir_.Path("busy.mp4")));
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
