// What a killed service leaves: the real recording library starts the real
// Quintrel against the scripted engine, the test kills the service with
// SIGKILL mid-session, the library restarts it, and every file of every
// killed run is read back with libavformat. Also: a recording folder that
// cannot be written refuses the join.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"
#include "info_file_checks.h"
#include "media_probe.h"
#include "sdk_session.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::RecordingConfig;
using Clock = std::chrono::steady_clock;

// Two users in the channel for the whole session, H.264 video and tones.
const char* kTwoStayingSpeakers = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":0,"width":160,"height":120,"fps":15},
           {"uid":1002,"join_ms":0,"width":160,"height":120,"fps":15}]})";

// The same with VP8 video (WebM files).
const char* kTwoStayingVp8Speakers = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":0,"width":160,"height":120,"fps":15,"codec":"vp8","gop":15},
           {"uid":1002,"join_ms":0,"width":160,"height":120,"fps":15,"codec":"vp8","gop":15}]})";

// The same, and 1002's audio codec is one with no decoder here: every run
// notes it in an information file of its own writer.
const char* kTwoSpeakersOneUndecodable = R"({"join_delay_ms":20,"stats_interval_ms":500,
  "users":[{"uid":1001,"join_ms":0,"width":160,"height":120,"fps":15},
           {"uid":1002,"join_ms":0,"width":160,"height":120,"fps":15}],
  "events":[{"at_ms":300,"type":"remote_audio_state","uid":1002,"state":4,"reason":8}]})";

// The service the library started: a child of this process.
pid_t service_pid() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (comm == "Quintrel" && ppid == ::getpid() && state != 'Z') found = pid;
  }
  ::closedir(proc);
  return found;
}

pid_t wait_for_service(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const pid_t pid = service_pid();
    if (pid > 0 || Clock::now() > deadline) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int count_of(const std::vector<std::string>& events, const std::string& prefix) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.compare(0, prefix.size(), prefix) == 0;
  }));
}

// The recorded media files (not temporary TS, not hidden) in the folder.
std::set<std::string> media_files(const std::string& folder) {
  std::set<std::string> out;
  for (const char* suffix : {".mp4", ".aac", ".webm"}) {
    for (const std::string& name : files_in(folder, "", suffix)) out.insert(name);
  }
  return out;
}

struct CrashPlan {
  std::string speed = "1";
  double speed_factor = 1;
  std::function<void(RecordingConfig&)> configure;
  int kills = 1;
  // Killed at a third of the session, as at 10 s of 30 s: each run records
  // run_ms before its kill, the restarted run twice that less its start.
  int run_ms = 4000;
  int last_run_ms = 7000;
  std::vector<std::string> expected_prefixes;  // files each run must leave
  bool temporary_ts = false;  // TS twins of every run are gone at the end
  const char* script = kTwoStayingSpeakers;
  // The service stops answering (SIGSTOP) instead of dying: the library
  // kills it after its wait.
  bool hang = false;
  // A line every run writes into an information file.
  std::string note;
};

