// Recorded media of whole sessions: the real recording library starts the
// real Quintrel against the scripted engine, and the files it leaves are
// read back with libavformat and libavcodec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IRecordingEngine.h"
#include "media_probe.h"
#include "sdk_session.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::RecordingConfig;

// One session through the library: join, an optional step once joined,
// wait, leave, and wait for the service to finish its folder.
struct Session {
  std::string script;
  std::string speed = "1";
  std::function<void(RecordingConfig&)> configure;
  std::function<void(IRecordingEngine&)> joined;
  // Waits for the end of what is to be recorded.
  std::function<void(IRecordingEngine&, Events&)> wait;

  std::string folder;
  Events events;

  void run(const TempDir& root) {
    ScopedEnv script_env("TAVRO_SCRIPTED_ENGINE_SCRIPT", script);
    ScopedEnv speed_env("TAVRO_SCRIPTED_ENGINE_SPEED", speed);
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
    ASSERT_NE(engine, nullptr);
    SessionConfig session(root);
    if (configure) configure(session.config);
    ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, session.config), 0);
    const bool joined_ok = events.wait_for("join room1 ", 5000);
    if (joined_ok && joined) joined(*engine);
    if (joined_ok && wait) wait(*engine, events);
    folder =
        engine->getProperties()->storageDir != nullptr ? engine->getProperties()->storageDir : "";
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(wait_for_file(folder + "recording2-done.txt", 15000)) << folder;
    engine->release();
    EXPECT_TRUE(joined_ok);
    for (const std::string& e : events.events()) EXPECT_NE(e.compare(0, 6, "error "), 0) << e;
  }
};

// Two users, each about 3.5 s of scripted time in the channel, H.264 video
// and tone audio; the engine runs twice as fast as real time.
const char* kTwoSpeakers = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":0,"leave_ms":3500,"width":160,"height":120,"fps":15},
           {"uid":1002,"join_ms":200,"leave_ms":3700,"width":160,"height":120,"fps":15}]})";

void expect_stream(const ProbedStream* s, const std::string& codec, double seconds) {
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->codec, codec);
  EXPECT_GT(s->packets, 0);
  EXPECT_TRUE(s->dts_increasing);
  EXPECT_EQ(s->decode_errors, 0);
  EXPECT_GT(s->decoded, 0);
  EXPECT_NEAR(s->duration_s, seconds, 0.4);
}

TEST(ServiceMedia, IndividualModeWritesEachUsersFiles) {
  // 0: separate H.264 and AAC files; 5: the video goes through MPEG-TS,
  // which is removed once the MP4 is complete.
  for (const int mixed : {0, 5}) {
    SCOPED_TRACE(mixed);
    TempDir root;
    Session s;
    s.script = kTwoSpeakers;
    s.speed = "2";
    s.configure = [mixed](RecordingConfig& c) {
      c.mixedVideoAudio = static_cast<MIXED_AV_CODEC_TYPE>(mixed);
    };
    s.wait = [](IRecordingEngine&, Events& e) { EXPECT_TRUE(e.wait_for("offline 1002 ", 8000)); };
    s.run(root);
    ASSERT_FALSE(s.folder.empty());

    for (const unsigned uid : {1001u, 1002u}) {
      SCOPED_TRACE(uid);
      const std::string prefix = std::to_string(uid) + "_";
      const std::vector<std::string> videos = files_in(s.folder, prefix, ".mp4");
      const std::vector<std::string> audios = files_in(s.folder, prefix, ".aac");
      ASSERT_EQ(videos.size(), 1u);
      ASSERT_EQ(audios.size(), 1u);
      const ProbedFile video = probe_media(s.folder + videos[0]);
      ASSERT_TRUE(video.opened) << video.error;
      ASSERT_EQ(video.streams.size(), 1u);
      expect_stream(video.find("video"), "h264", 3.5);
      EXPECT_EQ(video.find("video")->width, 160);
      EXPECT_EQ(video.find("video")->height, 120);
      const ProbedFile audio = probe_media(s.folder + audios[0]);
      ASSERT_TRUE(audio.opened) << audio.error;
      expect_stream(audio.find("audio"), "aac", 3.5);
    }
    EXPECT_TRUE(files_in(s.folder, "", ".ts").empty());
  }
}

