// The real client with nothing to record: Quintrel joined to an empty
// loopback channel (tools/local_channel's stand-ins), and Quintrel whose
// servers are gone. Its own CPU over a window after it settled, its
// resident memory and its threads, read from /proc. Each run lives in a
// private network namespace of its own (this program started again under
// `unshare -n`), so the stand-ins and the client talk on a fresh loopback.
// The reference is FFmpeg holding an open input that sends nothing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"

#ifndef TAVRO_BENCH_LOCAL_CHANNEL
#define TAVRO_BENCH_LOCAL_CHANNEL "local_channel"
#endif
#ifndef TAVRO_BENCH_RECORD_CHANNEL
#define TAVRO_BENCH_RECORD_CHANNEL "record_channel"
#endif

namespace tavro {
namespace bench {

namespace {

struct IdleCase {
  const char* id;
  bool reachable;
};
constexpr IdleCase kCases[] = {{"idle_joined", true}, {"idle_unreachable", false}};

int envSeconds(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}
int settleSeconds() { return envSeconds("TAVRO_BENCH_IDLE_SETTLE", 8); }
int windowSeconds() { return envSeconds("TAVRO_BENCH_IDLE_SECONDS", 20); }

// utime + stime of a process in clock ticks; -1 when unreadable.
long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// The child of parent named comm, waited for up to timeout_s.
pid_t childNamed(pid_t parent, const std::string& comm, double timeout_s) {
  const double t0 = monotonicSeconds();
  while (monotonicSeconds() - t0 < timeout_s) {
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return -1;
    pid_t found = -1;
    while (const dirent* e = ::readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// CPU (% of one core) over the window, then memory and threads, of the
// processes together: one line "idle cpu_pct=.. rss_mib=.. threads=..".
bool measureIdle(const std::vector<pid_t>& pids, int window_s, std::string* line) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  long long c0 = 0, c1 = 0;
  for (pid_t pid : pids) {
    const long long c = cpuTicks(pid);
    c0 = c < 0 || c0 < 0 ? -1 : c0 + c;
  }
  const double t0 = monotonicSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(window_s));
  double rss = 0;
  int threads = 0;
  for (pid_t pid : pids) {
    const long long c = cpuTicks(pid);
    c1 = c < 0 || c1 < 0 ? -1 : c1 + c;
    const double r = procStatusMiB(pid, "VmRSS");
    const int n = threadCount(pid);
    rss = r < 0 || rss < 0 ? -1 : rss + r;
    threads = n < 0 || threads < 0 ? -1 : threads + n;
  }
  const double t1 = monotonicSeconds();
  if (pids.empty() || c0 < 0 || c1 < 0 || rss < 0 || threads < 0 || hz <= 0) return false;
  char buf[160];
  std::snprintf(buf, sizeof buf, "idle cpu_pct=%.3f rss_mib=%.2f threads=%d",
                100.0 * static_cast<double>(c1 - c0) / static_cast<double>(hz) / (t1 - t0), rss,
                threads);
  *line = buf;
  return true;
}

std::map<std::string, double> parseIdle(const std::string& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("idle ", 0) != 0) continue;
    std::istringstream s(line.substr(5));
    std::string item;
    while (s >> item) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) out[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
    }
  }
  return out;
}

void record(benchmark::State& state, const char* case_id, const char* side, const RunResult& r,
            const std::string& log, int users = 0) {
  state.SetIterationTime(std::max(r.wall_s, 1e-6));
  std::map<std::string, double> f = parseIdle(log);
  if (!r.ok || f.count("cpu_pct") == 0) {
    const std::string why = r.ok ? "no figures (see " + log + ")" : r.error;
    state.SkipWithError(why.c_str());
    Registry::get().note(case_id, std::string(side) + " not measured: " + why);
    return;
  }
  Registry& reg = Registry::get();
  reg.add(case_id, side, "cpu_pct", f["cpu_pct"]);
  reg.add(case_id, side, "rss", f["rss_mib"]);
  reg.add(case_id, side, "threads", f["threads"]);
  state.counters["cpu_pct"] = f["cpu_pct"];
  state.counters["rss_MiB"] = f["rss_mib"];
  state.counters["threads"] = f["threads"];
  if (users > 0) {
    reg.add(case_id, side, "cpu_pct_per_user", f["cpu_pct"] / users);
    reg.add(case_id, side, "rss_per_user", f["rss_mib"] / users);
    reg.add(case_id, side, "threads_per_user", f["threads"] / users);
    state.counters["cpu_pct_per_user"] = f["cpu_pct"] / users;
  }
}

void ours(benchmark::State& state, const IdleCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ours");
    const std::string log = dir + "/ours.log";
    const std::vector<std::string> body = {c.reachable ? "joined" : "unreachable", dir,
                                           std::to_string(settleSeconds()),
                                           std::to_string(windowSeconds())};
    // A network namespace of its own for the stand-ins and the client.
    RunResult r = runOurs("idle_client", body, log, {"unshare", "-n", "--"});
    if (!r.ok) {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      // Refused (not root): not measured rather than measured on the host.
      if (text.find("unshare:") != std::string::npos) r.error = "no private network namespace";
    }
    record(state, c.id, "ours", r, log);
    if (!context().keep_outputs) removeTree(dir);
  }
}

