// Whole sessions: the real recording library starts the real Quintrel,
// which joins a channel of the scripted engine. Also the README's recording
// command, tools/record_channel.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"
#include "media_probe.h"
#include "sdk_session.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::IRecordingEngineEventHandler;

const char* kAppId = kSdkAppId;
const char* kTwoUsers = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":100,"width":160,"height":120},
           {"uid":1002,"join_ms":200,"leave_ms":600,"video":false}]})";

TEST(ServiceWithTheLibrary, ASessionFromJoinToLeave) {
  TempDir root;
  ScopedEnv script("TAVRO_SCRIPTED_ENGINE_SCRIPT", kTwoUsers);
  Events events;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &events);
  ASSERT_NE(engine, nullptr);
  SessionConfig session(root);
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, session.config), 0);

  EXPECT_TRUE(events.wait_for("join room1 ", 5000));
  EXPECT_TRUE(events.wait_for("user 1001 ", 5000));
  EXPECT_TRUE(events.wait_for("offline 1002 0", 5000));
  const std::string folder = engine->getProperties()->storageDir;
  ASSERT_EQ(folder.compare(0, root.path().size(), root.path()), 0) << folder;
  for (const std::string& e : events.events()) {
    if (e.compare(0, 9, "user 1001") == 0) {
      EXPECT_EQ(e, "user 1001 " + folder);
    }
  }

  EXPECT_EQ(engine->leaveChannel(), 0);
  // The service writes the done marker as the last thing before it exits 0.
  EXPECT_TRUE(wait_for_file(folder + "recording2-done.txt", 5000));
  engine->release();

  std::ifstream metadata(folder + "metadata.txt");
  std::stringstream text;
  text << metadata.rdbuf();
  EXPECT_EQ(text.str(), "<version>2.0</version>\n<tag></tag>\n<channel name>room1</channel name>\n");
  for (const std::string& e : events.events()) EXPECT_NE(e.compare(0, 6, "error "), 0) << e;
}

TEST(ServiceWithTheLibrary, RecordChannelPrintsTheSessionAndItsFolder) {
  TempDir root;
  root.write("script.json", kTwoUsers);
  std::string out;
  const std::string command = "TAVRO_SCRIPTED_ENGINE_SCRIPT='" + root.file("script.json") +
                              "' timeout 20 '" RECORD_CHANNEL_PATH "' --applite_dir '" + quintrel_dir() + "' --appid " + kAppId +
                              " --channel room1 --dir '" + root.path() + "rec' --duration 4";  // room for a slow start
  ASSERT_EQ(run_command(command, &out), 0) << out;
  EXPECT_NE(out.find("onJoinChannelSuccess channel=room1"), std::string::npos) << out;
  EXPECT_NE(out.find("onUserJoined uid=1001"), std::string::npos) << out;
  EXPECT_NE(out.find("onUserOffline uid=1002 reason=0"), std::string::npos) << out;
  const std::string marker = "recording folder: ";
  const size_t at = out.rfind(marker);
  ASSERT_NE(at, std::string::npos) << out;
  std::string folder = out.substr(at + marker.size());
  folder = folder.substr(0, folder.find('\n'));
  EXPECT_EQ(folder.compare(0, root.path().size() + 3, root.path() + "rec"), 0) << folder;
  struct stat st;
  EXPECT_EQ(::stat((folder + "metadata.txt").c_str(), &st), 0) << folder;
  EXPECT_EQ(::stat((folder + "recording2-done.txt").c_str(), &st), 0) << folder;
  // Real media of the user who stayed.
  const std::vector<std::string> videos = files_in(folder, "1001_", ".mp4");
  const std::vector<std::string> audios = files_in(folder, "1001_", ".aac");
  ASSERT_EQ(videos.size(), 1u) << folder;
  ASSERT_EQ(audios.size(), 1u) << folder;
  const ProbedFile video = probe_media(folder + videos[0]);
  ASSERT_NE(video.find("video"), nullptr) << video.error;
  EXPECT_EQ(video.find("video")->codec, "h264");
  EXPECT_GT(video.find("video")->decoded, 0);
  const ProbedFile audio = probe_media(folder + audios[0]);
  ASSERT_NE(audio.find("audio"), nullptr) << audio.error;
  EXPECT_EQ(audio.find("audio")->codec, "aac");
}

TEST(ServiceWithTheLibrary, RecordChannelInMixModeLaysTheUsersOutSideBySide) {
  TempDir root;
  root.write("script.json", R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"width":320,"height":240,"fps":15,"pattern":"solid","color":[81,90,240]},
             {"uid":1002,"width":320,"height":240,"fps":15,"pattern":"solid","color":[41,240,110]}]})");
  std::string out;
  const std::string command = "TAVRO_SCRIPTED_ENGINE_SCRIPT='" + root.file("script.json") +
                              "' timeout 30 '" RECORD_CHANNEL_PATH "' --applite_dir '" + quintrel_dir() + "' --appid " + kAppId +
                              " --channel room1 --dir '" + root.path() +
                              "rec' --mode mix --mixed_av 2 --mix_resolution 640,360,15,500"
                              " --duration 4";
  ASSERT_EQ(run_command(command, &out), 0) << out;
  EXPECT_NE(out.find("setVideoMixingLayout users=2 result=0"), std::string::npos) << out;
  const std::string marker = "recording folder: ";
  const size_t at = out.rfind(marker);
  ASSERT_NE(at, std::string::npos) << out;
  std::string folder = out.substr(at + marker.size());
  folder = folder.substr(0, folder.find('\n'));
  const std::vector<std::string> mixed = files_in(folder, "0_", ".mp4");
  ASSERT_EQ(mixed.size(), 1u) << folder;
  const std::string path = folder + mixed[0];
  const ProbedFile file = probe_media(path);
  const ProbedStream* video = file.find("video");
  ASSERT_NE(video, nullptr) << file.error;
  // Once both have joined the picture shows them, left and right.
  std::vector<Yuv> colours;
  ASSERT_TRUE(sample_picture(path, video->duration_s * 0.6, {{160, 180}, {480, 180}}, &colours));
  ASSERT_EQ(colours.size(), 2u);
  const Yuv want[2] = {{81, 90, 240}, {41, 240, 110}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(colours[i].y, want[i].y, 8);
    EXPECT_NEAR(colours[i].u, want[i].u, 8);
    EXPECT_NEAR(colours[i].v, want[i].v, 8) << out;
  }
}

TEST(ServiceWithTheLibrary, RecordChannelRefusesAMissingAppId) {
  std::string out;
  EXPECT_EQ(run_command("'" RECORD_CHANNEL_PATH "' --channel room1 2>/dev/null", &out), 2);
}

}  // namespace
}  // namespace service_test