// Two users, 3 s each in real time, on dark pictures and silence, each with
// a white picture and a beep at the same sender time (1001 at 1.6 s, 1002 at
// 1.2 s of its own stay; both on a 15 fps frame boundary).
const char* kMarkedSpeakers = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":0,"leave_ms":3000,"width":160,"height":120,"fps":15,
            "pattern":"solid","color":[40,128,128],"marker_ms":1600},
           {"uid":1002,"join_ms":200,"leave_ms":3200,"width":160,"height":120,"fps":15,
            "pattern":"solid","color":[40,128,128],"marker_ms":1200}]})";

TEST(ServiceMedia, IndividualModeKeepsEachUsersAudioAndVideoInSync) {
  // The marker picture is one frame of 1/15 s: where it lands in the video
  // file can differ from the beep by up to that much. With type 0 the video
  // file follows the pictures' arrival: one AAC frame more is allowed there.
  // Both files of a user start at the audio's first sample, also when a
  // busy machine delays the first picture.
  constexpr double kFrameS = 1.0 / 15;
  constexpr double kAacFrameS = 1024.0 / 48000;
  for (const int avsync : {0, 2}) {
    SCOPED_TRACE("avSyncType " + std::to_string(avsync));
    const double kBoundS = avsync == 2 ? kFrameS : kFrameS + kAacFrameS;
    TempDir root;
    const std::string cfg = root.path() + "/cfg.json";
    std::ofstream(cfg) << "{\"Avsync_Type\":\"" << avsync << "\"}";
    Session s;
    s.script = kMarkedSpeakers;
    s.configure = [&cfg](RecordingConfig& c) { c.cfgFilePath = cfg.c_str(); };
    s.wait = [](IRecordingEngine&, Events& e) { EXPECT_TRUE(e.wait_for("offline 1002 ", 8000)); };
    s.run(root);
    ASSERT_FALSE(s.folder.empty());

    for (const unsigned uid : {1001u, 1002u}) {
      SCOPED_TRACE(uid);
      const std::string prefix = std::to_string(uid) + "_";
      const std::vector<std::string> videos = files_in(s.folder, prefix, ".mp4");
      const std::vector<std::string> audios = files_in(s.folder, prefix, ".aac");
      ASSERT_EQ(videos.size(), 1u);
      ASSERT_EQ(audios.size(), 1u);
      const std::string video_path = s.folder + videos[0];
      const std::string audio_path = s.folder + audios[0];
      const ProbedFile video = probe_media(video_path);
      ASSERT_TRUE(video.opened) << video.error;
      expect_stream(video.find("video"), "h264", 3.0);
      const ProbedFile audio = probe_media(audio_path);
      ASSERT_TRUE(audio.opened) << audio.error;
      expect_stream(audio.find("audio"), "aac", 3.0);

      // Dark pictures have a mean luma of 40, the white one 235; silence
      // against a beep of RMS 0.35.
      const double t_video = find_marker_s(video_path, "video", 140);
      const double t_audio = find_marker_s(audio_path, "audio", 0.1);
      ASSERT_GE(t_video, 0) << "no white picture in " << video_path;
      ASSERT_GE(t_audio, 0) << "no beep in " << audio_path;
      EXPECT_LE(std::fabs(t_video - t_audio), kBoundS)
          << "white picture at " << t_video << " s, beep at " << t_audio << " s";
      std::printf("avSyncType %d uid %u: picture %.4f s, beep %.4f s, offset %+.1f ms\n", avsync,
                  uid, t_video, t_audio, (t_video - t_audio) * 1000);
    }
  }
}

