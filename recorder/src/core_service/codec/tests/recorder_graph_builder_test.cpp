// The builder of the session's graphs: the recorder settings it derives
// from the service options, which graphs it builds, and that the graphs it
// builds record (main, secondary MP3, snapshots).
#include <gtest/gtest.h>

#include <atomic>

#include "base/config_manager.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/codec/tests/recorder_test_support.h"

namespace tavro {
namespace Corvel2 {
namespace {

using rectest::ProbedFile;

TEST(GraphBuilderTest, RecorderSettingsFollowModeSegmentationAndKinds) {
  enum Kinds { kBoth, kAudioOnly, kVideoOnly };
  for (const int32_t mixed : {0, 1, 4, 5, 6, 7}) {
    for (const int32_t seconds : {0, 5}) {
      for (const uint32_t chunk : {0u, 10u}) {
        for (const Kinds kinds : {kBoth, kAudioOnly, kVideoOnly}) {
          GraphSettings s;
          s.recording_dir = "/rec/dir";
          s.mixedVideoAudio = mixed;
          s.segmentDuration = seconds;
          s.chunk_time_span = chunk;
          s.audio_only = kinds == kAudioOnly;
          s.video_only = kinds == kVideoOnly;
          SCOPED_TRACE(::testing::Message() << "mixed " << mixed << " seconds " << seconds
                                            << " chunk " << chunk << " kinds " << kinds);
          const RecorderConfig r = mainRecorderConfig(s);
          const int32_t type = kinds == kAudioOnly ? 1 : (kinds == kVideoOnly ? 0 : 2);
          const bool mixed_file = mixed == 1 || mixed == 6 || mixed == 7;
          EXPECT_EQ(mixed_file && type == 2 ? 1 : 0, r.mode);
          EXPECT_EQ(type, r.type);
          EXPECT_EQ("ts", r.file_ext);
          EXPECT_EQ("/rec/dir", r.path);
          EXPECT_EQ(mixed, r.mixedVideoAudio);
          EXPECT_EQ(chunk != 0 ? -1 : seconds, r.segmentDuration);
          // Only stamps by arrival share a user's origin, and only with both kinds.
          EXPECT_FALSE(r.shared_origin);
          GraphSettings by_arrival = s;
          by_arrival.avSyncType = 0;
          EXPECT_EQ(type == 2, mainRecorderConfig(by_arrival).shared_origin);

          const bool segmented = seconds > 0;
          const bool ts_only = mixed == 4 || mixed == 6;
          const std::string video = segmented || ts_only ? "ts" : "mp4";
          const std::map<CODEC_TYPE, std::string> want = {
              {CODEC_TYPE_VP8, "webm"},
              {CODEC_TYPE_H264, video},
              {CODEC_TYPE_H265, video},
              {CODEC_TYPE_VIDEO_OTHER, "ts"},
              {CODEC_TYPE_AAC, segmented ? "ts" : "aac"},
              {CODEC_TYPE_AAC_DATA, segmented ? "ts" : "aac"},
              {CODEC_TYPE_OPUS, "opus"},
              {CODEC_TYPE_MP3, segmented ? "ts" : "mp3"},
              {CODEC_TYPE_PCM_WAV, "wav"},
          };
          EXPECT_EQ(want, r.codec_ext);

          const RecorderConfig sec = secondaryRecorderConfig(s);
          EXPECT_EQ(0, sec.mode);
          EXPECT_EQ("mp3", sec.file_ext);
          EXPECT_EQ(r.segmentDuration, sec.segmentDuration);
          EXPECT_EQ(r.type, sec.type);
          EXPECT_NE(r.playlist_tag, sec.playlist_tag);  // never the same playlists
          const std::map<CODEC_TYPE, std::string> secondary = {
              {CODEC_TYPE_VP8, "webm"}, {CODEC_TYPE_H264, "mp4"},      {CODEC_TYPE_H265, "mp4"},
              {CODEC_TYPE_VIDEO_OTHER, "ts"}, {CODEC_TYPE_AAC, "aac"}, {CODEC_TYPE_AAC_DATA, "aac"},
              {CODEC_TYPE_OPUS, "opus"}, {CODEC_TYPE_MP3, "mp3"},       {CODEC_TYPE_PCM_WAV, "wav"},
          };
          EXPECT_EQ(secondary, sec.codec_ext);
        }
      }
    }
  }
}

TEST(GraphBuilderTest, EncoderSettings) {
  GraphSettings s;
  s.frame_rate = 24;
  s.bitrate_kbps = 800;
  s.audioSampleRate = 16000;
  const VideoConfig v = mainVideoConfig(s);
  EXPECT_EQ(CODEC_TYPE_H264, v.codecType);
  EXPECT_EQ(24, v.FPS);
  EXPECT_EQ(800, v.bitrateKpbs);
  const AudioConfig a = mainAudioConfig(s);
  EXPECT_EQ(CODEC_TYPE_AAC, a.codecType);
  EXPECT_EQ(0, a.bitrateKpbs);
  EXPECT_EQ(0, a.sample_rate);
  EXPECT_EQ(0, a.channels);
  EXPECT_FALSE(a.raw);
  const AudioConfig m = secondaryAudioConfig(s);
  EXPECT_EQ(CODEC_TYPE_MP3, m.codecType);
  EXPECT_EQ(16000, m.sample_rate);
  EXPECT_EQ(1, m.channels);
  const VideoConfig sv = secondaryVideoConfig(s);
  EXPECT_EQ(CODEC_TYPE_H264, sv.codecType);
  EXPECT_EQ(24, sv.FPS);
}

TEST(GraphBuilderTest, BuildsTheGraphsTheOptionsAskFor) {
  struct Row {
    const char* label;
    uint32_t service_mode;
    const char* secondary;
    const char* audio_only_recorder;
    uint32_t decode_video;
    bool main, second, snapshot;
  };
  const Row rows[] = {
      {"recording, files", 0, "off", "off", 0, true, false, false},
      {"secondary mp3", 0, "mp3", "off", 0, true, true, false},
      {"audio-only mp3", 0, "off", "mp3", 0, true, true, false},
      {"secondary aac is not built", 0, "aac", "off", 0, true, false, false},
      {"jpeg frames", 0, "off", "off", 3, true, false, true},
      {"jpeg files", 0, "off", "off", 4, true, false, true},
      {"jpeg and video files", 0, "off", "off", 5, true, false, true},
      {"yuv frames", 0, "off", "off", 2, true, false, false},
      {"server mode: snapshots only", 1, "mp3", "off", 4, false, false, true},
      {"iot mode without snapshots", 2, "off", "off", 0, false, false, false},
      {"unknown service mode", 7, "mp3", "off", 4, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    rectest::TempDir dir;
    base::ConfigManager cfg;
    GraphSettings s;
    s.recording_dir = dir.path;
    s.serviceMode = row.service_mode;
    s.secondaryRecorder = row.secondary;
    s.audioOnlyRecorder = row.audio_only_recorder;
    s.decode_video = row.decode_video;
    s.audioSampleRate = 48000;
    CodecGraphs graphs(s, &cfg, nullptr);
    EXPECT_EQ(row.main, graphs.mainEncoder() != nullptr);
    EXPECT_EQ(row.second, graphs.secondaryEncoder() != nullptr);
    EXPECT_EQ(row.snapshot, graphs.snapshotDecoder() != nullptr);
  }
}

// The trigger mode reaches the information files; the service mode does not.
TEST(GraphBuilderTest, ManualTriggerModeStartsInformationFilesWithASessionLine) {
  for (const uint32_t trigger : {0u, 1u}) {
    SCOPED_TRACE(trigger);
    rectest::TempDir dir;
    base::ConfigManager cfg;
    GraphSettings s;
    s.recording_dir = dir.path;
    s.mixedVideoAudio = 4;
    s.triggerMode = trigger;
    {
      CodecGraphs graphs(s, &cfg, nullptr);
      IAVDispatcher dispatcher(21, graphs.mainEncoder());
      rectest::MediaFeeder feed(dispatcher);
      feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
      feed.setAudio(rectest::AudioFeed::kPcm);
      feed.runUntil(1000);
    }
    std::string info;
    for (const auto& txt : rectest::listFiles(dir.path, ".txt"))
      info += rectest::readText(dir.path + "/" + txt);
    EXPECT_NE(std::string::npos, info.find(" create"));
    EXPECT_EQ(trigger != 0, info.find("new session started") != std::string::npos);
  }
}

TEST(GraphBuilderTest, SecondaryGraphRecordsMp3BesideTheMainFiles) {
  rectest::TempDir dir;
  base::ConfigManager cfg;
  GraphSettings s;
  s.recording_dir = dir.path;
  s.secondaryRecorder = "mp3";
  s.audioSampleRate = 48000;
  {
    CodecGraphs graphs(s, &cfg, nullptr);
    ASSERT_NE(nullptr, graphs.secondaryEncoder());
    IAVDispatcher dispatcher(33, std::vector<IAVIO*>{graphs.mainEncoder(), graphs.secondaryEncoder()});
    rectest::MediaFeeder feed(dispatcher);
    feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
    feed.setAudio(rectest::AudioFeed::kPcm);
    feed.runUntil(3000);
    graphs.cleanup();
  }
  const auto mp3 = rectest::listFiles(dir.path, ".mp3");
  const auto aac = rectest::listFiles(dir.path, ".aac");
  const auto mp4 = rectest::listFiles(dir.path, ".mp4");
  ASSERT_EQ(1u, mp3.size());
  ASSERT_EQ(1u, aac.size());
  ASSERT_EQ(2u, mp4.size());  // the main video file and the secondary one
  const ProbedFile f = rectest::probeFile(dir.path + "/" + mp3[0]);
  ASSERT_TRUE(f.opened);
  ASSERT_NE(nullptr, f.audio());
  EXPECT_EQ("mp3", f.audio()->codec);
  EXPECT_NEAR(3.0, f.audio()->duration(), 0.2);
}

class CountingCaptureHandler : public AVCapturerHandler {
 public:
  void onCapture(unsigned int, const unsigned char*, int len, int, int) override {
    if (len > 0) ++frames;
  }
  void onCaptureFile(unsigned int, const char* path, int, int) override {
    if (path && rectest::exists(path)) ++files;
  }
  std::atomic<int> frames{0};
  std::atomic<int> files{0};
};

TEST(GraphBuilderTest, SnapshotGraphCapturesPicturesIntoTheRecordingFolder) {
  for (const uint32_t decode_video : {3u, 4u}) {
    SCOPED_TRACE(decode_video);
    rectest::TempDir dir;
    base::ConfigManager cfg;
    CountingCaptureHandler handler;
    GraphSettings s;
    s.recording_dir = dir.path + "/";
    s.decode_video = decode_video;
    s.capture_interval = 1;
    {
      CodecGraphs graphs(s, &cfg, &handler);
      IAVDispatcher dispatcher(44, graphs.snapshotDecoder());
      rectest::MediaFeeder feed(dispatcher);
      feed.setVideo(CODEC_TYPE_H264, &rectest::h264Frames());
      feed.runUntil(3000);
      graphs.cleanup();
    }
    const auto jpg = rectest::listFiles(dir.path, ".jpg");
    if (decode_video == 4) {
      EXPECT_GE(jpg.size(), 2u);
      EXPECT_EQ(static_cast<int>(jpg.size()), handler.files.load());
    } else {
      EXPECT_TRUE(jpg.empty());
      EXPECT_GE(handler.frames.load(), 2);
    }
  }
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
