// The recorder node: file and playlist names, unique names, routing of the
// records of individual users to one file per stream, segments on the time
// limit, splits and stream ends, checked on the files written.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "base/config_manager.h"
#include "core_service/codec/AVDispatcher.h"
#include "core_service/codec/AVRecoder.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/codec/tests/recorder_test_support.h"

namespace tavro {
namespace Corvel2 {
namespace {

using rectest::ProbedFile;
using rectest::ProbedStream;

// 2019-01-02 03:04:05.678 UTC.
int64_t fixedUtcMs() {
  std::tm tm{};
  tm.tm_year = 2019 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  return static_cast<int64_t>(timegm(&tm)) * 1000 + 678;
}

RecorderClock fixedClock() { return RecorderClock{[] { return fixedUtcMs(); }}; }

RecorderConfig separateConfig(const std::string& path, int32_t seconds = 0, int32_t mixed = 0) {
  RecorderConfig c;
  c.mode = 0;
  c.path = path;
  c.segmentDuration = seconds;
  c.mixedVideoAudio = mixed;
  c.codec_ext = {{CODEC_TYPE_H264, "mp4"}, {CODEC_TYPE_AAC, "aac"}};
  return c;
}

// With `dispatcher` the pictures go through it, as a user's stream sends
// them: it stamps an H.264 picture's pts with the next one's arrival.
void pushVideo(AVIO& node, uint32_t sid, int first, int count, int64_t t0 = 1000,
               AVDispatcher* dispatcher = nullptr) {
  const auto& frames = rectest::h264Frames();
  for (int i = first; i < first + count; ++i) {
    const rectest::EncodedFrame& f = frames[static_cast<size_t>(i)];
    if (dispatcher != nullptr) {
      dispatcher->DispatchVideo(CODEC_TYPE_H264, f.bytes.data(), static_cast<int32_t>(f.bytes.size()),
                                f.key ? IAV_PICTURE_TYPE_I : IAV_PICTURE_TYPE_P, 0, 160, 90, t0 + i * 66);
      continue;
    }
    auto d = rectest::videoRecord(sid, CODEC_TYPE_H264, f, t0 + i * 66);
    node.Push(d.get());
  }
}

// The first `burst` units come together, stamped as the last of them.
void pushAudio(AVIO& node, uint32_t sid, int first, int count, int64_t t0 = 1000,
               int burst = 0, bool silent = false) {
  static const auto tone = rectest::adtsFrames(300);
  static const auto silence = rectest::adtsFrames(300, true);
  const auto& frames = silent ? silence : tone;
  for (int i = first; i < first + count; ++i) {
    auto d = rectest::aacPacketRecord(sid, frames[static_cast<size_t>(i) % frames.size()],
                                      t0 * 48 + int64_t{std::max(i, burst - 1)} * 1024);
    node.Push(d.get());
  }
}

void pushControl(AVIO& node, uint32_t sid, int32_t event) {
  auto d = rectest::controlRecord(sid, event);
  node.Push(d.get());
}

TEST(RecorderNodeTest, PlaylistNamesFollowUidModeAndKind) {
  struct Row {
    int32_t mode;
    int32_t type;
    uint32_t uid;
    STREAM_TYPE kind;
    const char* want;
  };
  const Row rows[] = {
      {0, 2, 1234, _ST_AUDIO, "/data/rec/day1/day1__uid__1234_audio.m3u8"},
      {0, 2, 1234, _ST_VIDEO, "/data/rec/day1/day1__uid__1234_video.m3u8"},
      {0, 2, 1234, _ST_ALL, "/data/rec/day1/day1.m3u8"},
      {1, 2, 1234, _ST_ALL, "/data/rec/day1/day1__uid__1234_av.m3u8"},
      {1, 2, 1234, _ST_AUDIO, "/data/rec/day1/day1__uid__1234_av.m3u8"},
      {0, 2, 0, _ST_AUDIO, "/data/rec/day1/day1_audio.m3u8"},
      {0, 2, 0, _ST_VIDEO, "/data/rec/day1/day1_video.m3u8"},
      {0, 1, 0, _ST_AUDIO, "/data/rec/day1/day1.m3u8"},
      {1, 2, 0, _ST_ALL, "/data/rec/day1/day1.m3u8"},
      {2, 2, 1234, _ST_VIDEO, "/data/rec/day1/day1.m3u8"},
  };
  for (const auto& row : rows) {
    RecorderConfig c;
    c.mode = row.mode;
    c.type = row.type;
    c.path = "/data/rec/day1/";
    AVRecoder node(c, nullptr, nullptr, false);
    EXPECT_EQ(row.want, node.playlistName(row.uid, row.kind))
        << "mode " << row.mode << " type " << row.type << " uid " << row.uid;
  }
  // A graph with a tag (the secondary MP3 one) has playlists of its own.
  RecorderConfig tagged;
  tagged.path = "/data/rec/day1/";
  tagged.playlist_tag = "_mp3";
  AVRecoder node(tagged, nullptr, nullptr, false);
  EXPECT_EQ("/data/rec/day1/day1_mp3_audio.m3u8", node.playlistName(0, _ST_AUDIO));

  struct NameRow {
    const char* path;
    const char* path_out;
    const char* name;
  };
  const NameRow names[] = {
      {"/data/rec/day1/", "/data/rec/day1", "day1"}, {"/data/rec\\", "/data/rec", "rec"},
      {"recdir", "recdir", "recdir"},                {"/data/.", "/data/.", "index"},
      {"/data/..", "/data/..", "index"},             {"", "", ""},
  };
  for (const auto& row : names) {
    RecorderConfig c;
    c.path = row.path;
    AVRecoder node(c, nullptr, nullptr, false);
    EXPECT_EQ(row.path_out, node.path()) << row.path;
    EXPECT_EQ(row.name, node.name()) << row.path;
  }
}

TEST(RecorderNodeTest, FileNamesCarryTheUidAndTheUtcStamp) {
  rectest::TempDir dir;
  {
    AVRecoder node(separateConfig(dir.path + "/"), nullptr, nullptr, false, fixedClock());
    node.start();
    pushVideo(node, 1234, 0, 5);
  }
  EXPECT_TRUE(rectest::exists(dir.path + "/1234_20190102030405678.mp4"));

  rectest::TempDir mixed;
  {
    RecorderConfig c;
    c.mode = 1;
    c.path = mixed.path;
    c.mixedVideoAudio = 6;
    AVRecoder node(c, nullptr, nullptr, false, fixedClock());
    node.start();
    pushVideo(node, 1234, 0, 5);
    pushAudio(node, 1234, 0, 5);
  }
  // Every user's mixed file is named with 0.
  EXPECT_TRUE(rectest::exists(mixed.path + "/0_20190102030405678.ts"));
}

TEST(RecorderNodeTest, NamesStayUniqueWithinOneMillisecond) {
  rectest::TempDir dir;
  // A file of an earlier session with the stamp the third user would get.
  std::ofstream(dir.path + "/0_20190102030405680.ts") << "old";
  RecorderConfig c;
  c.mode = 1;
  c.path = dir.path;
  c.mixedVideoAudio = 6;
  {
    AVRecoder node(c, nullptr, nullptr, false, fixedClock());
    node.start();
    for (uint32_t uid : {1u, 2u, 3u}) {
      pushVideo(node, uid, 0, 10 + static_cast<int>(uid));
      pushAudio(node, uid, 0, 30);
    }
  }
  EXPECT_EQ("old", rectest::readText(dir.path + "/0_20190102030405680.ts"));
  const std::vector<std::string> want = {"0_20190102030405678.ts", "0_20190102030405679.ts",
                                         "0_20190102030405680.ts", "0_20190102030405681.ts"};
  EXPECT_EQ(want, rectest::listFiles(dir.path, ".ts"));
  // Each file holds one user's media only.
  const int expected_frames[] = {11, 12, 13};
  const char* files[] = {"0_20190102030405678.ts", "0_20190102030405679.ts",
                         "0_20190102030405681.ts"};
  for (int i = 0; i < 3; ++i) {
    const ProbedFile f = rectest::probeFile(dir.path + "/" + files[i]);
    ASSERT_TRUE(f.opened) << files[i];
    ASSERT_NE(nullptr, f.video());
    ASSERT_NE(nullptr, f.audio());
    EXPECT_EQ(expected_frames[i], f.video()->packets) << files[i];
  }

  // The audio and video files of one user opened in the same millisecond
  // would both be ".ts" when segmented.
  rectest::TempDir seg;
  {
    RecorderConfig s = separateConfig(seg.path, 5, 4);
    s.codec_ext = {{CODEC_TYPE_H264, "ts"}, {CODEC_TYPE_AAC, "ts"}};
    AVRecoder node(s, nullptr, nullptr, false, fixedClock());
    node.start();
    pushVideo(node, 7, 0, 15);
    pushAudio(node, 7, 0, 47);
  }
  const auto ts = rectest::listFiles(seg.path, ".ts");
  ASSERT_EQ(2u, ts.size());
  for (const auto& name : ts) {
    const ProbedFile f = rectest::probeFile(seg.path + "/" + name);
    ASSERT_TRUE(f.opened) << name;
    EXPECT_EQ(1u, f.streams.size()) << name;
  }
}

TEST(RecorderNodeTest, IgnoredRecordsStillSetUpTheUser) {
  rectest::TempDir dir;
  base::ConfigManager cfg;
  {
    AVRecoder node(separateConfig(dir.path, 5, 4), nullptr, &cfg, false, fixedClock());
    node.start();
    AVData picture;
    picture.codecType = CODEC_TYPE_RAW_VIDEO;
    picture.sid = 55;
    node.Push(&picture);
    AVData pcm;
    pcm.codecType = CODEC_TYPE_RAW_AUDIO;
    pcm.sid = 55;
    node.Push(&pcm);
  }
  const std::string name = dir.path.substr(dir.path.rfind('/') + 1);
  EXPECT_TRUE(rectest::exists(dir.path + "/" + name + "__uid__55_audio.m3u8"));
  EXPECT_TRUE(rectest::exists(dir.path + "/" + name + "__uid__55_video.m3u8"));
  EXPECT_TRUE(rectest::listFiles(dir.path, ".mp4").empty());
  EXPECT_TRUE(rectest::listFiles(dir.path, ".aac").empty());
}

TEST(RecorderNodeTest, RecordsOfACodecWithoutExtensionAreDropped) {
  rectest::TempDir dir;
  {
    RecorderConfig c = separateConfig(dir.path);
    c.codec_ext.erase(CODEC_TYPE_H264);
    AVRecoder node(c, nullptr, nullptr, false, fixedClock());
    node.start();
    pushVideo(node, 9, 0, 20);
  }
  for (const auto& f : rectest::listFiles(dir.path, "")) ADD_FAILURE() << f;
}

TEST(RecorderNodeTest, StreamEndsCloseOnlyTheirOwnFile) {
  rectest::TempDir dir;
  {
    AVRecoder node(separateConfig(dir.path), nullptr, nullptr, false);
    node.start();
    pushVideo(node, 3, 0, 15);
    pushAudio(node, 3, 0, 40);
    pushControl(node, 3, EXTRA_EVENT_VIDEO_STOPPED);
    pushAudio(node, 3, 40, 10);  // audio goes on in its file
    pushControl(node, 3, EXTRA_EVENT_AUDIO_STOPPED);
    pushControl(node, 3, EXTRA_EVENT_SESSION_STOPPED);  // closes nothing more
    pushVideo(node, 3, 15, 15);
    pushAudio(node, 3, 50, 20);
  }
  const auto mp4 = rectest::listFiles(dir.path, ".mp4");
  const auto aac = rectest::listFiles(dir.path, ".aac");
  ASSERT_EQ(2u, mp4.size());
  ASSERT_EQ(2u, aac.size());
  const int video_packets[] = {15, 15};
  const int audio_packets[] = {50, 20};
  for (int i = 0; i < 2; ++i) {
    const ProbedFile v = rectest::probeFile(dir.path + "/" + mp4[static_cast<size_t>(i)]);
    const ProbedFile a = rectest::probeFile(dir.path + "/" + aac[static_cast<size_t>(i)]);
    ASSERT_TRUE(v.opened && a.opened);
    EXPECT_TRUE(v.video()->first_key);
    EXPECT_EQ(video_packets[i], v.video()->packets);
    EXPECT_EQ(audio_packets[i], a.audio()->packets);
  }
}

TEST(RecorderNodeTest, SplitOfAUserWithoutVideoCutsTheAudioFile) {
  rectest::TempDir dir;
  {
    RecorderConfig c = separateConfig(dir.path);
    c.type = 1;  // audio only
    AVRecoder node(c, nullptr, nullptr, false);
    node.start();
    pushAudio(node, 3, 0, 30);
    pushControl(node, 3, EXTRA_EVENT_SPLIT);
    pushAudio(node, 3, 30, 20);
  }
  const auto aac = rectest::listFiles(dir.path, ".aac");
  ASSERT_EQ(2u, aac.size());
  EXPECT_EQ(30, rectest::probeFile(dir.path + "/" + aac[0]).audio()->packets);
  EXPECT_EQ(20, rectest::probeFile(dir.path + "/" + aac[1]).audio()->packets);
}

struct IndividualRun {
  rectest::TempDir dir;
  base::ConfigManager cfg;
  std::vector<std::string> video_files, audio_files;
};

TEST(RecorderNodeTest, IndividualSegmentsStartOnKeyFramesAndArePlaylisted) {
  IndividualRun run;
  GraphSettings s;
  s.recording_dir = run.dir.path + "/";
  s.segmentDuration = 5;
  s.mixedVideoAudio = 4;  // MPEG-TS only
  {
    CodecGraphs graphs(s, &run.cfg, nullptr);
    IAVDispatcher dispatcher(1234, graphs.mainEncoder());
    rectest::MediaFeeder feed(dispatcher);
    feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
    feed.setAudio(rectest::AudioFeed::kPcm);
    feed.runUntil(12000);
    graphs.cleanup();
  }
  std::vector<std::string> video, audio;
  std::vector<ProbedStream> video_spans, audio_spans;
  double video_total = 0, audio_total = 0;
  for (const auto& name : rectest::listFiles(run.dir.path, ".ts")) {
    const ProbedFile f = rectest::probeFile(run.dir.path + "/" + name);
    ASSERT_TRUE(f.opened) << name;
    EXPECT_TRUE(f.read_clean) << name;
    ASSERT_EQ(1u, f.streams.size()) << name;
    if (f.video()) {
      EXPECT_TRUE(f.video()->first_key) << name;
      EXPECT_EQ("h264", f.video()->codec);
      video.push_back(name);
      video_spans.push_back(*f.video());
      video_total += f.video()->duration();
    } else {
      EXPECT_EQ("aac", f.audio()->codec);
      audio.push_back(name);
      audio_spans.push_back(*f.audio());
      audio_total += f.audio()->duration();
    }
  }
  // Key frames every second: a video file ends at the first key frame past
  // 5 s, so two of 6 s; audio is cut past 5 s of its own.
  EXPECT_EQ(2u, video.size());
  EXPECT_EQ(3u, audio.size());
  EXPECT_NEAR(12.0, video_total, 1.0);
  EXPECT_NEAR(12.0, audio_total, 1.0);

  const std::string name = run.dir.path.substr(run.dir.path.rfind('/') + 1);
  const auto vpl = rectest::readPlaylist(run.dir.path + "/" + name + "__uid__1234_video.m3u8");
  const auto apl = rectest::readPlaylist(run.dir.path + "/" + name + "__uid__1234_audio.m3u8");
  EXPECT_EQ(video, vpl.segments);
  EXPECT_EQ(audio, apl.segments);
  EXPECT_NEAR(12.0, vpl.total_s, 1.0);
  EXPECT_NEAR(12.0, apl.total_s, 1.0);
  EXPECT_TRUE(vpl.ends_with_endlist);
  EXPECT_TRUE(apl.ends_with_endlist);
  // A player reads a playlist's segments as one stream: each segment's
  // times go on from the end of the one before, within a frame, and only
  // the track's start is a discontinuity.
  for (size_t i = 1; i < video_spans.size(); ++i)
    EXPECT_NEAR(video_spans[i - 1].end_s, video_spans[i].start_s, 1.0 / 15) << video[i];
  for (size_t i = 1; i < audio_spans.size(); ++i)
    EXPECT_NEAR(audio_spans[i - 1].end_s, audio_spans[i].start_s, 1024.0 / 48000) << audio[i];
  EXPECT_EQ(1, rectest::countOf(rectest::readText(run.dir.path + "/" + name + "__uid__1234_video.m3u8"),
                                "#EXT-X-DISCONTINUITY"));

  std::string info;
  for (const auto& txt : rectest::listFiles(run.dir.path, ".txt"))
    info += rectest::readText(run.dir.path + "/" + txt);
  for (const auto& f : video) EXPECT_NE(std::string::npos, info.find(f + " create")) << f;
  for (const auto& f : audio) EXPECT_NE(std::string::npos, info.find(f + " create")) << f;
  for (const auto& f : video) EXPECT_NE(std::string::npos, info.find(f + " close")) << f;
}

// With stamps by arrival a user's first picture can come a little after
// the first audio sample it belongs with; the video file then starts with
// the audio file, its first picture shown from there on. Pictures that
// reach the node before the audio does wait for it.
TEST(RecorderNodeTest, SharedOriginStartsTheVideoFileWithTheAudioFile) {
  struct Case {
    const char* what;
    bool shared;
    int64_t video_late_ms;
    bool video_first;  // the pictures reach the node before any audio
    int audio_burst;   // the first units come late, together
    double want_start_s;  // of the video file on the audio file's time line
    bool dispatched = false;  // through the dispatcher
  } cases[] = {
      {"own origin", false, 200, false, 0, 0.2},
      {"own origin, dispatched", false, 200, false, 0, 0.2, true},
      {"shared", true, 200, false, 0, 0},
      {"shared, pictures ahead of the audio", true, 200, true, 0, 0},
      {"shared, first audio units late", true, 200, false, 5, 0},
      {"camera turned on later", true, 1500, false, 0, 1.5},
      {"camera turned on later, dispatched", true, 1500, false, 0, 1.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndividualRun run;
    RecorderConfig config = separateConfig(run.dir.path);
    config.shared_origin = c.shared;
    {
      AVRecoder node(config, nullptr, &run.cfg, false);
      node.start();
      const int64_t video_t0 = 1000 + c.video_late_ms;
      AVDispatcher dispatcher(3, std::make_shared<std::vector<AVIO*>>(1, &node));
      AVDispatcher* through = c.dispatched ? &dispatcher : nullptr;
      if (c.video_first) pushVideo(node, 3, 0, 4, video_t0, through);
      pushAudio(node, 3, 0, 150, 1000, c.audio_burst);
      pushVideo(node, 3, c.video_first ? 4 : 0, c.video_first ? 26 : 30, video_t0, through);
      // The dispatcher holds the last picture until its stream ends.
      if (through != nullptr) through->StopStream(EXTRA_EVENT_VIDEO_STOPPED);
    }
    const auto mp4 = rectest::listFiles(run.dir.path, ".mp4");
    ASSERT_EQ(1u, mp4.size());
    const ProbedFile v = rectest::probeFile(run.dir.path + "/" + mp4[0]);
    ASSERT_TRUE(v.opened);
    EXPECT_EQ(30, v.video()->packets);
    // The file's length tells where its first picture starts: 30 pictures
    // of 66 ms end at 1.98 s past it.
    const double start_s = 30 * 0.066 - v.video()->duration();
    EXPECT_NEAR(c.want_start_s, c.video_late_ms / 1000.0 + start_s, 0.01)
        << "video file of " << v.video()->duration() << " s";

    // The information file places the video file where its time line
    // starts; the audio file's line carries the end of its first unit, as
    // stamped.
    std::string info;
    for (const auto& txt : rectest::listFiles(run.dir.path, ".txt"))
      if (txt[0] != '.') info = rectest::readText(run.dir.path + "/" + txt);
    auto created_s = [&info](const std::string& file) {
      const size_t at = info.find(file + " create");
      if (at == std::string::npos) return -1.0;
      const size_t line = info.rfind('\n', at);
      return std::stod(info.substr(line == std::string::npos ? 0 : line + 1));
    };
    const auto aac = rectest::listFiles(run.dir.path, ".aac");
    ASSERT_EQ(1u, aac.size());
    const double first_unit_end_s = std::max(c.audio_burst, 1) * 1024.0 / 48000;
    EXPECT_NEAR(c.want_start_s - first_unit_end_s, created_s(mp4[0]) - created_s(aac[0]), 0.002)
        << info;
  }
}

// Pictures waiting for an audio file that never came are written when the
// stream or the session ends, or the node goes.
TEST(RecorderNodeTest, PicturesWaitingForAudioAreNotLost) {
  for (const int32_t end : {int32_t{EXTRA_EVENT_VIDEO_STOPPED},
                            int32_t{EXTRA_EVENT_SESSION_STOPPED}, int32_t{EXTRA_EVENT_NONE}}) {
    SCOPED_TRACE(end);
    IndividualRun run;
    RecorderConfig config = separateConfig(run.dir.path);
    config.shared_origin = true;
    {
      AVRecoder node(config, nullptr, &run.cfg, false);
      node.start();
      pushVideo(node, 3, 0, 4);
      if (end != EXTRA_EVENT_NONE) pushControl(node, 3, end);
    }
    const auto mp4 = rectest::listFiles(run.dir.path, ".mp4");
    ASSERT_EQ(1u, mp4.size());
    const ProbedFile v = rectest::probeFile(run.dir.path + "/" + mp4[0]);
    ASSERT_TRUE(v.opened);
    EXPECT_EQ(4, v.video()->packets);
  }
}

TEST(RecorderNodeTest, SplitClosesVideoAtTheNextKeyFrameAndAudioAtItsNextRecord) {
  IndividualRun run;
  GraphSettings s;
  s.recording_dir = run.dir.path;
  s.chunk_time_span = 10;  // split controls cut the files
  s.mixedVideoAudio = 5;   // MPEG-TS and MP4
  {
    CodecGraphs graphs(s, &run.cfg, nullptr);
    IAVDispatcher dispatcher(1234, graphs.mainEncoder());
    rectest::MediaFeeder feed(dispatcher);
    feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
    feed.setAudio(rectest::AudioFeed::kPcm);
    feed.runUntil(1500);
    dispatcher.Split();
    feed.runUntil(4000);
    graphs.cleanup();
  }
  const auto mp4 = rectest::listFiles(run.dir.path, ".mp4");
  const auto ts = rectest::listFiles(run.dir.path, ".ts");
  const auto aac = rectest::listFiles(run.dir.path, ".aac");
  ASSERT_EQ(2u, mp4.size());
  ASSERT_EQ(2u, ts.size());
  ASSERT_EQ(2u, aac.size());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(mp4[i]);
    EXPECT_EQ(muxerBaseName(mp4[i]), muxerBaseName(ts[i]));
    for (const std::string& name : {mp4[i], ts[i]}) {
      const ProbedFile f = rectest::probeFile(run.dir.path + "/" + name);
      ASSERT_TRUE(f.opened) << name;  // an MP4 opens only with its index written
      EXPECT_TRUE(f.read_clean) << name;
      ASSERT_NE(nullptr, f.video()) << name;
      EXPECT_TRUE(f.video()->first_key) << name;
      // Frames 0..29 (up to the key frame at 2 s), then 30.. (the last one
      // is still held by the dispatcher).
      EXPECT_EQ(i == 0 ? 30 : 29, f.video()->packets) << name;
    }
    const ProbedFile a = rectest::probeFile(run.dir.path + "/" + aac[i]);
    ASSERT_TRUE(a.opened);
    EXPECT_TRUE(a.read_clean);
    ASSERT_NE(nullptr, a.audio());
    // The split reaches audio with the first audio record after the video
    // key frame at 2 s.
    EXPECT_NEAR(2.0, a.audio()->duration(), 0.15) << aac[i];
  }
}

// The format libavformat guesses for a file, as a bare `ffmpeg -i` does.
std::string guessedFormat(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return "none";
  const std::string name = fmt->iformat->name;
  avformat_close_input(&fmt);
  return name;
}

// The last units of a stream come just past a time-limit cut: they stay in
// the segment before, unless they make a stretch worth a segment of their
// own. Every segment is then at least that stretch, probes as MPEG-TS
// without a hint, and the playlist lists each with its length.
TEST(RecorderNodeTest, AShortLastStretchStaysInTheSegmentBefore) {
  enum End { kNodeGoes, kStreamStops };
  struct Case {
    const char* what;
    bool video;
    int units;  // AAC units of 1024 samples at 48 kHz, or pictures 66 ms apart
    End end;
    std::vector<int> segments;  // units in each, in the playlist's order
    bool silent = false;        // AAC of silence: a few bytes a unit
  };
  // Audio is cut at its 48th unit past each second, video at the key frame
  // of every second second (one each 15 pictures).
  const Case cases[] = {
      {"one unit past the cut", false, 48, kNodeGoes, {48}},
      {"one silent unit past the cut", false, 48, kNodeGoes, {48}, true},
      {"four silent units past the cut, the stream stopped", false, 51, kStreamStops, {51}, true},
      {"234 ms past the cut", false, 58, kNodeGoes, {58}},
      {"256 ms of silence past the cut", false, 59, kNodeGoes, {47, 12}, true},
      {"one unit past the second cut", false, 95, kStreamStops, {47, 48}},
      {"one picture past the key-frame cut", true, 31, kStreamStops, {31}},
      {"three pictures past the key-frame cut", true, 33, kNodeGoes, {33}},
      {"four pictures past the key-frame cut", true, 34, kNodeGoes, {30, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rectest::TempDir dir;
    RecorderConfig config = separateConfig(dir.path, 1, 4);  // TS segments of 1 s
    config.codec_ext = {{CODEC_TYPE_H264, "ts"}, {CODEC_TYPE_AAC, "ts"}};
    {
      AVRecoder node(config, nullptr, nullptr, false, fixedClock());
      node.start();
      if (c.video) {
        pushVideo(node, 7, 0, c.units);
      } else {
        pushAudio(node, 7, 0, c.units, 1000, 0, c.silent);
      }
      if (c.end == kStreamStops)
        pushControl(node, 7, c.video ? EXTRA_EVENT_VIDEO_STOPPED : EXTRA_EVENT_AUDIO_STOPPED);
    }
    const std::string name = dir.path.substr(dir.path.rfind('/') + 1);
    const rectest::Playlist pl = rectest::readPlaylist(dir.path + "/" + name + "__uid__7" +
                                                       (c.video ? "_video.m3u8" : "_audio.m3u8"));
    EXPECT_TRUE(pl.ends_with_endlist);
    // The kind the user never sent lists nothing.
    EXPECT_TRUE(rectest::readPlaylist(dir.path + "/" + name + "__uid__7" +
                                      (c.video ? "_audio.m3u8" : "_video.m3u8"))
                    .segments.empty());
    EXPECT_EQ(rectest::listFiles(dir.path, ".ts"), [&] {
      auto sorted = pl.segments;
      std::sort(sorted.begin(), sorted.end());
      return sorted;
    }()) << "a file the playlist does not list, or the other way round";
    EXPECT_EQ(c.segments.size(), pl.segments.size());
    std::vector<double> listed;
    for (const std::string& l : pl.all_lines)
      if (l.rfind("#EXTINF:", 0) == 0) listed.push_back(std::atof(l.c_str() + 8));
    const double unit_s = c.video ? 0.066 : 1024.0 / 48000;
    for (size_t i = 0; i < pl.segments.size(); ++i) {
      const std::string path = dir.path + "/" + pl.segments[i];
      SCOPED_TRACE(pl.segments[i]);
      EXPECT_EQ("mpegts", guessedFormat(path));
      const ProbedFile f = rectest::probeFile(path);
      const rectest::ProbedStream* s = c.video ? f.video() : f.audio();
      EXPECT_TRUE(f.opened && f.read_clean && s != nullptr);
      if (s == nullptr) continue;
      if (c.video) {
        EXPECT_TRUE(s->first_key);
      }
      EXPECT_GE(s->duration() + 0.001, AVRecoder::kMinSegmentMs / 1000.0);
      if (i >= c.segments.size()) continue;
      EXPECT_EQ(c.segments[i], s->packets);
      // A segment's length runs to the next one's start; the last one's to
      // its end.
      EXPECT_NEAR(c.segments[i] * unit_s, listed[i], 0.005) << "listed length";
    }
  }
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
