#include "real_channel.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cases.h"

extern "C" {
#include <libavformat/avformat.h>
}

#ifndef TAVRO_BENCH_LOCAL_CHANNEL
#define TAVRO_BENCH_LOCAL_CHANNEL "local_channel"
#endif
#ifndef TAVRO_BENCH_RECORD_CHANNEL
#define TAVRO_BENCH_RECORD_CHANNEL "record_channel"
#endif

namespace tavro {
namespace bench {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Presentation times (s) of the video packets of the file's first video
// stream, in file order.
std::vector<double> videoTimes(const std::string& path) {
  std::vector<double> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    while (video >= 0 && pkt && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == video) {
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (ts != AV_NOPTS_VALUE) out.push_back(ts * av_q2d(fmt->streams[video]->time_base));
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return out;
}

}  // namespace

RunResult runInNamespace(const std::string& body, const std::vector<std::string>& args, const std::string& log) {
  RunResult r = runOurs(body, args, log, {"unshare", "-n", "--"});
  if (!r.ok && readAll(log).find("unshare:") != std::string::npos) r.error = "no private network namespace";
  return r;
}

std::vector<int> envList(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::istringstream list(v != nullptr && *v ? v : fallback);
  std::vector<int> out;
  std::string item;
  while (std::getline(list, item, ',')) {
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  }
  return out;
}

long long cpuTicks(pid_t pid) {
  const std::string text = readAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  for (int i = 3; rest >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

int threadCount(pid_t pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

pid_t childNamed(pid_t parent, const std::string& comm, double timeout_s) {
  const double t0 = monotonicSeconds();
  while (monotonicSeconds() - t0 < timeout_s) {
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return -1;
    pid_t found = -1;
    while (const dirent* e = ::readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const std::string text = readAll(std::string("/proc/") + e->d_name + "/stat");
      const size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent && text.substr(open + 1, close - open - 1) == comm) found = pid;
    }
    ::closedir(d);
    if (found > 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

bool measureIdle(const std::vector<pid_t>& pids, int window_s, std::string* line) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  long long c0 = 0, c1 = 0;
  for (pid_t pid : pids) {
    const long long c = cpuTicks(pid);
    c0 = c < 0 || c0 < 0 ? -1 : c0 + c;
  }
  const double t0 = monotonicSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(window_s));
  double rss = 0, pss = 0;
  int threads = 0;
  for (pid_t pid : pids) {
    const long long c = cpuTicks(pid);
    c1 = c < 0 || c1 < 0 ? -1 : c1 + c;
    const double r = procStatusMiB(pid, "VmRSS");
    const double p = procPssMiB(pid);
    const int n = threadCount(pid);
    rss = r < 0 || rss < 0 ? -1 : rss + r;
    pss = p < 0 || pss < 0 ? -1 : pss + p;
    threads = n < 0 || threads < 0 ? -1 : threads + n;
  }
  const double t1 = monotonicSeconds();
  if (pids.empty() || c0 < 0 || c1 < 0 || rss < 0 || pss < 0 || threads < 0 || hz <= 0) return false;
  char buf[192];
  std::snprintf(buf, sizeof buf, "idle cpu_pct=%.3f rss_mib=%.2f pss_mib=%.2f threads=%d",
                100.0 * static_cast<double>(c1 - c0) / static_cast<double>(hz) / (t1 - t0), rss,
                pss, threads);
  *line = buf;
  return true;
}

std::map<std::string, double> parseFigures(const std::string& path, const std::string& prefix) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  const std::string head = prefix + " ";
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) != 0) continue;
    std::istringstream s(line.substr(head.size()));
    std::string item;
    while (s >> item) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) out[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
    }
  }
  return out;
}

