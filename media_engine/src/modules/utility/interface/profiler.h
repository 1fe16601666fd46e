// Optional thread "ProfilingThread" that appends a recorder's JSON to
// "profiling_data.txt" every 3 s while "profiling_cfg.txt" exists (looked
// for every 2 s). Both files live in a settable directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {

class DataRecorder;

struct ProfilerSettings {
  // Folder of the data and switch files; empty = the working directory.
  std::string directory;
  // Source of "now" in ms; null = the wall clock.
  Clock* clock = nullptr;
};

class Profiler {
 public:
  static constexpr int64_t kMaxWritten = 41943040;

  Profiler(DataRecorder* source, bool enable, ProfilerSettings settings = ProfilerSettings());
  ~Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  int StartThread();
  void StopThread();
  void CloseFile();

  // One pass of the thread loop; false ends the thread.
  bool ThreadStep();
  void CheckConfig();
  void WriteRecord(const std::string& line);

  bool dumping_enabled() const { return dumping_enabled_; }
  int64_t written() const { return written_; }
  bool thread_running() const { return thread_ != nullptr; }

 private:
  int64_t NowMs() const;
  std::string PathOf(const char* name) const;
  void SleepSlice();

  std::unique_ptr<ThreadWrapper> thread_;
  std::atomic<int> stop_{1};
  DataRecorder* source_;
  int64_t last_dump_ms_ = 0;
  FILE* file_ = nullptr;
  int64_t written_ = 0;
  int64_t last_check_ms_ = 0;
  std::atomic<bool> dumping_enabled_{false};
  ProfilerSettings settings_;
};

}  // namespace TavroRTC
