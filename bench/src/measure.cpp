#include "measure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavro {
namespace bench {

namespace {

double seconds(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

RunResult waitChild(pid_t pid, double started) {
  RunResult r;
  int status = 0;
  rusage ru{};
  pid_t got;
  do {
    got = wait4(pid, &status, 0, &ru);
  } while (got < 0 && errno == EINTR);
  r.wall_s = monotonicSeconds() - started;
  if (got != pid) {
    r.error = std::string("wait4: ") + std::strerror(errno);
    return r;
  }
  r.cpu_s = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  r.peak_rss_mib = ru.ru_maxrss / 1024.0;  // KiB on Linux
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    r.ok = true;
  } else if (WIFEXITED(status)) {
    r.error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    r.error = std::string("signal ") + strsignal(WTERMSIG(status));
  }
  return r;
}

void redirectOutput(const std::string& log_path) {
  const int fd = ::open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    ::dup2(in, STDIN_FILENO);
    ::close(in);
  }
}

pid_t forkExec(const std::vector<std::string>& argv, const std::string& log_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    redirectOutput(log_path);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  return pid;
}

bool isMediaFile(const std::string& name) {
  for (const char* ext : {".mp4", ".aac", ".ts", ".webm"}) {
    const size_t n = std::strlen(ext);
    if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
  }
  return false;
}

std::string key(const std::string& c, const std::string& s, const std::string& m) {
  return c + "\x1f" + s + "\x1f" + m;
}

}  // namespace

double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

RunResult runProgram(const std::vector<std::string>& argv, const std::string& log_path) {
  const double started = monotonicSeconds();
  const pid_t pid = forkExec(argv, log_path);
  if (pid < 0) {
    RunResult r;
    r.error = std::string("fork: ") + std::strerror(errno);
    return r;
  }
  RunResult r = waitChild(pid, started);
  if (!r.ok && !log_path.empty()) r.error += " (see " + log_path + ")";
  return r;
}

pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& log_path) {
  return forkExec(argv, log_path);
}

void stopChild(pid_t pid, int timeout_ms) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

namespace {

// A "Field:  N kB" line of a /proc file of the process, in MiB.
double procFieldMiB(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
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

}  // namespace

double procStatusMiB(pid_t pid, const char* field) { return procFieldMiB(pid, "status", field); }

double procPssMiB(pid_t pid) { return procFieldMiB(pid, "smaps_rollup", "Pss"); }

FileContents probeFile(const std::string& path) {
  FileContents c;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return c;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return c;
  }
  c.opened = true;
  AVPacket* pkt = av_packet_alloc();
  int64_t first = AV_NOPTS_VALUE;
  int64_t last = AV_NOPTS_VALUE;
  while (pkt && av_read_frame(fmt, pkt) >= 0) {
    const AVStream* st = fmt->streams[pkt->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++c.video_packets;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++c.audio_packets;
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts != AV_NOPTS_VALUE) {
      const int64_t us = av_rescale_q(ts + pkt->duration, st->time_base, AVRational{1, 1000000});
      const int64_t start = av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
      if (first == AV_NOPTS_VALUE || start < first) first = start;
      if (last == AV_NOPTS_VALUE || us > last) last = us;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (first != AV_NOPTS_VALUE) c.duration_s = (last - first) / 1e6;
  avformat_close_input(&fmt);
  return c;
}

FileContents probeFolder(const std::string& dir) {
  FileContents sum;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || !isMediaFile(name)) continue;
    const FileContents c = probeFile(e.path().string());
    if (!c.opened) continue;
    sum.opened = true;
    sum.video_packets += c.video_packets;
    sum.audio_packets += c.audio_packets;
    sum.duration_s = std::max(sum.duration_s, c.duration_s);
  }
  return sum;
}

bool makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return !ec;
}

void removeTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

Registry& Registry::get() {
  static Registry r;
  return r;
}

void Registry::add(const std::string& case_id, const std::string& side, const std::string& metric,
                   double value) {
  values_[key(case_id, side, metric)].push_back(value);
}

void Registry::note(const std::string& case_id, const std::string& text) {
  auto& list = notes_[case_id];
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

double Registry::median(const std::string& case_id, const std::string& side,
                        const std::string& metric) const {
  auto it = values_.find(key(case_id, side, metric));
  if (it == values_.end() || it->second.empty()) return std::nan("");
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool Registry::ran(const std::string& case_id) const {
  if (notes_.count(case_id) != 0) return true;
  const std::string prefix = case_id + "\x1f";
  const auto it = values_.lower_bound(prefix);
  return it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Registry::notes(const std::string& case_id) const {
  auto it = notes_.find(case_id);
  return it == notes_.end() ? std::vector<std::string>() : it->second;
}

void recordRun(const std::string& case_id, const std::string& side, const RunResult& r,
               double media_s) {
  Registry& reg = Registry::get();
  if (!r.ok) return;
  reg.add(case_id, side, "rss", r.peak_rss_mib);
  reg.add(case_id, side, "cpu_ms", r.cpu_s * 1000);
  reg.add(case_id, side, "wall_ms", r.wall_s * 1000);
  if (media_s <= 0) return;
  reg.add(case_id, side, "media_s", media_s);
  reg.add(case_id, side, "cpu_per_min", r.cpu_s * 60.0 / media_s);
  reg.add(case_id, side, "rtf", r.wall_s > 0 ? media_s / r.wall_s : 0);
}

}  // namespace bench
}  // namespace tavro