// Two users in solid colours, side by side on a 640 x 360 canvas.
const char* kTwoColours = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"width":320,"height":240,"fps":15,"pattern":"solid","color":[81,90,240]},
           {"uid":1002,"width":320,"height":240,"fps":15,"pattern":"solid","color":[41,240,110]}]})";

// Users 1001 and 1002 side by side, each covering half of a 640 x 360
// canvas.
void set_two_halves(IRecordingEngine& engine) {
  VideoMixingLayout::Region regions[2];
  regions[0].uid = 1001;
  regions[0].width = 0.5;
  regions[0].height = 1;
  regions[0].renderMode = 0;  // crop: the region is covered
  regions[1] = regions[0];
  regions[1].uid = 1002;
  regions[1].x = 0.5;
  VideoMixingLayout layout;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.backgroundColor = "#000000";
  layout.regionCount = 2;
  layout.regions = regions;
  EXPECT_EQ(engine.setVideoMixingLayout(layout), 0);
}

TEST(ServiceMedia, MixModeRecordsTheComposedCanvas) {
  TempDir root;
  Session s;
  s.script = kTwoColours;
  s.configure = [](RecordingConfig& c) {
    c.isMixingEnabled = true;
    c.mixResolution = "640,360,15,500";
    c.mixedVideoAudio = MIXED_AV_CODEC_V2;  // audio and video in one file
  };
  s.joined = [](IRecordingEngine& engine) {
    set_two_halves(engine);
  };
  s.wait = [](IRecordingEngine&, Events& e) {
    EXPECT_TRUE(e.wait_for("user 1002 ", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  };
  s.run(root);
  ASSERT_FALSE(s.folder.empty());

  // Only the composed stream of uid 0 is recorded.
  const std::vector<std::string> mixed = files_in(s.folder, "0_", ".mp4");
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_TRUE(files_in(s.folder, "1001_", "").empty());
  EXPECT_TRUE(files_in(s.folder, "1002_", "").empty());
  const std::string path = s.folder + mixed[0];
  const ProbedFile file = probe_media(path);
  ASSERT_TRUE(file.opened) << file.error;
  const ProbedStream* video = file.find("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec, "h264");
  EXPECT_EQ(video->width, 640);
  EXPECT_EQ(video->height, 360);
  EXPECT_TRUE(video->dts_increasing);
  EXPECT_EQ(video->decode_errors, 0);
  EXPECT_GT(video->duration_s, 2.0);
  const ProbedStream* audio = file.find("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, "aac");

  std::vector<Yuv> colours;
  ASSERT_TRUE(sample_picture(path, video->duration_s / 2, {{156, 176}, {476, 176}}, &colours));
  ASSERT_EQ(colours.size(), 2u);
  const Yuv want[2] = {{81, 90, 240}, {41, 240, 110}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(colours[i].y, want[i].y, 8);
    EXPECT_NEAR(colours[i].u, want[i].u, 8);
    EXPECT_NEAR(colours[i].v, want[i].v, 8);
  }
}

TEST(ServiceMedia, SnapshotsAtTheCaptureInterval) {
  TempDir root;
  Session s;
  s.script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"width":320,"height":240,"fps":15},
             {"uid":1002,"width":320,"height":240,"fps":15}]})";
  s.configure = [](RecordingConfig& c) {
    c.decodeVideo = VIDEO_FORMAT_JPG_FILE_TYPE;
    c.captureInterval = 2;
  };
  s.wait = [](IRecordingEngine&, Events& e) {
    EXPECT_TRUE(e.wait_for("user 1002 ", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  };
  s.run(root);
  ASSERT_FALSE(s.folder.empty());
  for (const unsigned uid : {1001u, 1002u}) {
    SCOPED_TRACE(uid);
    const std::vector<std::string> jpegs = files_in(s.folder, std::to_string(uid) + "_", ".jpg");
    // One picture at the start and one every 2 s of the 4.5 s.
    EXPECT_GE(jpegs.size(), 2u);
    EXPECT_LE(jpegs.size(), 4u);
    for (const std::string& name : jpegs) {
      const ProbedFile jpeg = probe_media(s.folder + name);
      ASSERT_TRUE(jpeg.opened) << jpeg.error;
      const ProbedStream* picture = jpeg.find("video");
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(picture->codec, "mjpeg");
      EXPECT_EQ(picture->width, 320);
      EXPECT_EQ(picture->height, 240);
      EXPECT_EQ(picture->decoded, 1);
    }
    // Video frames go to the snapshots only.
    EXPECT_TRUE(files_in(s.folder, std::to_string(uid) + "_", ".mp4").empty());
  }
}

TEST(ServiceMedia, RawPcmReachesTheCustomerOnlyForSubscribedUsers) {
  TempDir root;
  Session s;
  s.script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"video":false},{"uid":1002,"video":false},{"uid":1003,"video":false}]})";
  s.configure = [](RecordingConfig& c) {
    c.decodeAudio = AUDIO_FORMAT_PCM_FRAME_TYPE;
    c.autoSubscribe = false;
    c.subscribeAudioUids = "1001,1003";
    c.isAudioOnly = true;
  };
  s.wait = [](IRecordingEngine&, Events& e) {
    EXPECT_TRUE(e.wait_for("user 1003 ", 5000));
    // 100 frames of 10 ms from each subscribed user.
    EXPECT_TRUE(e.wait_until(
        [&e] {
          const auto& f = e.audio_frames_locked();
          return f.count(1001) && f.at(1001) >= 100 && f.count(1003) && f.at(1003) >= 100;
        },
        8000));
  };
  s.run(root);
  const std::map<unsigned int, int> frames = s.events.audio_frames();
  std::set<unsigned int> uids;
  for (const auto& f : frames) uids.insert(f.first);
  EXPECT_EQ(uids, (std::set<unsigned int>{1001, 1003}));
}