void reference(benchmark::State& state, const IdleCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ffmpeg");
    const std::string log = dir + "/ffmpeg_idle.txt";
    const std::string fifo = dir + "/idle.fifo";
    RunResult r;
    const double t0 = monotonicSeconds();
    if (::mkfifo(fifo.c_str(), 0600) == 0) {
      const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // open, never written
      const pid_t pid = spawnProgram({context().ffmpeg, "-hide_banner", "-nostdin", "-nostats",
                                      "-loglevel", "error", "-y", "-f", "mpegts", "-i", fifo,
                                      "-c", "copy", "-f", "mpegts", dir + "/idle.ts"},
                                     dir + "/ffmpeg.log");
      std::this_thread::sleep_for(std::chrono::seconds(std::min(settleSeconds(), 2)));
      std::string line;
      r.ok = pid > 0 && measureIdle({pid}, windowSeconds(), &line);
      if (r.ok) std::ofstream(log) << line << "\n";
      stopChild(pid);
      if (fd >= 0) ::close(fd);
    }
    if (!r.ok) r.error = "FFmpeg on a silent input did not run (see " + dir + "/ffmpeg.log)";
    r.wall_s = monotonicSeconds() - t0;
    record(state, c.id, "ffmpeg", r, log);
    if (!context().keep_outputs) removeTree(dir);
  }
}

// Individual recording of replay senders (H.264 640x360 at 15 fps and
// Opus, encoded ahead of time) on the real client, beside one FFmpeg per
// user doing the same work from a file of the same kind at live pace
// (video copied, Opus to AAC 48 kbit/s mono). FFmpeg reads files, not the
// RTP: its figure is the media work alone.
struct UsersCase {
  std::string id;
  int users;
};
const std::vector<UsersCase>& usersCases() {
  static const std::vector<UsersCase> cases = [] {
    std::vector<UsersCase> out;
    const char* v = std::getenv("TAVRO_BENCH_REAL_USERS");
    std::istringstream list(v != nullptr && *v ? v : "1,16");
    std::string item;
    while (std::getline(list, item, ',')) {
      const int n = std::atoi(item.c_str());
      if (n > 0) out.push_back({"individual_real_" + std::to_string(n), n});
    }
    return out;
  }();
  return cases;
}

void usersOurs(benchmark::State& state, const UsersCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ours");
    const std::string log = dir + "/ours.log";
    RunResult r = runOurs("users_client",
                          {std::to_string(c.users), dir, std::to_string(settleSeconds()),
                           std::to_string(windowSeconds())},
                          log, {"unshare", "-n", "--"});
    record(state, c.id.c_str(), "ours", r, log, c.users);
    if (!context().keep_outputs) removeTree(dir);
  }
}

void usersReference(benchmark::State& state, const UsersCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ffmpeg");
    const std::string log = dir + "/ffmpeg_users.txt";
    RunResult r;
    const double t0 = monotonicSeconds();
    std::vector<pid_t> pids;
    for (int i = 0; i < c.users; ++i) {
      const std::string out = dir + "/" + std::to_string(i);
      pids.push_back(spawnProgram({context().ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                   "error", "-y", "-re", "-i", mediaPath("user_opus.mkv"), "-map", "0:v",
                                   "-c:v", "copy", out + ".mp4", "-map", "0:a", "-c:a", "aac", "-b:a", "48k",
                                   "-ac", "1", out + ".aac"},
                                  out + ".log"));
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::min(settleSeconds(), 2)));
    std::string line;
    r.ok = std::all_of(pids.begin(), pids.end(), [](pid_t p) { return p > 0; }) &&
           measureIdle(pids, windowSeconds(), &line);
    if (r.ok) std::ofstream(log) << line << "\n";
    for (pid_t pid : pids) stopChild(pid);
    if (!r.ok) r.error = "FFmpeg did not run (see " + dir + "/0.log)";
    r.wall_s = monotonicSeconds() - t0;
    record(state, c.id.c_str(), "ffmpeg", r, log, c.users);
    if (!context().keep_outputs) removeTree(dir);
  }
}

