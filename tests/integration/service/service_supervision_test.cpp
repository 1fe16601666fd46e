// Supervision of the real Quintrel by the real library: services killed,
// stopped and starved as a demanding customer would, over real pipes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"
#include "rec_engine/brammock.h"
#include "media_probe.h"
#include "sdk_session.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;

using Clock = std::chrono::steady_clock;

// The running Quintrel children of this process.
std::vector<int> service_pids() {
  std::vector<int> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(Quintrel)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != 'Z') out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

int one_service_pid(int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    const std::vector<int> pids = service_pids();
    if (pids.size() == 1) return pids[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int count_prefix(const std::vector<std::string>& events, const std::string& prefix) {
  int n = 0;
  for (const std::string& e : events) n += e.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// Polls until pred() holds; false when timeout_ms pass first.
bool eventually(const std::function<bool()>& pred, int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

bool wait_count(Events& events, const std::string& prefix, int n, int timeout_ms) {
  return eventually([&] { return count_prefix(events.events(), prefix) >= n; }, timeout_ms);
}

std::set<std::string> media_files(const std::string& folder) {
  std::set<std::string> out;
  for (const char* ext : {".mp4", ".aac"}) {
    for (const std::string& f : files_in(folder, "1001_", ext)) out.insert(f);
  }
  return out;
}

const char* kOneUser = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"width":160,"height":120,"fps":15}]})";

// A session of the real library and service; the test drives it.
struct Live {
  explicit Live(const std::string& script, const std::string& cfg_json = "")
      : script_env("TAVRO_SCRIPTED_ENGINE_SCRIPT", script), session(root) {
    engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
    if (!cfg_json.empty()) {
      root.write("cfg.json", cfg_json);
      cfg_path = root.file("cfg.json");
      session.config.cfgFilePath = cfg_path.c_str();
    }
  }
  std::string folder() const {
    const char* dir = engine->getProperties()->storageDir;
    return dir != nullptr ? dir : "";
  }
  void end() {
    engine->leaveChannel();
    engine->release();
    engine = nullptr;
  }
  ~Live() {
    if (engine != nullptr) end();
  }

  TempDir root;
  ScopedEnv script_env;
  SessionConfig session;
  std::string cfg_path;
  Events events;
  IRecordingEngine* engine = nullptr;
};