TEST(ServiceMedia, ManualTriggerRecordsBetweenStartAndStop) {
  TempDir root;
  Session s;
  s.script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"width":160,"height":120,"fps":15}]})";
  s.configure = [](RecordingConfig& c) { c.triggerMode = MANUALLY_MODE; };
  s.wait = [](IRecordingEngine& engine, Events& e) {
    ASSERT_TRUE(e.wait_for("user 1001 ", 5000));
    const std::string folder = engine.getProperties()->storageDir;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(files_in(folder, "1001_", ".mp4").empty());  // not started: nothing
    EXPECT_EQ(engine.startService(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(engine.stopService(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Still in the channel, and the user's files are complete.
    const std::vector<std::string> videos = files_in(folder, "1001_", ".mp4");
    const std::vector<std::string> audios = files_in(folder, "1001_", ".aac");
    ASSERT_EQ(videos.size(), 1u);
    ASSERT_EQ(audios.size(), 1u);
    const ProbedFile video = probe_media(folder + videos[0]);
    ASSERT_TRUE(video.opened) << video.error;
    ASSERT_NE(video.find("video"), nullptr);
    EXPECT_NEAR(video.find("video")->duration_s, 2.0, 0.5);
    const ProbedFile audio = probe_media(folder + audios[0]);
    ASSERT_NE(audio.find("audio"), nullptr) << audio.error;
    EXPECT_NEAR(audio.find("audio")->duration_s, 2.0, 0.5);
    for (const std::string& event : e.events()) EXPECT_NE(event.compare(0, 6, "leave "), 0);
  };
  s.run(root);
}

// A user with an account, recorded in 10 s chunks for 32 s: each split
// rolls the audio file over while the video file is still being written.
TEST(ServiceMedia, ChunkedFilesOfAnAccountUserAreCompleteAndCarryTheAccount) {
  TempDir root;
  const std::string cfg = root.path() + "/cfg.json";
  std::ofstream(cfg) << "{\"Chunk_Time_Span\":\"10\"}";
  Session s;
  s.script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"account":"alice","width":160,"height":120,"fps":15}]})";
  s.configure = [&cfg](RecordingConfig& c) {
    c.cfgFilePath = cfg.c_str();
    c.channelProfile = CHANNEL_PROFILE_LIVE_BROADCASTING;
    c.mixedVideoAudio = MIXED_AV_DEFAULT;
  };
  s.wait = [](IRecordingEngine&, Events& e) {
    ASSERT_TRUE(e.wait_for("user 1001 ", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(32000));
  };
  s.run(root);
  ASSERT_FALSE(s.folder.empty());

  EXPECT_TRUE(files_in(s.folder, "1001_", "").empty());
  const std::vector<std::string> videos = files_in(s.folder, "alice_", ".mp4");
  EXPECT_GE(videos.size(), 3u);
  for (const std::string& name : videos) {
    SCOPED_TRACE(name);
    const ProbedFile video = probe_media(s.folder + name);
    ASSERT_TRUE(video.opened) << video.error;
    ASSERT_NE(video.find("video"), nullptr);
    EXPECT_GT(video.find("video")->packets, 0);
  }
  EXPECT_GE(files_in(s.folder, "alice_", ".aac").size(), 3u);
  EXPECT_FALSE(files_in(s.folder, "uid_alice_", ".txt").empty());
  EXPECT_TRUE(files_in(s.folder, "", ".ts").empty());
  EXPECT_TRUE(files_in(s.folder, "", ".tmp").empty());
}

