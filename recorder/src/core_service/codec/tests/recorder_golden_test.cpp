// The bytes of the files one user's fixed media make through the session's
// main graph: MP4 and AAC files, and segmented TS files. The hashes were
// taken with the earlier, slower copy path; faster code must write the same
// bytes. Only key frames flush here, so the bytes do not depend on how fast
// the test runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/config_manager.h"
#include "cloud_application_library/avcodec/nodes/format/ff_muxer_testing.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/codec/tests/recorder_test_support.h"
#include "mp4/mp4_writer_testing.h"

namespace tavro {
namespace Corvel2 {
namespace {

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string readBytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, got);
  std::fclose(f);
  return out;
}

// "ext size hash" of every media file, by extension and then by name (the
// names carry the wall-clock time, so they order within one extension).
std::vector<std::string> mediaDigests(const std::string& dir) {
  std::vector<std::string> out;
  for (const char* ext : {".aac", ".mp4", ".ts"}) {
    for (const std::string& name : rectest::listFiles(dir, ext)) {
      const std::string bytes = readBytes(dir + "/" + name);
      char line[64];
      std::snprintf(line, sizeof(line), "%s %zu %016llx", ext + 1, bytes.size(),
                    static_cast<unsigned long long>(fnv1a(bytes)));
      out.emplace_back(line);
    }
  }
  return out;
}

class RecorderGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MP4SetFragmentIntervalForTesting(600000);
    avcodec::FFMuxerSetFlushIntervalForTesting(600000);
  }
  void TearDown() override {
    MP4SetFragmentIntervalForTesting(1000);
    avcodec::FFMuxerSetFlushIntervalForTesting(1000);
  }

  // 12 s of H.264 at 15 fps and AAC, as a per-user stream hands them on.
  std::vector<std::string> record(int32_t mixed_video_audio, int32_t segment_seconds) {
    rectest::TempDir dir;
    base::ConfigManager cfg;
    cfg.setLogDir(dir.path);
    GraphSettings s;
    s.recording_dir = dir.path + "/";
    s.mixedVideoAudio = mixed_video_audio;
    s.segmentDuration = segment_seconds;
    s.serviceMode = 0;
    {
      CodecGraphs graphs(s, &cfg, nullptr);
      EXPECT_NE(nullptr, graphs.mainEncoder());
      if (graphs.mainEncoder() == nullptr) return {};
      {
        IAVDispatcher dispatcher(1001, graphs.mainEncoder());
        rectest::MediaFeeder feed(dispatcher, 1000000);
        feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
        feed.setAudio(rectest::AudioFeed::kAacData);
        feed.runUntil(12000);
        dispatcher.StopStream(EXTRA_EVENT_VIDEO_STOPPED);
        dispatcher.StopStream(EXTRA_EVENT_AUDIO_STOPPED);
        dispatcher.StopStream(EXTRA_EVENT_SESSION_STOPPED);
      }
      graphs.cleanup();
    }
    cfg.setLogDir("");
    return mediaDigests(dir.path);
  }
};

TEST_F(RecorderGoldenTest, FilesKeepTheirBytes) {
  ASSERT_FALSE(rectest::h264Frames().empty());
  struct Row {
    const char* label;
    int32_t mixed;
    int32_t segment_seconds;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      // The video ends with its last picture (once held back past the stop and lost).
      {"mp4 and aac", 0, 0,
       {"aac 101537 794fdd908544178c", "mp4 161714 275e8b4462004b89"}},
      // The last picture is shown after the one before it, no longer with it.
      // Each segment marks its counters' new start, and the video segments
      // after the first go on with its time line.
      {"ts segments", 4, 5,
       {"ts 103212 cd61c2f68aec7e99", "ts 110356 98adc2011b8fd771", "ts 102648 b33f33bd235befac",
        "ts 112236 d356512f770c10a7", "ts 40232 40ba5b3883f113cc"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::vector<std::string> got = record(row.mixed, row.segment_seconds);
    std::string listed;
    for (const auto& g : got) listed += "\"" + g + "\",\n";
    EXPECT_EQ(row.want, got) << listed;
  }
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