TEST(ServiceSupervision, StartServiceRightAfterJoinRecordsInManualMode) {
  Live live(kOneUser);
  live.session.config.triggerMode = MANUALLY_MODE;
  ASSERT_EQ(live.engine->joinChannel(nullptr, "room1", 0, live.session.config), 0);
  EXPECT_EQ(live.engine->startService(), 0);
  ASSERT_TRUE(live.events.wait_for("user 1001 ", 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const std::string folder = live.folder();
  live.end();
  const std::vector<std::string> videos = files_in(folder, "1001_", ".mp4");
  ASSERT_EQ(videos.size(), 1u) << folder;
  const ProbedFile video = probe_media(folder + videos[0]);
  ASSERT_NE(video.find("video"), nullptr) << video.error;
  EXPECT_GT(video.find("video")->duration_s, 1.0);
}

TEST(ServiceSupervision, AKillBeforeTheFirstJoinSuccessIsRestarted) {
  Live live(R"({"join_delay_ms":1500,"stats_interval_ms":500})");
  ASSERT_EQ(live.engine->joinChannel(nullptr, "room1", 0, live.session.config), 0);
  const int pid = one_service_pid(10000);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(live.events.wait_for("join room1 ", 20000));
  const std::vector<std::string> events = live.events.events();
  ASSERT_GE(events.size(), 2u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "warning 108");
  EXPECT_EQ(count_prefix(events, "error "), 0);
}

// Four kills, each after the run's join success: three restarts, then the
// error, once.
TEST(ServiceSupervision, TheFourthKillReportsTheErrorOnce) {
  Live live(kOneUser);
  ASSERT_EQ(live.engine->joinChannel(nullptr, "room1", 0, live.session.config), 0);
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(wait_count(live.events, "join room1 ", run, 20000));
    const int pid = one_service_pid(10000);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  }
  ASSERT_TRUE(live.events.wait_for("error 3 ", 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const std::vector<std::string> events = live.events.events();
  EXPECT_EQ(count_prefix(events, "warning 108"), 3) << ::testing::PrintToString(events);
  EXPECT_EQ(count_prefix(events, "error "), 1);
  EXPECT_EQ(count_prefix(events, "error 3 "), 1);
  EXPECT_TRUE(service_pids().empty());
}

// After a restart in manual mode the customer's stop holds: nothing new is
// recorded until startService().
TEST(ServiceSupervision, AStopBeforeAKillHoldsUntilTheNextStart) {
  Live live(kOneUser);
  live.session.config.triggerMode = MANUALLY_MODE;
  ASSERT_EQ(live.engine->joinChannel(nullptr, "room1", 0, live.session.config), 0);
  ASSERT_TRUE(live.events.wait_for("user 1001 ", 15000));
  ASSERT_EQ(live.engine->startService(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(live.engine->stopService(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string folder = live.folder();
  const std::set<std::string> before = media_files(folder);
  ASSERT_FALSE(before.empty());

  const int pid = one_service_pid(10000);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_count(live.events, "join room1 ", 2, 20000));
  ASSERT_TRUE(wait_count(live.events, "user 1001 ", 2, 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::set<std::string> after = media_files(folder);
  for (const std::string& f : before) after.erase(f);
  EXPECT_TRUE(after.empty()) << *after.begin();

  EXPECT_EQ(live.engine->startService(), 0);
  EXPECT_TRUE(eventually(
      [&] {
        std::set<std::string> now = media_files(folder);
        for (const std::string& f : before) now.erase(f);
        return !now.empty();
      },
      15000));
}

TEST(ServiceSupervision, AStoppedServiceIsKilledWithinTheSetWaitAtRelease) {
  Live live(kOneUser, R"({"Service_Wait_Ms": 2000})");
  ASSERT_EQ(live.engine->joinChannel(nullptr, "room1", 0, live.session.config), 0);
  ASSERT_TRUE(live.events.wait_for("user 1001 ", 15000));
  const int pid = one_service_pid(10000);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const auto begin = Clock::now();
  live.end();
  const auto took = Clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(2000 + 3000));
  EXPECT_EQ(live.events.events().back(),
            "error 3 " + std::to_string(STAT_ERR_SERVICE_NOT_RESPONDING));
  EXPECT_TRUE(service_pids().empty());
}

// Raw YUV frames of 960x540 (0.8 MB each, 116 MB in 10 s) while the
// customer's callback blocks for 10 s: the service keeps a bounded queue
// and drops the oldest frames, and events after the block still arrive.
class BlockingHandler : public Events {
 public:
  void videoFrameReceived(unsigned int, const VideoFrame*) override {
    if (!blocked_.exchange(true)) std::this_thread::sleep_for(std::chrono::seconds(10));
    frames_.fetch_add(1);
  }
  int frames() const { return frames_.load(); }

 private:
  std::atomic<bool> blocked_{false};
  std::atomic<int> frames_{0};
};

TEST(ServiceSupervision, ABlockingCallbackInRawYuvModeKeepsTheServiceSmall) {
  TempDir root;
  // Freed frames go back to the system at once (no sanitizer quarantine),
  // so what is measured is what the service holds.
  ScopedEnv asan("ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0");
  ScopedEnv script("TAVRO_SCRIPTED_ENGINE_SCRIPT", R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"width":960,"height":540,"fps":15,"audio":false},
             {"uid":1002,"join_ms":11000,"video":false}]})");
  BlockingHandler events;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
  SessionConfig session(root);
  session.config.decodeVideo = VIDEO_FORMAT_YUV_FRAME_TYPE;
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, session.config), 0);
  const int pid = one_service_pid(10000);
  ASSERT_GT(pid, 0);
  long peak = 0;
  const auto until = Clock::now() + std::chrono::seconds(12);
  while (Clock::now() < until) {
    peak = std::max(peak, rss_kib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(peak, 200 * 1024) << "peak RSS " << peak << " KiB";
  EXPECT_TRUE(events.wait_for("user 1002 ", 30000)) << ::testing::PrintToString(events.events());
  EXPECT_GT(events.frames(), 1);
  std::printf("peak RSS of the service: %ld KiB\n", peak);
  engine->leaveChannel();
  engine->release();
  for (const std::string& e : events.events()) EXPECT_NE(e.compare(0, 6, "error "), 0) << e;
}

// Set by the join hook once a join has begun.
std::mutex g_join_lock;
std::condition_variable g_join_changed;
bool g_join_begun = false;

void note_join_begun() {
  std::lock_guard<std::mutex> guard(g_join_lock);
  g_join_begun = true;
  g_join_changed.notify_all();
}

// release() on one thread while joinChannel() runs on another, at points
// from the join's start to after its end: no crash, no leak (ASan), and
// every service the joins started is gone.
TEST(ServiceSupervision, ReleaseRacingAJoinOnAnotherThreadIsSafe) {
  TempDir root;
  ScopedEnv script("TAVRO_SCRIPTED_ENGINE_SCRIPT", kOneUser);
  SessionConfig session(root);
  tavro::recording::Brammock::setJoinHookForTesting(&note_join_begun);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<std::mutex> guard(g_join_lock);
      g_join_begun = false;
    }
    Events events;
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
    ASSERT_NE(engine, nullptr);
    int joined = 99;
    std::thread join([&] { joined = engine->joinChannel(nullptr, "room1", 0, session.config); });
    {
      std::unique_lock<std::mutex> guard(g_join_lock);
      ASSERT_TRUE(g_join_changed.wait_for(guard, std::chrono::seconds(15),
                                          [] { return g_join_begun; }));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(round * round * 250));
    EXPECT_EQ(engine->release(), 0);
    join.join();
    EXPECT_TRUE(joined == 0 || joined == -1) << joined;
    EXPECT_TRUE(service_pids().empty());
  }
  tavro::recording::Brammock::setJoinHookForTesting(nullptr);
}

}  // namespace
}  // namespace service_test