// Mix mode, audio and video in one file, users muted for the first 15 s:
// the composed file must still carry their tones once they unmute.
TEST(ServiceMedia, MixModeKeepsAudioThatStartsLate) {
  TempDir root;
  Session s;
  s.script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"width":160,"height":120,"fps":15},
             {"uid":1002,"width":160,"height":120,"fps":15}],
    "events":[{"at_ms":0,"type":"mute_audio","uid":1001,"flag":true},
              {"at_ms":0,"type":"mute_audio","uid":1002,"flag":true},
              {"at_ms":15000,"type":"mute_audio","uid":1001,"flag":false},
              {"at_ms":15000,"type":"mute_audio","uid":1002,"flag":false}]})";
  s.configure = [](RecordingConfig& c) {
    c.isMixingEnabled = true;
    c.mixResolution = "640,360,15,500";
    c.mixedVideoAudio = static_cast<MIXED_AV_CODEC_TYPE>(1);
  };
  s.wait = [](IRecordingEngine&, Events& e) {
    ASSERT_TRUE(e.wait_for("user 1002 ", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(19000));
  };
  s.run(root);
  ASSERT_FALSE(s.folder.empty());

  const std::vector<std::string> mixed = files_in(s.folder, "0_", ".mp4");
  ASSERT_FALSE(mixed.empty());
  double tone_s = -1;
  for (const std::string& name : mixed) {
    const ProbedFile file = probe_media(s.folder + name);
    ASSERT_TRUE(file.opened) << name << ": " << file.error;
    if (file.find("audio") == nullptr) continue;
    const double t = find_marker_s(s.folder + name, "audio", 0.1);
    if (t >= 0) tone_s = t;
  }
  EXPECT_GE(tone_s, 0) << "no file carries the users' tones";
}

// The marks drawn in a box of a picture: each 8-connected run of bright
// pixels (the text is drawn white over a dark ground), by its height.
std::vector<int> mark_heights(const uint8_t* luma, int stride, int x0, int y0, int w, int h) {
  std::vector<int> seen(static_cast<size_t>(w) * h, 0);
  auto bright = [&](int x, int y) { return luma[static_cast<size_t>(y0 + y) * stride + x0 + x] > 160; };
  std::vector<int> heights;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (seen[static_cast<size_t>(y) * w + x] || !bright(x, y)) continue;
      int top = y, bottom = y;
      std::vector<std::pair<int, int>> stack{{x, y}};
      seen[static_cast<size_t>(y) * w + x] = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        top = std::min(top, py);
        bottom = std::max(bottom, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            int& mark = seen[static_cast<size_t>(ny) * w + nx];
            if (mark || !bright(nx, ny)) continue;
            mark = 1;
            stack.push_back({nx, ny});
          }
      }
      heights.push_back(bottom - top + 1);
    }
  return heights;
}