// One session through the library with `kills` runs killed by SIGKILL;
// every file of every killed run must play and cover the run's time less
// 1.5 s.
void run_crash_session(const CrashPlan& plan) {
  TempDir root;
  Events events;
  ScopedEnv script_env("TAVRO_SCRIPTED_ENGINE_SCRIPT", plan.script);
  ScopedEnv speed_env("TAVRO_SCRIPTED_ENGINE_SPEED", plan.speed);
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
  ASSERT_NE(engine, nullptr);
  SessionConfig session(root);
  if (plan.configure) plan.configure(session.config);
  const std::string cfg = root.file("cfg.json");
  if (plan.hang) {
    std::ofstream(cfg) << R"({"Service_Wait_Ms": 1500})";
    session.config.cfgFilePath = cfg.c_str();
  }
  ASSERT_EQ(engine->joinChannel(nullptr, "room1", 0, session.config), 0);
  const std::string folder = engine->getProperties()->storageDir;

  struct KilledRun {
    std::set<std::string> files;
    double seconds;  // media time from the join to the kill
  };
  std::vector<KilledRun> killed;
  std::set<std::string> before;
  for (int run = 0; run < plan.kills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(events.wait_for_count("join room1 ", run + 1, 10000));
    const Clock::time_point joined = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.run_ms));
    const pid_t pid = service_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, plan.hang ? SIGSTOP : SIGKILL), 0);
    const double wall_s =
        std::chrono::duration<double>(Clock::now() - joined).count();
    // What the dead run left; the next run has not started writing yet.
    std::set<std::string> now = media_files(folder);
    KilledRun k;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::inserter(k.files, k.files.begin()));
    k.seconds = wall_s * plan.speed_factor;
    killed.push_back(k);
    before = now;
    if (plan.hang) {
      // Killed by the library once its wait is over.
      EXPECT_TRUE(events.wait_for("warning 109", 10000));
    }
    if (run + 1 < plan.kills || plan.kills <= 3) {
      ASSERT_GT(wait_for_service(5000), 0);
    }
  }
  if (plan.kills <= 3) {
    // The last restart records and is left normally.
    EXPECT_TRUE(events.wait_for_count("join room1 ", plan.kills + 1, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.last_run_ms));
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(wait_for_file(folder + "recording2-done.txt", 20000)) << folder;
  } else {
    // Past the restart limit the library gives up and says so.
    EXPECT_TRUE(events.wait_for("error ", 10000));
    engine->leaveChannel();
  }
  engine->release();
  if (plan.temporary_ts) {
    // Also those of the killed runs, which the last run did not write.
    EXPECT_TRUE(files_in(folder, "", ".ts").empty());
    EXPECT_TRUE(files_in(folder, ".session_", "").empty());
  }
  const std::vector<std::string> seen = events.events();
  EXPECT_EQ(count_of(seen, "error "), plan.kills > 3 ? 1 : 0);

  // Each run's information files say what its files hold.
  const std::set<std::string> named = check_info_files(folder);
  if (!plan.note.empty()) {
    int notes = 0;
    for (const std::string& info : files_in(folder, "uid_", ".txt")) {
      std::ifstream in(folder + info);
      for (std::string line; std::getline(in, line);) {
        if (line.find(plan.note) != std::string::npos) ++notes;
      }
    }
    EXPECT_EQ(notes, plan.kills + 1) << "runs noting \"" << plan.note << "\"";
  }
  for (size_t run = 0; run < killed.size(); ++run) {
    SCOPED_TRACE("killed run " + std::to_string(run));
    for (const std::string& name : killed[run].files) {
      EXPECT_EQ(named.count(name), 1u) << name << " in no information file";
    }
    const KilledRun& k = killed[run];
    for (const std::string& prefix : plan.expected_prefixes) {
      EXPECT_TRUE(std::any_of(k.files.begin(), k.files.end(), [&](const std::string& f) {
        return f.compare(0, prefix.size(), prefix) == 0;
      })) << "no file starting " << prefix;
    }
    for (const std::string& name : k.files) {
      SCOPED_TRACE(name);
      const ProbedFile file = probe_media(folder + name);
      ASSERT_TRUE(file.opened) << file.error;
      ASSERT_FALSE(file.streams.empty());
      // The length a player shows: the container's own duration (ADTS AAC
      // has no header to hold one).
      const bool adts = name.size() > 4 && name.compare(name.size() - 4, 4, ".aac") == 0;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".webm") == 0) {
        // Its cues: a player seeks in it without reading it through.
        const ProbedStream* video = file.find("video");
        ASSERT_NE(video, nullptr);
        EXPECT_GE(seek_index_entries(folder + name), video->key_packets);
      }
      if (!adts) {
        EXPECT_GE(file.header_duration_s, k.seconds - 1.5) << "killed after " << k.seconds << " s";
        // What the header says is what the file holds, to a frame or two.
        EXPECT_NEAR(file.header_duration_s, packet_duration_s(file), 0.15);
      }
      for (const ProbedStream& s : file.streams) {
        SCOPED_TRACE(s.type);
        EXPECT_GT(s.decoded, 0);
        EXPECT_EQ(s.decode_errors, 0);
        EXPECT_TRUE(s.dts_increasing);
        EXPECT_GE(s.duration_s, k.seconds - 1.5) << "killed after " << k.seconds << " s";
      }
    }
  }
}

TEST(ServiceCrash, KilledIndividualRecordingKeepsAllButTheLastSecond) {
  // Separate H.264 MP4 and AAC files per user; twice real time.
  CrashPlan plan;
  plan.speed = "2";
  plan.speed_factor = 2;
  plan.expected_prefixes = {"1001_", "1002_"};
  run_crash_session(plan);
}