// Brings up lo and starts local_channel with the script; its settings file
// once written, or -1.
pid_t startChannel(const std::string& dir, const std::string& script_text, std::string* settings,
                   bool anyCpu = false) {
  if (std::system("ip link set lo up") != 0) {
    std::fprintf(stderr, "real client: lo does not come up\n");
    return -1;
  }
  const std::string script = dir + "/channel.json";
  *settings = dir + "/settings.json";
  std::ofstream(script) << script_text;
  std::vector<std::string> argv = {TAVRO_BENCH_LOCAL_CHANNEL, "--script", script, "--settings-out", *settings};
  if (anyCpu) {
    // The senders stand for other machines: off the recorder's cores.
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    argv.insert(argv.begin(), {"taskset", "-c", "0-" + std::to_string(cpus - 1)});
  }
  const pid_t channel = spawnProgram(argv, dir + "/local_channel.log");
  struct stat st {};
  // Written once the replay senders' frames are made: on a slow machine, a while.
  for (int i = 0; i < 6000 && (::stat(settings->c_str(), &st) != 0 || st.st_size == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (channel <= 0 || st.st_size == 0) {
    std::fprintf(stderr, "real client: local_channel wrote no settings\n");
    stopChild(channel);
    return -1;
  }
  return channel;
}

// The recorder on the channel; its Quintrel measured after the settling
// time. The exit status of a body.
int measureRecorder(const std::string& dir, const std::string& channel_name, const std::string& settings,
                    int settle, int window, int users = 0) {
  const pid_t recorder = spawnProgram(
      {TAVRO_BENCH_RECORD_CHANNEL, "--appid", "0123456789abcdef0123456789abcdef", "--channel", channel_name,
       "--dir", dir + "/rec", "--idle", "600", "--duration", std::to_string(settle + window + 5 + (users > 0 ? 90 : 0)),
       "--settings",
       settings},
      dir + "/record_channel.log");
  const pid_t service = childNamed(recorder, "Quintrel", 10);
  int status = 0;
  std::string line;
  if (service <= 0) {
    std::fprintf(stderr, "real client: no Quintrel started\n");
    status = 3;
  } else {
    // Many senders take a while to join: the settling time starts once
    // every user's audio came (or after a minute and a half).
    const std::string log = dir + "/record_channel.log";
    for (int i = 0; i < 900 && users > 0; ++i) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      int heard = 0;
      for (size_t at = text.find("onFirstRemoteAudioFrame"); at != std::string::npos;
           at = text.find("onFirstRemoteAudioFrame", at + 1))
        ++heard;
      if (heard >= users) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    if (measureIdle({service}, window, &line)) {
      std::printf("%s\n", line.c_str());
    } else {
      std::fprintf(stderr, "real client: Quintrel's figures are unreadable\n");
      status = 3;
    }
  }
  stopChild(recorder, 10000);
  return status;
}

}  // namespace

// users_client: N dir settle_s window_s. In its own network namespace: N
// replay senders join a loopback channel and the recorder records each.
int usersClientBody(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  const int users = std::atoi(args[0].c_str());
  const std::string dir = args[1];
  const int settle = std::atoi(args[2].c_str());
  const int window = std::atoi(args[3].c_str());
  std::ostringstream script;
  script << "{\"channel\": \"users\", \"duration\": " << settle + window + 150 << ", \"senders\": [";
  for (int i = 0; i < users; ++i) {
    script << (i ? "," : "") << "{\"uid\": " << 1001 + i
           << ", \"join\": 0, \"video\": \"H264\", \"audio\": \"OPUS\", \"width\": 640, "
              "\"height\": 360, \"fps\": 15, \"bitrate\": 400, \"tone\": "
           << 300 + 10 * i << ", \"replay\": true}";
  }
  script << "]}\n";
  std::string settings;
  const pid_t channel = startChannel(dir, script.str(), &settings, true);
  if (channel <= 0) return 3;
  const int status = measureRecorder(dir, "users", settings, settle, window, users);
  stopChild(channel, 10000);
  return status;
}

// idle_client: joined|unreachable dir settle_s window_s. Runs inside its
// own network namespace: brings up lo, starts the stand-ins of an empty
// channel (and ends them again for "unreachable"), the recorder on the real
// engine, and prints the idle line of its Quintrel.
int idleClientBody(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  const bool joined = args[0] == "joined";
  const std::string dir = args[1];
  const int settle = std::atoi(args[2].c_str());
  const int window = std::atoi(args[3].c_str());
  std::ostringstream script;
  script << "{\"channel\": \"idle\", \"duration\": " << settle + window + 60 << ", \"senders\": []}\n";
  std::string settings;
  pid_t channel = startChannel(dir, script.str(), &settings);
  if (channel <= 0) return 3;
  if (!joined) {
    // The servers the settings name are gone: nothing answers.
    stopChild(channel);
    channel = -1;
  }
  const int status = measureRecorder(dir, "idle", settings, settle, window);
  if (channel > 0) stopChild(channel);
  return status;
}

void registerRealClientCases() {
  for (const IdleCase& c : kCases) {
    addSide(std::string(c.id) + "/ours", [&c](benchmark::State& s) { ours(s, c); });
    if (!context().ours_only) {
      addSide(std::string(c.id) + "/ffmpeg", [&c](benchmark::State& s) { reference(s, c); });
    }
  }
  for (const UsersCase& c : usersCases()) {
    addSide(c.id + "/ours", [&c](benchmark::State& s) { usersOurs(s, c); });
    if (!context().ours_only) {
      addSide(c.id + "/ffmpeg", [&c](benchmark::State& s) { usersReference(s, c); });
    }
  }
}

}  // namespace bench
}  // namespace tavro
