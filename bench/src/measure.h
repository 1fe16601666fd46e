// How a case is measured: our pipeline and FFmpeg each run as a fresh child
// process, so both figures come from wait4 in the same way (CPU user +
// system, peak resident set, wall time). Results of every run
// go into one registry that the comparison table reads at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavro {
namespace bench {

struct RunResult {
  bool ok = false;
  std::string error;
  double cpu_s = 0;  // user + system
  double wall_s = 0;
  double peak_rss_mib = 0;
};

// Runs a program to its end; its standard output and error go to log_path.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& log_path);

// Starts a program and returns its pid (-1 on failure); the caller ends it.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& log_path);
// SIGTERM to a child this process started, then waits for it (SIGKILL
// after timeout_ms).
void stopChild(pid_t pid, int timeout_ms = 3000);

// "VmRSS" or "VmHWM" of a process in MiB; negative when unreadable.
double procStatusMiB(pid_t pid, const char* field);
// Its proportional set size (shared pages divided among their users) in
// MiB; negative when unreadable.
double procPssMiB(pid_t pid);

double monotonicSeconds();

// What a container file holds, read back with libavformat.
struct FileContents {
  bool opened = false;
  int64_t video_packets = 0;
  int64_t audio_packets = 0;
  double duration_s = 0;
};
FileContents probeFile(const std::string& path);
// Every media file (mp4, aac, ts, webm) directly in dir, summed.
FileContents probeFolder(const std::string& dir);

// Creates dir and its parents; false on failure.
bool makeDirs(const std::string& dir);
void removeTree(const std::string& dir);

// The figures of all runs, by case, side ("ours" / "ffmpeg") and metric.
class Registry {
 public:
  static Registry& get();
  void add(const std::string& case_id, const std::string& side, const std::string& metric,
           double value);
  void note(const std::string& case_id, const std::string& text);
  // Median of the runs; NaN when none.
  double median(const std::string& case_id, const std::string& side,
                const std::string& metric) const;
  std::vector<std::string> notes(const std::string& case_id) const;
  // Whether any run of the case left a figure or a note.
  bool ran(const std::string& case_id) const;

 private:
  std::map<std::string, std::vector<double>> values_;
  std::map<std::string, std::vector<std::string>> notes_;
};

// Records the usual figures of one run: peak memory, CPU and wall time, and
// with media CPU seconds per minute of media and the real-time factor.
void recordRun(const std::string& case_id, const std::string& side, const RunResult& r,
               double media_s);

// The comparison table; also as JSON and a ratio chart where the
// environment names files for them (TAVRO_BENCH_JSON, TAVRO_BENCH_CHART).
void printTable(int reps);

}  // namespace bench
}  // namespace tavro