TEST(ServiceCrash, KilledVp8RecordingsWebmIsGivenItsDuration) {
  CrashPlan plan;
  plan.speed = "2";
  plan.speed_factor = 2;
  plan.script = kTwoStayingVp8Speakers;
  plan.expected_prefixes = {"1001_", "1002_"};
  run_crash_session(plan);
}

TEST(ServiceCrash, KilledTsAndMp4RecordingKeepsAllButTheLastSecond) {
  CrashPlan plan;
  plan.speed = "2";
  plan.speed_factor = 2;
  plan.configure = [](RecordingConfig& c) {
    c.mixedVideoAudio = static_cast<MIXED_AV_CODEC_TYPE>(5);
  };
  plan.expected_prefixes = {"1001_", "1002_"};
  plan.temporary_ts = true;
  run_crash_session(plan);
}

// Lines that only the user's own writer keeps (not those of the recorder's
// files) are in its information file after the kill too.
TEST(ServiceCrash, KilledRunsNoteOfAnUndecodableSenderIsKept) {
  CrashPlan plan;
  plan.speed = "2";
  plan.speed_factor = 2;
  plan.script = kTwoSpeakersOneUndecodable;
  plan.expected_prefixes = {"1001_", "1002_"};
  plan.note = "unsupported audio codec";
  run_crash_session(plan);
}

TEST(ServiceCrash, KilledMixRecordingKeepsAllButTheLastSecond) {
  CrashPlan plan;
  plan.configure = [](RecordingConfig& c) {
    c.isMixingEnabled = true;
    c.mixResolution = "640,360,15,500";
  };
  plan.expected_prefixes = {"0_"};
  run_crash_session(plan);
}

// A service that stops answering is ended by the library and restarted;
// the run it ended is repaired like a killed one.
TEST(ServiceCrash, HungVp8RecordingEndedByTheLibraryKeepsTrueFiles) {
  CrashPlan plan;
  plan.speed = "2";
  plan.speed_factor = 2;
  plan.script = kTwoStayingVp8Speakers;
  plan.hang = true;
  plan.expected_prefixes = {"1001_", "1002_"};
  run_crash_session(plan);
}

// Four kills: three restarts, then the error; every run kept its files,
// the last one's too (MP4, and WebM).
TEST(ServiceCrash, EveryRunOfRepeatedKillsKeepsItsFiles) {
  for (const char* script : {kTwoStayingSpeakers, kTwoStayingVp8Speakers}) {
    SCOPED_TRACE(script == kTwoStayingSpeakers ? "H.264" : "VP8");
    CrashPlan plan;
    plan.speed = "2";
    plan.speed_factor = 2;
    plan.kills = 4;
    plan.run_ms = 2500;
    plan.script = script;
    plan.expected_prefixes = {"1001_", "1002_"};
    run_crash_session(plan);
  }
}

// A folder nothing can be written to: the join is refused with its code
// before the service starts, and nothing is reported.
TEST(ServiceCrash, UnwritableFolderRefusesTheJoin) {
  struct Row {
    const char* name;
    bool read_only_mount;
  };
  for (const Row& row : {Row{"root is a regular file", false}, Row{"read-only root", true}}) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::unique_ptr<ScopedTmpfs> mount;
    std::string root = dir.file("plain");
    if (row.read_only_mount) {
      mount.reset(new ScopedTmpfs(1 << 20, true));
      if (!mount->ok()) {
        std::cout << "row left out, " << row.name << ": " << mount->why() << std::endl;
        continue;
      }
      root = mount->path();
    } else {
      dir.write("plain", "x");
    }
    Events events;
    ScopedEnv script_env("TAVRO_SCRIPTED_ENGINE_SCRIPT", kTwoStayingSpeakers);
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
    ASSERT_NE(engine, nullptr);
    SessionConfig session(dir);
    session.config.recordFileRootDir = root.c_str();
    EXPECT_EQ(engine->joinChannel(nullptr, "room1", 0, session.config),
              JOIN_ERR_RECORDING_DIR_UNWRITABLE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(service_pid(), 0);
    engine->release();
    EXPECT_TRUE(events.events().empty());
  }
}

}  // namespace
}  // namespace service_test
