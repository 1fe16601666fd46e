// One stream per file: output formats chosen by name and mode, time stamps
// of the files, the time limit and split rules, playlist reports and the
// information-file lines.
#include <gtest/gtest.h>

#include "base/config_manager.h"
#include "core_service/codec/AVRecorderImpl.h"
#include "core_service/codec/tests/recorder_test_support.h"
#include "core_service/file_info/IBaseFileInfo.h"
#include "core_service/time_manager.h"

namespace tavro {
namespace Corvel2 {
namespace {

using rectest::EncodedFrame;

const std::vector<EncodedFrame>& vp8Frames() {
  static const auto frames = rectest::encodeFrames("libvpx", 160, 90, 30, 15);
  return frames;
}

const std::vector<std::vector<uint8_t>>& separateAacFrames() {
  static const auto frames = rectest::adtsFrames(200);
  return frames;
}

// Writes ~2 s of the row's media into a fresh recorder and closes it.
void feedTwoSeconds(SeparateRecorder& rec, int32_t codec, bool audio_as_data = false) {
  if (isVideoCodecType(codec)) {
    const auto& frames = codec == CODEC_TYPE_VP8   ? vp8Frames()
                         : codec == CODEC_TYPE_H265 ? rectest::h265Frames()
                                                    : rectest::h264Frames();
    for (int i = 0; i < 30; ++i) {
      auto d = rectest::videoRecord(7, codec, frames[static_cast<size_t>(i)], 5000 + i * 66);
      rec.Write(d.get());
    }
    return;
  }
  for (int i = 0; i < 94; ++i) {  // 94 x 1024 samples ~ 2.005 s
    const auto& f = separateAacFrames()[static_cast<size_t>(i)];
    auto d = audio_as_data ? rectest::aacDataRecord(7, f, 5000 + i * 1024 * 1000 / 48000)
                           : rectest::aacPacketRecord(7, f, 5000 * 48 + i * 1024);
    rec.Write(d.get());
  }
}

struct TargetRow {
  const char* label;
  int32_t codec;
  const char* ext;
  int32_t mixed;
  int64_t limit;
  std::vector<std::string> files;  // extensions that must exist, all others must not
  const char* stream_codec;
};

TEST(SeparateRecorderTest, WritesTheFormatsTheNameAndModeAskFor) {
  ASSERT_FALSE(rectest::h264Frames().empty());
  ASSERT_FALSE(rectest::h265Frames().empty());
  ASSERT_FALSE(vp8Frames().empty());
  ASSERT_FALSE(separateAacFrames().empty());
  const std::vector<TargetRow> rows = {
      {"h264 mp4 default mode", CODEC_TYPE_H264, "mp4", 0, 0, {".mp4"}, "h264"},
      {"h265 needs the ffmpeg mp4 writer", CODEC_TYPE_H265, "mp4", 0, 0, {".mp4"}, "hevc"},
      {"ts and mp4 side by side", CODEC_TYPE_H264, "mp4", 5, 0, {".ts", ".mp4"}, "h264"},
      {"ts only", CODEC_TYPE_H264, "ts", 4, 5000, {".ts"}, "h264"},
      {"chunked mp4", CODEC_TYPE_H264, "mp4", 0, -1000, {".mp4"}, "h264"},
      {"vp8 webm whatever the mode", CODEC_TYPE_VP8, "webm", 5, 0, {".webm"}, "vp8"},
      {"aac name gives aac only", CODEC_TYPE_AAC, "aac", 5, 0, {".aac"}, "aac"},
      {"aac in ts", CODEC_TYPE_AAC, "ts", 6, 0, {".ts"}, "aac"},
      {"segmented h264 in the default mode", CODEC_TYPE_H264, "ts", 0, 5000, {".ts"}, "h264"},
      {"segmented aac in the default mode", CODEC_TYPE_AAC, "ts", 0, 5000, {".ts"}, "aac"},
  };
  const std::vector<std::string> all = {".mp4", ".ts", ".webm", ".aac", ".mp3"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    rectest::TempDir dir;
    const std::string name = dir.path + "/7_20190102030405678." + row.ext;
    {
      SeparateRecorder rec(name.c_str(), row.limit, nullptr,
                           isVideoCodecType(row.codec) ? _ST_VIDEO : _ST_AUDIO, 7, nullptr,
                           row.mixed, row.codec);
      feedTwoSeconds(rec, row.codec);
      EXPECT_TRUE(rec.Valid());
    }
    const std::string base = dir.path + "/7_20190102030405678";
    for (const auto& ext : all) {
      const bool wanted = std::find(row.files.begin(), row.files.end(), ext) != row.files.end();
      EXPECT_EQ(wanted, rectest::exists(base + ext)) << ext;
      if (!wanted) continue;
      const auto probed = rectest::probeFile(base + ext);
      ASSERT_TRUE(probed.opened) << ext;
      EXPECT_TRUE(probed.read_clean) << ext;
      ASSERT_EQ(1u, probed.streams.size()) << ext;
      EXPECT_EQ(row.stream_codec, probed.streams[0].codec) << ext;
      EXPECT_NEAR(2.0, probed.streams[0].duration(), 0.15) << ext;
      if (isVideoCodecType(row.codec)) {
        EXPECT_TRUE(probed.streams[0].first_key) << ext;
      }
    }
  }
}

// Encoder packets count samples, bare AAC bytes count ms; both must come out
// with the length they were fed, not scaled by the sample rate.
TEST(SeparateRecorderTest, AudioKeepsItsOwnTimeUnit) {
  for (const bool as_data : {false, true}) {
    SCOPED_TRACE(as_data ? "bare bytes" : "packets");
    rectest::TempDir dir;
    const std::string name = dir.path + "/7_20190102030405678.ts";
    {
      SeparateRecorder rec(name.c_str(), 0, nullptr, _ST_AUDIO, 7, nullptr, 4,
                           as_data ? CODEC_TYPE_AAC_DATA : CODEC_TYPE_AAC);
      feedTwoSeconds(rec, as_data ? CODEC_TYPE_AAC_DATA : CODEC_TYPE_AAC, as_data);
    }
    const auto probed = rectest::probeFile(name);
    ASSERT_TRUE(probed.opened);
    ASSERT_NE(nullptr, probed.audio());
    EXPECT_NEAR(2.0, probed.audio()->duration(), 0.1);
  }
}

TEST(SeparateRecorderTest, CodecChangeIsAnotherCodecOrChannelCount) {
  rectest::TempDir dir;
  const std::string name = dir.path + "/7_20190102030405678.aac";
  SeparateRecorder rec(name.c_str(), 0, nullptr, _ST_AUDIO, 7, nullptr, 0, CODEC_TYPE_AAC);
  const auto& f = separateAacFrames()[0];
  auto mono = rectest::aacPacketRecord(7, f, 0, 1);
  EXPECT_FALSE(rec.IsCodecChanged(mono.get()));  // nothing written yet
  rec.Write(mono.get());
  struct Row {
    const char* label;
    std::unique_ptr<AVData> record;
    bool changed;
  };
  Row rows[] = {
      {"same codec, same channels", rectest::aacPacketRecord(7, f, 1024, 1), false},
      {"mono to stereo", rectest::aacPacketRecord(7, f, 1024, 2), true},
      {"another AAC carriage", rectest::aacDataRecord(7, f, 30, 1), true},
  };
  for (auto& row : rows) EXPECT_EQ(row.changed, rec.IsCodecChanged(row.record.get())) << row.label;

  SeparateRecorder video((dir.path + "/7_20190102030405679.mp4").c_str(), 0, nullptr, _ST_VIDEO,
                         7, nullptr, 0, CODEC_TYPE_H264);
  auto key = rectest::videoRecord(7, CODEC_TYPE_H264, rectest::h264Frames()[0], 1000);
  video.Write(key.get());
  auto hevc = rectest::videoRecord(7, CODEC_TYPE_H265, rectest::h265Frames()[0], 1066);
  auto h264 = rectest::videoRecord(7, CODEC_TYPE_H264, rectest::h264Frames()[1], 1066);
  EXPECT_TRUE(video.IsCodecChanged(hevc.get()));
  EXPECT_FALSE(video.IsCodecChanged(h264.get()));
}

TEST(SeparateRecorderTest, NewFileOnlyPastTheLimitOrOnSplit) {
  rectest::TempDir dir;
  const auto& frames = rectest::h264Frames();  // key frames at 0, 15, 30, ...
  const EncodedFrame& key = frames[15];
  const EncodedFrame& delta = frames[16];
  struct Row {
    const char* label;
    int64_t limit;
    const EncodedFrame* frame;
    int64_t dts;
    bool force;
    bool want;
  };
  const Row rows[] = {
      {"key frame at the limit", 1000, &key, 1000, false, false},
      {"delta frame past the limit", 1000, &delta, 1100, false, false},
      {"key frame past the limit", 1000, &key, 1100, false, true},
      {"split waits for a key frame", 1000, &delta, 500, true, false},
      {"split at a key frame", 1000, &key, 500, true, true},
      {"no limit, no split", 0, &key, 60000, false, false},
      {"no limit, split", 0, &key, 500, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    SeparateRecorder rec((dir.path + "/7_20190102030405678.mp4").c_str(), row.limit, nullptr,
                         _ST_VIDEO, 7, nullptr, 0, CODEC_TYPE_H264);
    auto first = rectest::videoRecord(7, CODEC_TYPE_H264, frames[0], 0);
    rec.Write(first.get());
    auto probe = rectest::videoRecord(7, CODEC_TYPE_H264, *row.frame, row.dts);
    EXPECT_EQ(row.want, rec.isNeedSegmentation(probe.get(), row.force));
  }

  SeparateRecorder audio((dir.path + "/7_20190102030405680.aac").c_str(), 1000, nullptr, _ST_AUDIO,
                         7, nullptr, 0, CODEC_TYPE_AAC);
  const auto& f = separateAacFrames()[0];
  auto a0 = rectest::aacPacketRecord(7, f, 0);
  EXPECT_TRUE(audio.isNeedSegmentation(a0.get(), true));  // a split closes audio at once
  EXPECT_FALSE(audio.isNeedSegmentation(a0.get(), false));
  audio.Write(a0.get());
  auto at_limit = rectest::aacPacketRecord(7, f, 48000);
  auto past = rectest::aacPacketRecord(7, f, 48000 + 1024);
  EXPECT_FALSE(audio.isNeedSegmentation(at_limit.get(), false));
  EXPECT_TRUE(audio.isNeedSegmentation(past.get(), false));
}

TEST(SeparateRecorderTest, ReportsTheSegmentWithItsTrackEvents) {
  rectest::TempDir dir;
  const std::string playlist = dir.path + "/pl.m3u8";
  AVHLSRecorder hls(playlist, 5, nullptr);
  const auto& frames = rectest::h264Frames();
  const std::string first = dir.path + "/7_20190102030405678.ts";
  {
    SeparateRecorder rec(first.c_str(), 5000, &hls, _ST_VIDEO, 7, nullptr, 4, CODEC_TYPE_H264);
    TrackEvent rotate;
    rotate.track_type = _ST_VIDEO;
    rotate.event = TrackEvent::kRotate;
    rotate.width = 160;
    rotate.height = 90;
    rotate.rotate = 90;
    for (int i = 0; i < 30; ++i) {
      if (i == 10) rec.AddTrackEvent(rotate);
      auto d = rectest::videoRecord(7, CODEC_TYPE_H264, frames[static_cast<size_t>(i)], 8000 + i * 66);
      rec.Write(d.get());
    }
  }
  // A later file of the series, rebased to the given start: no start event.
  const std::string second = dir.path + "/7_20190102030405679.ts";
  {
    SeparateRecorder rec(second.c_str(), 5000, &hls, _ST_VIDEO, 7, nullptr, 4, CODEC_TYPE_H264);
    StartTime start;
    start.ts = 8000;
    rec.SetStartTime(start);
    for (int i = 30; i < 45; ++i) {
      auto d = rectest::videoRecord(7, CODEC_TYPE_H264, frames[static_cast<size_t>(i)], 8000 + i * 66);
      rec.Write(d.get());
    }
  }
  const auto pl = rectest::readPlaylist(playlist);
  ASSERT_EQ(2u, pl.segments.size());
  EXPECT_EQ("7_20190102030405678.ts", pl.segments[0]);
  EXPECT_EQ("7_20190102030405679.ts", pl.segments[1]);
  EXPECT_NEAR(30 * 0.066 + 15 * 0.066, pl.total_s, 0.01);
  const std::string text = rectest::readText(playlist);
  EXPECT_EQ(1, rectest::countOf(text, "#EXT-X-TAVRO-TRACK-EVENT:EVENT=START,TRACK_TYPE=VIDEO,TIME="));
  EXPECT_EQ(1, rectest::countOf(text, "#EXT-X-DISCONTINUITY"));
  EXPECT_NE(std::string::npos, text.find("#EXT-X-TAVRO-ROTATE:WIDTH=160,HEIGHT=90,ROTATE=90,TIME="));
  // The first file starts at 0, the second where the series had got to.
  const auto a = rectest::probeFile(first);
  const auto b = rectest::probeFile(second);
  ASSERT_TRUE(a.opened && b.opened);
  EXPECT_NEAR(30 * 0.066, b.video()->start_s - a.video()->start_s, 0.01);
}

TEST(SeparateRecorderTest, WritesInformationLinesWithoutPlaylistWhenUnlimited) {
  rectest::TempDir dir;
  base::ConfigManager cfg;
  const std::string playlist = dir.path + "/pl.m3u8";
  AVHLSRecorder hls(playlist, 5, nullptr);
  const std::string video_name = "1234_20190102030405678.mp4";
  const std::string audio_name = "1234_20190102030405679.aac";
  {
    recording::IBaseFileInfo info(1234, cfg, 0, dir.path + "/",
                                  recording::time_manager::Get()->get_base_time());
    {
      SeparateRecorder v((dir.path + "/" + video_name).c_str(), 0, &hls, _ST_VIDEO, 1234, &info,
                         0, CODEC_TYPE_H264);
      SeparateRecorder a((dir.path + "/" + audio_name).c_str(), 0, &hls, _ST_AUDIO, 1234, &info,
                         0, CODEC_TYPE_AAC);
      for (int i = 0; i < 20; ++i) {
        auto d = rectest::videoRecord(1234, CODEC_TYPE_H264, rectest::h264Frames()[static_cast<size_t>(i)],
                                      3000 + i * 66, i < 10 ? 0 : 90);
        v.Write(d.get());
        auto au = rectest::aacPacketRecord(1234, separateAacFrames()[static_cast<size_t>(i)], 3000 * 48 + i * 1024);
        a.Write(au.get());
      }
    }
  }
  const auto txt = rectest::listFiles(dir.path, ".txt");
  ASSERT_EQ(1u, txt.size());
  const std::string text = rectest::readText(dir.path + "/" + txt[0]);
  for (const std::string& needle :
       {video_name + " create", video_name + " info width=160 height=90 rotation=0",
        video_name + " rotate rotation=90", video_name + " close", audio_name + " create",
        audio_name + " info channels=1", audio_name + " close"}) {
    EXPECT_NE(std::string::npos, text.find(needle)) << needle << "\n" << text;
  }
  EXPECT_TRUE(rectest::readPlaylist(playlist).segments.empty());
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