pid_t startChannel(const std::string& dir, const std::string& script_text, std::string* settings, bool anyCpu,
                   const std::vector<std::string>& extra) {
  if (std::system("ip link set lo up") != 0) {
    std::fprintf(stderr, "real client: lo does not come up\n");
    return -1;
  }
  const std::string script = dir + "/channel.json";
  *settings = dir + "/settings.json";
  std::ofstream(script) << script_text;
  std::vector<std::string> argv = {TAVRO_BENCH_LOCAL_CHANNEL, "--script", script, "--settings-out", *settings};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (anyCpu) {
    // The senders and the relay stand for other machines (the relay in the
    // senders' real-time policy): off the recorder's cores, on
    // TAVRO_BENCH_SENDER_CPUS (default every core).
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const char* list = std::getenv("TAVRO_BENCH_SENDER_CPUS");
    argv.insert(argv.begin(), {"taskset", "-c", list != nullptr && *list ? list : "0-" + std::to_string(cpus - 1)});
    argv.push_back("--real-time-relay");
  }
  const pid_t channel = spawnProgram(argv, dir + "/local_channel.log");
  struct stat st {};
  // Written once the replay senders' frames are made: on a slow machine, or
  // for hundreds of senders, minutes (local_channel bounds it).
  for (int i = 0; i < 36000 && (::stat(settings->c_str(), &st) != 0 || st.st_size == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (channel <= 0 || st.st_size == 0) {
    std::fprintf(stderr, "real client: local_channel wrote no settings\n");
    stopChild(channel);
    return -1;
  }
  return channel;
}

pid_t startRecorder(const std::string& dir, const std::string& channel, const std::string& settings,
                    int duration_s, uint32_t uid, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {TAVRO_BENCH_RECORD_CHANNEL, "--appid", "0123456789abcdef0123456789abcdef",
                                   "--channel", channel, "--dir", dir + "/rec", "--idle", "600",
                                   "--duration", std::to_string(duration_s), "--settings", settings};
  if (uid != 0) argv.insert(argv.end(), {"--uid", std::to_string(uid)});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return spawnProgram(argv, dir + "/record_channel.log");
}

bool waitForLines(const std::string& path, const std::string& needle, int count, double timeout_s) {
  const double t0 = monotonicSeconds();
  for (;;) {
    const std::string text = readAll(path);
    int seen = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++seen;
    if (seen >= count) return true;
    if (monotonicSeconds() - t0 >= timeout_s) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int distinctUids(const std::string& path, const std::string& event) {
  std::ifstream in(path);
  std::string line;
  std::set<std::string> uids;
  const std::string head = event + " uid=";
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) != 0) continue;
    uids.insert(line.substr(head.size(), line.find(' ', head.size()) - head.size()));
  }
  return static_cast<int>(uids.size());
}

std::string replayScript(const std::string& channel, int duration_s, const std::vector<ReplaySender>& senders,
                         uint32_t clock_uid, const std::string& windows) {
  std::ostringstream s;
  s << "{\"channel\": \"" << channel << "\", \"duration\": " << duration_s;
  if (clock_uid != 0) s << ", \"clock_from_login\": " << clock_uid;
  if (!windows.empty()) s << ", \"windows\": " << windows;
  s << ", \"senders\": [";
  for (size_t i = 0; i < senders.size(); ++i) {
    const ReplaySender& r = senders[i];
    s << (i ? "," : "") << "{\"uid\": " << r.uid << ", \"join\": " << r.join_s << ", \"video\": \"" << r.video
      << "\", \"audio\": \"" << r.audio << "\", \"width\": " << r.width << ", \"height\": " << r.height
      << ", \"fps\": " << r.fps << ", \"bitrate\": " << r.kbps << ", \"tone\": " << r.tone
      << ", \"profile\": \"" << r.profile << "\", \"replay\": true";
    if (r.leave_s >= 0) s << ", \"leave\": " << r.leave_s;
    if (r.count > 1) s << ", \"count\": " << r.count;
    s << "}";
  }
  s << "]}\n";
  return s.str();
}

VideoFrames videoFrames(const std::string& dir, const std::string& prefix) {
  VideoFrames out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || name.rfind(prefix, 0) != 0 || (ext != ".mp4" && ext != ".webm" && ext != ".ts")) continue;
    std::vector<double> t = videoTimes(e.path().string());
    std::sort(t.begin(), t.end());
    out.frames += static_cast<int64_t>(t.size());
    if (!t.empty()) out.span_s += t.back() - t.front();
    for (size_t i = 1; i < t.size(); ++i) out.longest_gap_s = std::max(out.longest_gap_s, t[i] - t[i - 1]);
  }
  return out;
}

std::string largestFile(const std::string& dir, const std::string& prefix, const std::string& extension) {
  std::string best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.rfind(prefix, 0) != 0 || e.path().extension() != extension) continue;
    const std::uintmax_t size = e.file_size(ec);
    if (!ec && size > best_size) {
      best = e.path().string();
      best_size = size;
    }
  }
  return best;
}

