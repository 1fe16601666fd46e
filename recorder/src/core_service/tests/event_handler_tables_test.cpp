// The event handler's tables: the recorder settings a session's options
// give, the audio profiles of mix mode, the RTC log filters of the log
// levels, list membership and the padding of event reports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "core_service/codec/graph_builder.h"
#include "core_service/event_handler.h"

namespace tavro {
namespace recording {
namespace {

using Corvel2::CODEC_TYPE;

TEST(EventHandlerTables, RecorderSettingsOfTheSessionOptions) {
  struct Case {
    int32_t mixed;
    int32_t segment;
    uint32_t chunk;
    bool audio_only;
    bool video_only;
    int32_t type;     // 0 video, 1 audio, 2 both
    int32_t mode;     // 1: one file per user
    int32_t seconds;  // segmentDuration as the recorder gets it
    const char* h264;
    const char* aac;
    const char* mp3;
  };
  const Case cases[] = {
      {0, 0, 0, false, false, 2, 0, 0, "mp4", "aac", "mp3"},
      {0, 0, 0, true, false, 1, 0, 0, "mp4", "aac", "mp3"},
      {2, 0, 0, false, false, 2, 1, 0, "mp4", "aac", "mp3"},
      {2, 0, 0, false, true, 0, 0, 0, "mp4", "aac", "mp3"},
      {4, 0, 0, false, false, 2, 0, 0, "ts", "aac", "mp3"},
      {5, 0, 0, false, false, 2, 0, 0, "mp4", "aac", "mp3"},
      {6, 0, 0, false, false, 2, 1, 0, "ts", "aac", "mp3"},
      {7, 0, 0, false, false, 2, 1, 0, "mp4", "aac", "mp3"},
      {0, 60, 0, false, false, 2, 0, 60, "ts", "ts", "ts"},
      {0, 60, 10, false, false, 2, 0, -1, "ts", "ts", "ts"},
      {0, 0, 10, false, false, 2, 0, -1, "mp4", "aac", "mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mixed " << c.mixed << " segment " << c.segment << " chunk " << c.chunk
                 << " audio_only " << c.audio_only << " video_only " << c.video_only);
    cfg_settings s;
    s.mixedVideoAudio = c.mixed;
    s.segmentDuration = c.segment;
    s.chunk_time_span = c.chunk;
    s.audio_only = c.audio_only;
    s.video_only = c.video_only;
    const Corvel2::RecorderConfig r =
        Corvel2::mainRecorderConfig(graph_settings_of(s, "/rec/", 0, 15, 500));
    EXPECT_EQ(r.path, "/rec/");
    EXPECT_EQ(r.file_ext, "ts");
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.segmentDuration, c.seconds);
    EXPECT_EQ(r.mixedVideoAudio, c.mixed);
    EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_H264), c.h264);
    EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_H265), c.h264);
    EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_AAC), c.aac);
    EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_MP3), c.mp3);
    EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_VP8), "webm");
    EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_OPUS), "opus");
    EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_PCM_WAV), "wav");
  }
}