TEST(ServiceMedia, TimeStampAndTextWatermarksDrawTheirGlyphsWithTheBuiltInFont) {
  TempDir root;
  Session s;
  s.script = kTwoColours;  // two dark grounds: the text is drawn white
  s.configure = [](RecordingConfig& c) {
    c.isMixingEnabled = true;
    c.mixResolution = "640,360,15,500";
    c.mixedVideoAudio = MIXED_AV_CODEC_V2;
  };
  // No font file anywhere: both watermarks draw with the built-in font.
  struct Box {
    int x, y, w, h;
  };
  const Box stamp_box{16, 16, 440, 60};
  const Box text_box{16, 260, 440, 60};
  s.joined = [&](IRecordingEngine& engine) {
    set_two_halves(engine);
    WatermarkConfig marks[2];
    marks[0].type = WATERMARK_TYPE_TIMESTAMP;
    marks[0].config.timestamp = TimestampWatermarkConfig();
    marks[0].config.timestamp.font_size = 12;
    marks[0].config.timestamp.offset_x = stamp_box.x;
    marks[0].config.timestamp.offset_y = stamp_box.y;
    marks[0].config.timestamp.wm_width = stamp_box.w;
    marks[0].config.timestamp.wm_height = stamp_box.h;
    marks[1].type = WATERMARK_TYPE_LITERA;
    marks[1].config.litera.wm_litera = "Tavro rec \xe5\xbd\x95\xe5\x88\xb6";
    marks[1].config.litera.font_size = 12;
    marks[1].config.litera.offset_x = text_box.x;
    marks[1].config.litera.offset_y = text_box.y;
    marks[1].config.litera.wm_width = text_box.w;
    marks[1].config.litera.wm_height = text_box.h;
    EXPECT_EQ(engine.updateWatermarkConfigs(2, marks), 0);
  };
  s.wait = [](IRecordingEngine&, Events& e) {
    EXPECT_TRUE(e.wait_for("user 1002 ", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  };
  s.run(root);
  ASSERT_FALSE(s.folder.empty());
  const std::vector<std::string> mixed = files_in(s.folder, "0_", ".mp4");
  ASSERT_EQ(mixed.size(), 1u);

  // The last picture carries both watermarks. Missing glyphs would be boxes
  // all of one height; real ones are many marks, the signs and small letters
  // far lower than the digits and capitals.
  std::vector<int> stamp, text;
  ASSERT_TRUE(for_each_picture(s.folder + mixed[0],
                               [&](const uint8_t* luma, int stride, int, int, double) {
                                 stamp = mark_heights(luma, stride, stamp_box.x, stamp_box.y,
                                                      stamp_box.w, stamp_box.h);
                                 text = mark_heights(luma, stride, text_box.x, text_box.y,
                                                     text_box.w, text_box.h);
                               }));
  // "YYYY-MM-DD HH:MM:SS": 14 digits, 2 hyphens, 2 colons of two dots each.
  for (const auto& c : {std::make_pair("time stamp", &stamp), std::make_pair("text", &text)}) {
    SCOPED_TRACE(c.first);
    const std::vector<int>& h = *c.second;
    ASSERT_GE(h.size(), c.second == &stamp ? 18u : 8u);
    const int tallest = *std::max_element(h.begin(), h.end());
    const int lowest = *std::min_element(h.begin(), h.end());
    EXPECT_GE(tallest, 14);  // a 24-pixel em: digits and capitals near 17 pixels
    EXPECT_LT(lowest * 10, tallest * 8) << "every mark is " << lowest << "-" << tallest << " high";
  }
}

}  // namespace
}  // namespace service_test