namespace {

bool readRecord(const std::string& record_path, Json::Value* record) {
  std::ifstream in(record_path);
  Json::CharReaderBuilder builder;
  std::string errors;
  return in && Json::parseFromStream(builder, in, record, &errors);
}

// A figure of each sender's report ("report" of local_channel's record),
// summed by uid; a report without it (figure false) is left out.
std::map<uint32_t, int64_t> bySender(const std::string& record_path,
                                     bool (*figure)(const Json::Value& report, int64_t* value)) {
  std::map<uint32_t, int64_t> out;
  Json::Value record;
  if (!readRecord(record_path, &record)) return out;
  for (const Json::Value& s : record["senders"]) {
    int64_t v = 0;
    if (figure(s["report"], &v)) out[s["uid"].asUInt()] += v;
  }
  return out;
}

}  // namespace

std::map<uint32_t, int64_t> framesSent(const std::string& record_path) {
  return bySender(record_path, [](const Json::Value& report, int64_t* n) {
    const Json::Value& runs = report["video_sent"];
    if (!runs.isArray()) return false;
    for (const Json::Value& run : runs) {
      if (run.isArray() && run.size() == 2) *n += run[1].asInt64() - run[0].asInt64() + 1;
    }
    return true;
  });
}

std::map<uint32_t, int64_t> audioSentMs(const std::string& record_path) {
  return bySender(record_path, [](const Json::Value& report, int64_t* ms) {
    const Json::Value& said = report["audio_sent_ms"];
    if (!said.isIntegral()) return false;
    *ms = said.asInt64();
    return true;
  });
}

int64_t standInDrops(const std::string& record_path) {
  Json::Value record;
  if (!readRecord(record_path, &record)) return -1;
  const Json::Value& drops = record["udp"]["vur_socket_drops"];
  return drops.isIntegral() ? drops.asInt64() : -1;
}

namespace {

// The service's "recording_sys.log" files below dir.
std::vector<std::string> serviceLogs(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename() == "recording_sys.log") out.push_back(e.path().string());
  return out;
}

}  // namespace

std::map<std::string, int64_t> droppedJobs(const std::string& dir) {
  std::map<std::string, int64_t> out;
  for (const std::string& log : serviceLogs(dir)) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      // "async task NAME full (..." or "async queue 0x... full (...", then
      // one dropped, and "(N more ... dropped since the last line)".
      const size_t at = line.find("async ");
      const size_t full = line.find(" full (", at == std::string::npos ? 0 : at);
      if (at == std::string::npos || full == std::string::npos || line.find("dropped", full) == std::string::npos)
        continue;
      const bool named = line.compare(at, 11, "async task ") == 0;
      const std::string queue = named ? line.substr(at + 11, full - at - 11) : "async queue";
      int64_t n = 1;
      const size_t more = line.find(" more ", full);
      const size_t open = more == std::string::npos ? std::string::npos : line.rfind('(', more);
      if (open != std::string::npos && open > full + 7) n += std::atoll(line.c_str() + open + 1);
      out[queue] += n;
    }
  }
  return out;
}

int64_t droppedFromReceiveQueues(const std::string& dir) {
  int64_t out = 0;
  for (const std::string& log : serviceLogs(dir)) {
    std::ifstream in(log);
    std::string line;
    int64_t file = 0;
    while (std::getline(in, line)) {
      // "... receive queue full (...): N oldest datagrams dropped (T in all)"
      const size_t full = line.find("receive queue full (");
      const size_t all = line.find(" in all)", full == std::string::npos ? 0 : full);
      const size_t open = all == std::string::npos ? std::string::npos : line.rfind('(', all);
      if (full != std::string::npos && open != std::string::npos && open > full)
        file = std::max<int64_t>(file, std::atoll(line.c_str() + open + 1));
    }
    out += file;
  }
  return out;
}

int64_t longestLagMs(const std::string& dir, const char* behind) {
  int64_t out = 0;
  for (const std::string& log : serviceLogs(dir)) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find(behind);
      if (at == std::string::npos) continue;
      const size_t digits = line.find_last_not_of("0123456789", at - 1);
      out = std::max<int64_t>(out, std::atoll(line.c_str() + (digits == std::string::npos ? 0 : digits + 1)));
    }
  }
  return out;
}

}  // namespace bench
}  // namespace tavro