TEST(EventHandlerTables, SecondaryAndAudioOnlyRecorders) {
  cfg_settings s;
  s.segmentDuration = 60;
  s.audioSampleRate = 32000;
  s.secondaryRecorder = "off";
  s.audioOnlyRecorder = "mp3";
  const Corvel2::GraphSettings g = graph_settings_of(s, "/rec/", 0, 24, 800);
  EXPECT_TRUE(Corvel2::wantsSecondaryGraph(g));
  const Corvel2::RecorderConfig r = Corvel2::secondaryRecorderConfig(g);
  EXPECT_EQ(r.file_ext, "mp3");
  EXPECT_EQ(r.mode, 0);
  EXPECT_EQ(r.segmentDuration, 60);
  EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_MP3), "mp3");
  EXPECT_EQ(r.codec_ext.at(Corvel2::CODEC_TYPE_H264), "mp4");
  EXPECT_EQ(Corvel2::secondaryAudioConfig(g).sample_rate, 32000);
  EXPECT_EQ(Corvel2::secondaryAudioConfig(g).codecType, Corvel2::CODEC_TYPE_MP3);
  EXPECT_EQ(Corvel2::mainVideoConfig(g).FPS, 24);
  EXPECT_EQ(Corvel2::mainVideoConfig(g).bitrateKpbs, 800);

  s.audioOnlyRecorder = "off";
  EXPECT_FALSE(Corvel2::wantsSecondaryGraph(graph_settings_of(s, "/rec/", 0, 24, 800)));
  s.secondaryRecorder = "mp3";
  EXPECT_TRUE(Corvel2::wantsSecondaryGraph(graph_settings_of(s, "/rec/", 0, 24, 800)));
  // Server mode records nothing of its own.
  EXPECT_FALSE(Corvel2::wantsMainGraph(graph_settings_of(s, "/rec/", 1, 24, 800)));

  s.decode_video = 4;
  s.capture_interval = 2;
  const Corvel2::GraphSettings snapshots = graph_settings_of(s, "/rec/", 0, 24, 800);
  EXPECT_TRUE(Corvel2::wantsSnapshotGraph(snapshots));
  EXPECT_EQ(snapshots.capture_interval, 2u);
}

TEST(EventHandlerTables, AudioProfiles) {
  struct Case {
    int profile, rate, channels, per_call, bitrate;
  };
  const Case cases[] = {
      {0, 48000, 1, 480, 48000},  {1, 48000, 1, 480, 128000},
      {2, 48000, 2, 960, 192000}, {7, 11, 12, 13, 14},  // unknown: the outputs stay
      {-1, 11, 12, 13, 14},
  };
  for (const Case& c : cases) {
    int rate = 11, channels = 12, per_call = 13, bitrate = 14;
    audio_parameters_of(c.profile, rate, channels, per_call, bitrate);
    EXPECT_EQ(rate, c.rate) << c.profile;
    EXPECT_EQ(channels, c.channels) << c.profile;
    EXPECT_EQ(per_call, c.per_call) << c.profile;
    EXPECT_EQ(bitrate, c.bitrate) << c.profile;
  }
}

TEST(EventHandlerTables, RtcLogFilterOfTheLogLevel) {
  const std::map<int, unsigned int> table = {{1, 0x8}, {2, 0xC},   {3, 0xE}, {4, 0xF},
                                             {5, 0xF}, {6, 0x80F}, {0, 0},   {7, 0}};
  for (const auto& row : table) EXPECT_EQ(rtc_log_filter_of(row.first), row.second) << row.first;
}

TEST(EventHandlerTables, ListMembership) {
  const std::unordered_set<std::string> listed = {"1234", "alice"};
  const std::unordered_set<std::string> none;
  EXPECT_TRUE(filter_uid_list(listed, true, "1234"));
  EXPECT_FALSE(filter_uid_list(listed, true, "77"));
  EXPECT_FALSE(filter_uid_list(listed, false, "alice"));
  EXPECT_TRUE(filter_uid_list(listed, false, "77"));
  EXPECT_FALSE(filter_uid_list(none, true, "77"));  // an empty white list: nobody
  EXPECT_TRUE(filter_uid_list(none, false, "77"));  // an empty black list: everybody
  EXPECT_FALSE(filter_uid_list(listed, true, ""));  // an unknown account
}

TEST(EventHandlerTables, EventListsArePaddedWithMinusOne) {
  std::vector<uint32_t> ids = {101};
  std::vector<long> values = {18};
  handleRestOfEvent(ids, values, 102, 6);
  EXPECT_EQ(ids, (std::vector<uint32_t>{101, 102, 103, 104, 105, 106}));
  EXPECT_EQ(values, (std::vector<long>{18, -1, -1, -1, -1, -1}));
  // Already full: left as it is.
  handleRestOfEvent(ids, values, 200, 3);
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(values.size(), 6u);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
