// One file of a user's audio and video: the composed stream of mix mode,
// individual users in the mixed-file modes, codec changes, time limits,
// splits, session ends and the two threads one user's media arrive on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/config_manager.h"
#include "core_service/codec/AVRecoder.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/codec/tests/recorder_test_support.h"

namespace tavro {
namespace Corvel2 {
namespace {

using rectest::ProbedFile;
using rectest::ProbedStream;

const std::vector<std::vector<uint8_t>>& aacFrames() {
  static const auto frames = rectest::adtsFrames(600);
  return frames;
}

RecorderConfig mixedConfig(const std::string& path, int32_t mixed, int32_t seconds = 0) {
  RecorderConfig c;
  c.mode = 1;
  c.path = path;
  c.mixedVideoAudio = mixed;
  c.segmentDuration = seconds;
  return c;
}

// Video frame i and the AAC frames up to its time, in time order, ms from t0.
void pushInterleaved(AVIO& node, uint32_t sid, int first_frame, int frames, int* next_audio,
                     int64_t t0 = 20000) {
  const auto& video = rectest::h264Frames();
  for (int i = first_frame; i < first_frame + frames; ++i) {
    const int64_t tv = i * 1000 / 15;
    while (*next_audio * 1024 * 1000 / 48000 < tv) {
      const int n = (*next_audio)++;
      auto a = rectest::aacDataRecord(sid, aacFrames()[static_cast<size_t>(n) % aacFrames().size()],
                                      t0 + n * 1024 * 1000 / 48000);
      node.Push(a.get());
    }
    auto v = rectest::videoRecord(sid, CODEC_TYPE_H264, video[static_cast<size_t>(i) % video.size()],
                                  t0 + tv);
    node.Push(v.get());
  }
}

std::vector<ProbedFile> probeAll(const std::string& dir, const std::string& ext,
                                 std::vector<std::string>* names = nullptr) {
  std::vector<ProbedFile> out;
  for (const auto& n : rectest::listFiles(dir, ext)) {
    out.push_back(rectest::probeFile(dir + "/" + n));
    if (names) names->push_back(n);
  }
  return out;
}

// The mixed stream (uid 0, H.264 and PCM) through mix mode's graphs, which
// write MPEG-TS and MP4 into dir; `run` feeds it and may end it.
void recordMixed(const std::string& dir, const std::function<void(rectest::MediaFeeder&, IAVDispatcher&)>& run) {
  base::ConfigManager cfg;
  GraphSettings s;
  s.recording_dir = dir;
  s.mixedVideoAudio = 7;
  CodecGraphs graphs(s, &cfg, nullptr);
  IAVDispatcher dispatcher(0, graphs.mainEncoder());
  rectest::MediaFeeder feed(dispatcher);
  feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
  feed.setAudio(rectest::AudioFeed::kPcm);
  run(feed, dispatcher);
  graphs.cleanup();
}

TEST(MixingRecorderTest, MixModeWritesTsAndMp4AndStartsTheNextCodecAtTheElapsedTime) {
  rectest::TempDir dir;
  ASSERT_FALSE(rectest::h265Frames().empty());
  recordMixed(dir.path, [](rectest::MediaFeeder& feed, IAVDispatcher&) {
    feed.runUntil(4000);
    feed.setVideo(CODEC_TYPE_H265, &rectest::h265Frames());
    feed.runUntil(8000);
  });
  std::vector<std::string> ts_names, mp4_names;
  const auto ts = probeAll(dir.path, ".ts", &ts_names);
  const auto mp4 = probeAll(dir.path, ".mp4", &mp4_names);
  ASSERT_EQ(2u, ts.size());
  ASSERT_EQ(2u, mp4.size());
  const char* codecs[] = {"h264", "hevc"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(muxerBaseName(ts_names[i]), muxerBaseName(mp4_names[i]));
    EXPECT_EQ(0u, ts_names[i].rfind("0_", 0));
    for (const ProbedFile* f : {&ts[i], &mp4[i]}) {
      SCOPED_TRACE(ts_names[i] + (f == &ts[i] ? " ts" : " mp4"));
      ASSERT_TRUE(f->opened);
      EXPECT_TRUE(f->read_clean);
      ASSERT_EQ(2u, f->streams.size());
      ASSERT_NE(nullptr, f->video());
      ASSERT_NE(nullptr, f->audio());
      EXPECT_EQ(codecs[i], f->video()->codec);
      EXPECT_EQ("aac", f->audio()->codec);
      EXPECT_TRUE(f->video()->first_key);
      EXPECT_NEAR(4.0, f->video()->duration(), 0.3);
      EXPECT_NEAR(4.0, f->audio()->duration(), 0.3);
    }
  }
  // The second file continues the first one's clock.
  EXPECT_NEAR(4.0, ts[1].video()->start_s - ts[0].video()->start_s, 0.1);
  EXPECT_NEAR(4.0, ts[1].audio()->start_s - ts[0].audio()->start_s, 0.1);
  EXPECT_NEAR(0.0, mp4[0].video()->start_s, 0.1);
  EXPECT_NEAR(4.0, mp4[1].video()->start_s, 0.1);
}

TEST(MixingRecorderTest, BareAacOfAnIndividualUserIsWrittenWithItsVideo) {
  for (const int32_t mixed : {6, 7, 1}) {
    SCOPED_TRACE(mixed);
    rectest::TempDir dir;
    base::ConfigManager cfg;
    GraphSettings s;
    s.recording_dir = dir.path;
    s.mixedVideoAudio = mixed;
    {
      CodecGraphs graphs(s, &cfg, nullptr);
      IAVDispatcher dispatcher(1234, graphs.mainEncoder());
      rectest::MediaFeeder feed(dispatcher);
      feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
      feed.setAudio(rectest::AudioFeed::kAacData);
      feed.runUntil(4000);
      graphs.cleanup();
    }
    const auto files = probeAll(dir.path, mixed == 6 ? ".ts" : ".mp4");
    ASSERT_EQ(1u, files.size());
    const ProbedFile& f = files[0];
    ASSERT_TRUE(f.opened);
    ASSERT_NE(nullptr, f.video());
    ASSERT_NE(nullptr, f.audio());
    EXPECT_NEAR(4.0, f.audio()->duration(), 0.2);
    EXPECT_NEAR(f.video()->start_s, f.audio()->start_s, 0.1);
  }
}

TEST(MixingRecorderTest, AudioBeforeTheFirstKeyFrameIsDropped) {
  rectest::TempDir dir;
  const std::string name = dir.path + "/0_20190102030405678.ts";
  {
    MixingRecorder rec(name.c_str(), 0, nullptr, 5, nullptr, 6);
    for (int n = 0; n < 24; ++n) {  // ~0.5 s of audio, no video yet
      auto a = rectest::aacDataRecord(5, aacFrames()[static_cast<size_t>(n)], 1000 + n * 21);
      rec.Write(a.get());
    }
    EXPECT_FALSE(rec.Valid());
    const auto& video = rectest::h264Frames();
    auto delta = rectest::videoRecord(5, CODEC_TYPE_H264, video[1], 1480);
    rec.Write(delta.get());  // not a key frame: nothing starts
    EXPECT_FALSE(rec.Valid());
    for (int i = 0; i < 15; ++i) {
      auto v = rectest::videoRecord(5, CODEC_TYPE_H264, video[static_cast<size_t>(i)], 1500 + i * 66);
      rec.Write(v.get());
      auto a = rectest::aacDataRecord(5, aacFrames()[static_cast<size_t>(30 + i)], 1500 + i * 66);
      rec.Write(a.get());
    }
    EXPECT_TRUE(rec.Valid());
    EXPECT_EQ(1500, rec.GetStartTime().ts);
  }
  const ProbedFile f = rectest::probeFile(name);
  ASSERT_TRUE(f.opened);
  ASSERT_NE(nullptr, f.audio());
  EXPECT_EQ(15, f.video()->packets);
  EXPECT_EQ(15, f.audio()->packets);
  EXPECT_NEAR(f.video()->start_s, f.audio()->start_s, 0.03);
}

// Every mode lists its segments under their ".ts" names: each of them is
// there and plays, beside the MP4 files of the modes that write MP4.
TEST(MixingRecorderTest, TimeLimitCutsAtKeyFramesAndEveryFileIsListed) {
  for (const int32_t mixed : {2, 6, 7}) {
    SCOPED_TRACE(mixed);
    rectest::TempDir dir;
    {
      AVRecoder node(mixedConfig(dir.path, mixed, 2), nullptr, nullptr, false);
      node.start();
      int audio = 0;
      pushInterleaved(node, 1234, 0, 105, &audio);  // 7 s, key frames every second
    }
    std::vector<std::string> names;
    const auto files = probeAll(dir.path, ".ts", &names);
    ASSERT_EQ(3u, files.size());
    const int frames[] = {45, 45, 15};
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(files[i].opened) << names[i];
      EXPECT_TRUE(files[i].video()->first_key) << names[i];
      EXPECT_EQ(frames[i], files[i].video()->packets) << names[i];
      ASSERT_NE(nullptr, files[i].audio()) << names[i];
      if (i > 0) EXPECT_NEAR(files[i - 1].video()->end_s, files[i].video()->start_s, 1.0 / 15) << names[i];
    }
    EXPECT_EQ(mixed == 6 ? 0u : 3u, rectest::listFiles(dir.path, ".mp4").size());
    const std::string base = dir.path.substr(dir.path.rfind('/') + 1);
    const auto pl = rectest::readPlaylist(dir.path + "/" + base + "__uid__1234_av.m3u8");
    EXPECT_EQ(names, pl.segments);
    EXPECT_NEAR(7.0, pl.total_s, 0.3);
    // Read through the playlist, one segment after the other, every
    // picture comes whole.
    const ProbedFile played = rectest::probeFile(dir.path + "/" + base + "__uid__1234_av.m3u8");
    ASSERT_TRUE(played.opened);
    ASSERT_NE(nullptr, played.video());
    EXPECT_EQ(105, played.video()->packets);
    EXPECT_EQ(0, played.video()->corrupt_packets);
    // Files ended by the limit last exactly the elapsed time to their cut.
    EXPECT_EQ(2, rectest::countOf(rectest::readText(dir.path + "/" + base + "__uid__1234_av.m3u8"),
                                  "#EXTINF:3.000000,"));
  }
}

TEST(MixingRecorderTest, SplitsAndSessionEndsOpenTheNextFile) {
  enum Step { kSplitControl, kRequestSplit, kSessionEnd };
  struct Row {
    const char* label;
    Step step;
    std::vector<int> frames;  // per file
  };
  const std::vector<Row> rows = {
      {"split control waits for the key frame", kSplitControl, {30, 15}},
      {"requested split waits for the key frame", kRequestSplit, {30, 15}},
      {"session end closes at once", kSessionEnd, {23, 22}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    rectest::TempDir dir;
    {
      IAVRecoder facade(mixedConfig(dir.path, 1), nullptr, nullptr, false);
      facade.start();
      AVIO& node = *facade.node();
      int audio = 0;
      pushInterleaved(node, 8, 0, 23, &audio);  // up to ~1.5 s
      if (row.step == kSplitControl) {
        auto c = rectest::controlRecord(8, EXTRA_EVENT_SPLIT);
        node.Push(c.get());
      } else if (row.step == kRequestSplit) {
        facade.RequestSplit(8);
      } else {
        auto c = rectest::controlRecord(8, EXTRA_EVENT_SESSION_STOPPED);
        node.Push(c.get());
      }
      // Frame 23 is not a key frame; the session-end case starts over at 30.
      if (row.step == kSessionEnd) {
        pushInterleaved(node, 8, 23, 7, &audio);  // dropped: no key frame
        pushInterleaved(node, 8, 30, 22, &audio);
      } else {
        pushInterleaved(node, 8, 23, 22, &audio);
      }
      facade.cleanup();
    }
    const auto files = probeAll(dir.path, ".mp4");
    ASSERT_EQ(row.frames.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(files[i].opened) << i;
      EXPECT_TRUE(files[i].read_clean) << i;
      ASSERT_NE(nullptr, files[i].audio()) << i;
      EXPECT_TRUE(files[i].video()->first_key) << i;
      EXPECT_EQ(row.frames[i], files[i].video()->packets) << i;
    }
  }
}

// The mixed stream's audio, encoded by the graph, ends in its files with its
// last samples: every 10 ms block given is in whole AAC frames, the last
// filled with silence. The encoder kept two frames and a part frame back.
TEST(MixingRecorderTest, TheMixedFilesHoldTheAudioUpToItsLastSample) {
  rectest::TempDir dir;
  constexpr int kMs = 2990;  // 299 blocks: 140.2 frames
  recordMixed(dir.path, [](rectest::MediaFeeder& feed, IAVDispatcher& dispatcher) {
    feed.runUntil(kMs);
    dispatcher.StopStream(EXTRA_EVENT_SESSION_STOPPED);
  });
  for (const char* kind : {".ts", ".mp4"}) {
    SCOPED_TRACE(kind);
    const auto files = probeAll(dir.path, kind);
    ASSERT_EQ(1u, files.size());
    ASSERT_NE(nullptr, files[0].audio());
    // Frames from the file's first on (the recorder drops what comes before
    // the first picture) up to the end of the frame holding the last sample.
    const ProbedStream* a = files[0].audio();
    const double frame_s = 1024 / 48000.0;
    EXPECT_NEAR(a->start_s + a->packets * frame_s, (kMs * 48 + 1023) / 1024 * frame_s, 0.002)
        << a->packets << " frames from " << a->start_s << " s";
  }
}

TEST(MixingRecorderTest, SessionEndBeforeAudioKeepsTheFile) {
  rectest::TempDir dir;
  {
    AVRecoder node(mixedConfig(dir.path, 6), nullptr, nullptr, false);
    node.start();
    const auto& video = rectest::h264Frames();
    for (int i = 0; i < 10; ++i) {
      auto v = rectest::videoRecord(4, CODEC_TYPE_H264, video[static_cast<size_t>(i)], 1000 + i * 66);
      node.Push(v.get());
    }
    auto c = rectest::controlRecord(4, EXTRA_EVENT_SESSION_STOPPED);
    node.Push(c.get());  // not valid yet: nothing closes
    int audio = 0;
    pushInterleaved(node, 4, 10, 5, &audio, 1000);
  }
  const auto files = probeAll(dir.path, ".ts");
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(15, files[0].video()->packets);
}

TEST(MixingRecorderTest, AudioAfterTheHoldBoundOpensAFileWithAudioAtTheNextKeyFrame) {
  rectest::TempDir dir;
  {
    IAVRecoder facade(mixedConfig(dir.path, 1), nullptr, nullptr, false);
    facade.start();
    AVIO& node = *facade.node();
    const auto& video = rectest::h264Frames();
    // A user muted for 11 s: the first file starts with video only.
    for (int i = 0; i < 165; ++i) {
      auto v = rectest::videoRecord(8, CODEC_TYPE_H264, video[static_cast<size_t>(i) % video.size()],
                                    20000 + i * 1000 / 15);
      node.Push(v.get());
    }
    int audio = 165 * 1000 / 15 * 48 / 1024 + 1;  // the first AAC frame after the unmute
    pushInterleaved(node, 8, 165, 40, &audio);
    facade.cleanup();
  }
  std::vector<std::string> names;
  const auto files = probeAll(dir.path, ".mp4", &names);
  ASSERT_EQ(2u, files.size());
  ASSERT_TRUE(files[0].opened);
  EXPECT_EQ(nullptr, files[0].audio()) << names[0];
  ASSERT_TRUE(files[1].opened);
  EXPECT_TRUE(files[1].read_clean);
  ASSERT_NE(nullptr, files[1].audio()) << names[1];
  EXPECT_GT(files[1].audio()->packets, 20);
  EXPECT_TRUE(files[1].video()->first_key);
}

// One user's video and audio pushed from two threads at once, with reloads
// on the time limit in between: every video frame lands in exactly one
// complete file.
TEST(MixingRecorderTest, OneUsersAudioAndVideoOnTwoThreads) {
  rectest::TempDir dir;
  constexpr int kFrames = 180;
  {
    AVRecoder node(mixedConfig(dir.path, 6, 1), nullptr, nullptr, false);
    node.start();
    // Each thread keeps within 200 ms of media time of the other, so both
    // are inside the node together and the reloads fall among them.
    std::atomic<int64_t> video_at{0}, audio_at{0};
    std::atomic<bool> video_done{false}, audio_done{false};
    auto wait_for = [](const std::atomic<int64_t>& other, const std::atomic<bool>& done,
                       int64_t t) {
      while (!done && other.load() + 200 < t) std::this_thread::yield();
    };
    std::thread video([&] {
      const auto& frames = rectest::h264Frames();
      for (int i = 0; i < kFrames; ++i) {
        const int64_t t = i * 1000 / 15;
        wait_for(audio_at, audio_done, t);
        auto v = rectest::videoRecord(6, CODEC_TYPE_H264, frames[static_cast<size_t>(i)], 30000 + t);
        node.Push(v.get());
        video_at = t;
      }
      video_done = true;
    });
    std::thread audio([&] {
      for (int n = 0; n < kFrames * 48000 / 15 / 1024; ++n) {
        const int64_t t = int64_t{n} * 1024 * 1000 / 48000;
        wait_for(video_at, video_done, t);
        auto a = rectest::aacDataRecord(6, aacFrames()[static_cast<size_t>(n) % aacFrames().size()],
                                        30000 + t);
        node.Push(a.get());
        audio_at = t;
      }
      audio_done = true;
    });
    video.join();
    audio.join();
  }
  int frames = 0;
  std::vector<std::string> names;
  for (const auto& f : probeAll(dir.path, ".ts", &names)) {
    ASSERT_TRUE(f.opened);
    EXPECT_TRUE(f.read_clean);
    ASSERT_NE(nullptr, f.video());
    EXPECT_TRUE(f.video()->first_key);
    frames += f.video()->packets;
  }
  EXPECT_GE(names.size(), 2u);
  EXPECT_EQ(kFrames, frames);
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
