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
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::IRecordingEngineEventHandler;
using tavro::recording::RecordingConfig;

const char* kAppId = "0123456789abcdef0123456789abcdef";
const char* kTwoUsers = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":100,"width":160,"height":120},
           {"uid":1002,"join_ms":200,"leave_ms":600,"video":false}]})";

std::string quintrel_dir() {
  const std::string path = quintrel_path();
  return path.substr(0, path.rfind('/'));
}

// Sets a variable for the service this test starts; the library hands its
// own environment on to the child.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class Events : public IRecordingEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char* channelId, uid_t uid) override {
    add("join " + std::string(channelId ? channelId : "") + " " + std::to_string(uid));
  }
  void onUserJoined(uid_t uid, UserJoinInfos& infos) override {
    add("user " + std::to_string(uid) + " " + (infos.storageDir ? infos.storageDir : ""));
  }
  void onUserOffline(uid_t uid, USER_OFFLINE_REASON_TYPE reason) override {
    add("offline " + std::to_string(uid) + " " + std::to_string(static_cast<int>(reason)));
  }
  void onError(int error, STAT_CODE_TYPE stat) override {
    add("error " + std::to_string(error) + " " + std::to_string(static_cast<int>(stat)));
  }
  void onLeaveChannel(LEAVE_PATH_CODE code) override { add("leave " + std::to_string(code)); }

  bool wait_for(const std::string& prefix, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const std::string& e : events_) {
        if (e.compare(0, prefix.size(), prefix) == 0) return true;
      }
      return false;
    });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

bool wait_for_file(const std::string& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ServiceWithTheLibrary, ASessionFromJoinToLeave) {
  TempDir root;
  ScopedEnv script("TAVRO_SCRIPTED_ENGINE_SCRIPT", kTwoUsers);
  Events events;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kAppId, &events);
  ASSERT_NE(engine, nullptr);
  RecordingConfig config;
  const std::string applite = quintrel_dir();
  config.appliteDir = applite.c_str();
  config.recordFileRootDir = root.path().c_str();
  config.idleLimitSec = 30;
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, config), 0);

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

// Runs a command line and collects its standard output.
int run_command(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceWithTheLibrary, RecordChannelPrintsTheSessionAndItsFolder) {
  TempDir root;
  root.write("script.json", kTwoUsers);
  std::string out;
  const std::string command = "TAVRO_SCRIPTED_ENGINE_SCRIPT='" + root.file("script.json") +
                              "' timeout 20 '" RECORD_CHANNEL_PATH "' --appid " + kAppId +
                              " --channel room1 --dir '" + root.path() + "rec' --duration 2";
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
}

TEST(ServiceWithTheLibrary, RecordChannelRefusesAMissingAppId) {
  std::string out;
  EXPECT_EQ(run_command("'" RECORD_CHANNEL_PATH "' --channel room1 2>/dev/null", &out), 2);
}

}  // namespace
}  // namespace service_test
