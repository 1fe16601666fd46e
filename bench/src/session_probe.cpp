// Times one session start as a customer's program sees it, on the public
// recording API only: from the join call to the join callback, to the
// first byte of any file in the recording folder and to the first byte of
// a media file; or, with --idle, the memory of the service process while
// it sits in a channel without other users.
//
//   tavro_session_probe --root DIR [--idle] [--timeout_ms N]
//                       [--mix SECONDS --mix_resolution W,H,FPS,KBPS]
//
// With --mix the session records in mix mode (video only) and stays
// SECONDS after the join; it then reports the service's CPU time and, apart,
// the CPU of the scripted engine's timeline thread, which a real engine
// would not spend.
//
// The channel comes from the environment the service inherits (the
// scripted engine's script while the service is built against it). Prints
// one line of "name=value" figures; -1 for a figure not reached in time.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"

#ifndef TAVRO_BENCH_APPLITE_DIR
#define TAVRO_BENCH_APPLITE_DIR ""
#endif

namespace {

using tavro::recording::IRecordingEngine;
using tavro::recording::IRecordingEngineEventHandler;
using tavro::recording::RecordingConfig;
using Clock = std::chrono::steady_clock;

class Handler : public IRecordingEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char*, tavro::linuxsdk::uid_t) override {
    joined_at.store(Clock::now().time_since_epoch().count());
  }
  void onError(int, tavro::linuxsdk::STAT_CODE_TYPE) override { failed.store(true); }
  void onLeaveChannel(tavro::linuxsdk::LEAVE_PATH_CODE) override { left.store(true); }

  std::atomic<Clock::rep> joined_at{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> left{false};
};

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isMedia(const std::string& name) {
  for (const char* ext : {".mp4", ".aac", ".ts", ".webm", ".mp3", ".opus", ".wav"}) {
    if (endsWith(name, ext)) return true;
  }
  return false;
}

// Whether dir holds a non-empty file, and a non-empty media file (named in
// *media_name).
void scan(const std::string& dir, bool* any, bool* media, std::string* media_name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      continue;
    }
    *any = true;
    if (isMedia(name)) {
      *media = true;
      *media_name = name;
    }
  }
  ::closedir(d);
}

// The service is a child of one of this process's threads.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
    pid_t pid = 0;
    while (in >> pid) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

double statusMiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::istringstream s(line.substr(prefix.size()));
    double kib = -1;
    s >> kib;
    return kib < 0 ? -1 : kib / 1024.0;
  }
  return -1;
}

// utime + stime of /proc/<path>/stat in seconds; negative when unreadable.
double statCpuSeconds(const std::string& path, std::string* comm = nullptr) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return -1;
  if (comm != nullptr) *comm = text.substr(open + 1, close - open - 1);
  std::istringstream s(text.substr(close + 1));
  std::string field;
  double utime = -1;
  double stime = -1;
  // Fields after the name start at 3 (state); utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && (s >> field); ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  if (utime < 0 || stime < 0) return -1;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU of the whole service, and of the threads that only the scripted
// engine runs (its timeline).
void serviceCpu(pid_t pid, double* total, double* engine) {
  const std::string base = "/proc/" + std::to_string(pid);
  *total = statCpuSeconds(base + "/stat");
  *engine = 0;
  DIR* d = ::opendir((base + "/task").c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string comm;
    const double cpu = statCpuSeconds(base + "/task/" + e->d_name + "/stat", &comm);
    // Thread names are cut to 15 characters.
    if (cpu > 0 && comm.rfind("TavroServiceThr", 0) == 0) *engine += cpu;
  }
  ::closedir(d);
}

double msSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string root;
  bool idle = false;
  int timeout_ms = 10000;
  int mix_seconds = 0;
  std::string mix_resolution = "1280,720,15,1200";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--idle") {
      idle = true;
    } else if (a == "--timeout_ms" && i + 1 < argc) {
      timeout_ms = std::atoi(argv[++i]);
    } else if (a == "--mix" && i + 1 < argc) {
      mix_seconds = std::atoi(argv[++i]);
    } else if (a == "--mix_resolution" && i + 1 < argc) {
      mix_resolution = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s --root DIR [--idle] [--timeout_ms N] [--mix SECONDS "
                   "[--mix_resolution W,H,FPS,KBPS]]\n",
                   argv[0]);
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "session probe: no root folder\n");
    return 2;
  }
  const std::string service = std::string(TAVRO_BENCH_APPLITE_DIR) + "/Quintrel";
  if (std::strlen(TAVRO_BENCH_APPLITE_DIR) == 0 || ::access(service.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "session probe: no service program at %s\n", service.c_str());
    return 3;
  }

  Handler handler;
  IRecordingEngine* engine =
      IRecordingEngine::createTavroRecordingEngine("0123456789abcdef0123456789abcdef", &handler);
  if (engine == nullptr) return 1;
  RecordingConfig config;
  config.appliteDir = TAVRO_BENCH_APPLITE_DIR;
  config.recordFileRootDir = root.c_str();
  config.idleLimitSec = 30;
  if (mix_seconds > 0) {
    config.isMixingEnabled = true;
    config.isVideoOnly = true;
    config.mixResolution = mix_resolution.c_str();
  }

  const Clock::time_point t0 = Clock::now();
  if (engine->joinChannel(nullptr, "bench", 0, config) != 0) {
    engine->release();
    return 1;
  }
  double join_ms = -1;
  double first_file_ms = -1;
  double first_media_ms = -1;
  double rss = -1;
  double hwm = -1;
  std::string folder;
  std::string media_name = "-";
  double service_cpu = -1;
  double engine_cpu = -1;
  const Clock::time_point deadline =
      t0 + std::chrono::milliseconds(timeout_ms) + std::chrono::seconds(mix_seconds);
  while (Clock::now() < deadline && !handler.failed.load() && !handler.left.load()) {
    const Clock::time_point now = Clock::now();
    if (join_ms < 0 && handler.joined_at.load() != 0) {
      join_ms = msSince(t0, Clock::time_point(Clock::duration(handler.joined_at.load())));
    }
    if (folder.empty()) {
      const auto* p = engine->getProperties();
      if (p != nullptr && p->storageDir != nullptr) folder = p->storageDir;
    }
    if (!folder.empty() && first_media_ms < 0) {
      bool any = false;
      bool media = false;
      scan(folder, &any, &media, &media_name);
      if (any && first_file_ms < 0) first_file_ms = msSince(t0, now);
      if (media) first_media_ms = msSince(t0, now);
    }
    if (idle && join_ms >= 0) {
      // Settled in the channel: the figure a waiting session keeps.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      for (pid_t pid : children()) {
        rss = statusMiB(pid, "VmRSS");
        hwm = statusMiB(pid, "VmHWM");
        break;
      }
      break;
    }
    if (mix_seconds > 0 && join_ms >= 0 &&
        now >= Clock::time_point(Clock::duration(handler.joined_at.load())) +
                   std::chrono::seconds(mix_seconds)) {
      for (pid_t pid : children()) {
        serviceCpu(pid, &service_cpu, &engine_cpu);
        hwm = statusMiB(pid, "VmHWM");
        break;
      }
      break;
    }
    if (!idle && mix_seconds == 0 && first_media_ms >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  engine->leaveChannel();
  engine->release();
  std::printf(
      "join_ms=%.1f first_file_ms=%.1f first_media_ms=%.1f rss_mib=%.1f hwm_mib=%.1f "
      "service_cpu_s=%.3f engine_cpu_s=%.3f first_media_file=%s storage_dir=%s\n",
      join_ms, first_file_ms, first_media_ms, rss, hwm, service_cpu, engine_cpu,
      media_name.c_str(), folder.empty() ? "-" : folder.c_str());
  return handler.failed.load() ? 1 : 0;
}
