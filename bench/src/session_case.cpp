// Session start: from the join call to the first byte of a media file, and
// the memory of a service process sitting idle in a channel. Ours runs the
// session probe (a customer program on the public API, which starts
// Quintrel); the reference is FFmpeg recording a live-rate input, and
// FFmpeg waiting on an input that sends nothing.
#include <fcntl.h>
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
#include "media_input.h"

#ifndef TAVRO_BENCH_PROBE
#define TAVRO_BENCH_PROBE "tavro_session_probe"
#endif

namespace tavro {
namespace bench {

namespace {

constexpr const char* kCase = "session_start";
constexpr int kTimeoutMs = 5000;
constexpr int kIdleSettleMs = 1000;

// One user sending from the start, and a channel with nobody else in it.
constexpr const char* kMediaScript =
    "{\"join_delay_ms\":0,\"users\":[{\"uid\":1001,\"join_ms\":0,\"width\":640,"
    "\"height\":360,\"fps\":15,\"codec\":\"h264\"}]}";
constexpr const char* kIdleScript = "{\"join_delay_ms\":0,\"users\":[]}";

std::map<std::string, double> parseFigures(const std::string& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("join_ms=") == std::string::npos) continue;
    std::istringstream s(line);
    std::string item;
    while (s >> item) {
      const size_t eq = item.find('=');
      if (eq != std::string::npos) out[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
    }
  }
  return out;
}

std::string storageDir(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" storage_dir=");
    if (at != std::string::npos) return line.substr(at + 13);
  }
  return "";
}

RunResult runProbe(const std::string& dir, const char* script, bool idle,
                   std::map<std::string, double>* figures,
                   const std::vector<std::string>& extra = {}, std::string* log_out = nullptr) {
  ::setenv("TAVRO_SCRIPTED_ENGINE_SCRIPT", script, 1);
  std::vector<std::string> argv = {TAVRO_BENCH_PROBE, "--root", dir, "--timeout_ms",
                                   std::to_string(kTimeoutMs)};
  if (idle) argv.push_back("--idle");
  argv.insert(argv.end(), extra.begin(), extra.end());
  const std::string log = dir + "/probe" + (idle ? "_idle" : extra.empty() ? "" : "_mix") + ".log";
  if (log_out != nullptr) *log_out = log;
  RunResult r = runProgram(argv, log);
  ::unsetenv("TAVRO_SCRIPTED_ENGINE_SCRIPT");
  *figures = parseFigures(log);
  if (figures->empty() && r.ok) {
    r.ok = false;
    r.error = "no figures from the probe (see " + log + ")";
  }
  return r;
}

void ours(benchmark::State& state) {
  Registry& reg = Registry::get();
  for (auto _ : state) {
    const std::string dir = runFolder(kCase, "ours");
    std::map<std::string, double> start;
    std::map<std::string, double> idle;
    RunResult a = runProbe(dir, kMediaScript, false, &start);
    RunResult b = runProbe(dir, kIdleScript, true, &idle);
    state.SetIterationTime(std::max(a.wall_s + b.wall_s, 1e-6));
    if (a.error.rfind("exit status 3", 0) == 0) {
      reg.note(kCase, "ours not measured: Quintrel is not built in this tree");
      state.SkipWithError("Quintrel is not built");
      return;
    }
    if (!a.ok || !b.ok) {
      state.SkipWithError((a.ok ? b.error : a.error).c_str());
      return;
    }
    reg.add(kCase, "ours", "join_ms", start["join_ms"]);
    reg.add(kCase, "ours", "first_file_ms", start["first_file_ms"]);
    if (start["first_media_ms"] >= 0) {
      reg.add(kCase, "ours", "first_media_ms", start["first_media_ms"]);
      state.counters["first_media_ms"] = start["first_media_ms"];
    } else {
      reg.note(kCase,
               "join to first media byte not measured: the service wrote no media file within " +
                   std::to_string(kTimeoutMs / 1000) + " s of the join");
    }
    if (idle["rss_mib"] > 0) {
      reg.add(kCase, "ours", "idle_rss", idle["rss_mib"]);
      state.counters["idle_rss_MiB"] = idle["rss_mib"];
    }
    state.counters["join_ms"] = start["join_ms"];
    if (!context().keep_outputs) removeTree(dir);
  }
}

bool fileHasBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// From the start of an FFmpeg copying input at its own rate to the first
// byte of its output; -1 when none came in time.
double firstByteMs(const std::string& input, const std::string& out, bool flush) {
  std::vector<std::string> argv = {context().ffmpeg, "-hide_banner", "-nostdin", "-nostats",
                                   "-loglevel", "error", "-y", "-re", "-i", input, "-c", "copy"};
  if (flush) argv.insert(argv.end(), {"-flush_packets", "1"});
  argv.insert(argv.end(), {"-f", "mpegts", out});
  const double t0 = monotonicSeconds();
  const pid_t pid = spawnProgram(argv, out + ".log");
  double first_ms = -1;
  while (pid > 0 && monotonicSeconds() - t0 < kTimeoutMs / 1000.0) {
    if (fileHasBytes(out)) {
      first_ms = (monotonicSeconds() - t0) * 1000;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopChild(pid);
  return first_ms;
}

void reference(benchmark::State& state) {
  Registry& reg = Registry::get();
  const std::string input = mediaPath("user.ts");
  for (auto _ : state) {
    const std::string dir = runFolder(kCase, "ffmpeg");
    // First byte: a live-rate input copied into MPEG-TS, flushed per packet
    // (FFmpeg's earliest), and with FFmpeg's default buffering.
    const double t0 = monotonicSeconds();
    const double first_ms = firstByteMs(input, dir + "/flushed.ts", true);
    const double buffered_ms = firstByteMs(input, dir + "/buffered.ts", false);
    pid_t pid = -1;

    // Idle: an input that is open and sends nothing.
    const std::string fifo = dir + "/idle.fifo";
    double rss = -1;
    if (::mkfifo(fifo.c_str(), 0600) == 0) {
      const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never blocks, never writes
      pid = spawnProgram({context().ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel",
                          "error", "-y", "-f", "mpegts", "-i", fifo, "-c", "copy", "-f", "mpegts",
                          dir + "/idle.ts"},
                         dir + "/ffmpeg_idle.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSettleMs));
      rss = procStatusMiB(pid, "VmRSS");
      stopChild(pid);
      if (fd >= 0) ::close(fd);
    }
    state.SetIterationTime(std::max(monotonicSeconds() - t0, 1e-6));
    if (first_ms < 0 || rss < 0) {
      state.SkipWithError("the FFmpeg reference did not start (see its logs)");
      return;
    }
    reg.add(kCase, "ffmpeg", "first_media_ms", first_ms);
    if (buffered_ms >= 0) {
      reg.add(kCase, "ffmpeg", "first_buffered_ms", buffered_ms);
      state.counters["first_buffered_ms"] = buffered_ms;
    }
    reg.add(kCase, "ffmpeg", "idle_rss", rss);
    state.counters["first_media_ms"] = first_ms;
    state.counters["idle_rss_MiB"] = rss;
    if (!context().keep_outputs) removeTree(dir);
  }
}

// Mix mode in a real session: four scripted users of 640x360 at 15 fps, drawn
// into a 1280x720 canvas by the service and encoded by the engine's own
// canvas encoder, for as long as the mix-mode inputs last.
constexpr const char* kMixCase = "mix_session";
constexpr int kMixFps = 15;
constexpr int kMixKbps = 1200;
constexpr const char* kMixScript =
    "{\"join_delay_ms\":0,\"users\":["
    "{\"uid\":2001,\"width\":640,\"height\":360,\"fps\":15,\"audio\":false,\"color\":\"#c03020\",\"pattern\":\"box\"},"
    "{\"uid\":2002,\"width\":640,\"height\":360,\"fps\":15,\"audio\":false,\"color\":\"#20c030\",\"pattern\":\"box\"},"
    "{\"uid\":2003,\"width\":640,\"height\":360,\"fps\":15,\"audio\":false,\"color\":\"#3020c0\",\"pattern\":\"box\"},"
    "{\"uid\":2004,\"width\":640,\"height\":360,\"fps\":15,\"audio\":false,\"color\":\"#c0c020\",\"pattern\":\"box\"}]}";

int mixSeconds() {
  static const int s = [] {
    double shortest = 1e9;
    for (int i = 1; i <= 4; ++i) {
      shortest = std::min(shortest, mediaSeconds(mediaPath("mix_user" + std::to_string(i) + ".ts")));
    }
    return shortest > 0 && shortest < 1e9 ? static_cast<int>(shortest) : 0;
  }();
  return s;
}

// Frames a live-paced recording of the given length at least holds; the
// first picture comes a little after the join.
int64_t mixMinFrames(int seconds) { return static_cast<int64_t>((seconds - 2) * kMixFps * 0.9); }

void oursMix(benchmark::State& state) {
  Registry& reg = Registry::get();
  const int seconds = mixSeconds();
  for (auto _ : state) {
    const std::string dir = runFolder(kMixCase, "ours");
    std::map<std::string, double> f;
    std::string log;
    const std::string res = "1280,720," + std::to_string(kMixFps) + "," + std::to_string(kMixKbps);
    RunResult r = runProbe(dir, kMixScript, false, &f,
                           {"--mix", std::to_string(seconds), "--mix_resolution", res}, &log);
    if (r.ok && (f["service_cpu_s"] <= 0 || f["engine_cpu_s"] < 0)) {
      r.ok = false;
      r.error = "the probe read no CPU figures of the service (see " + log + ")";
    }
    const std::string storage = storageDir(log);
    if (r.ok) checkOutput(state, storage, mixMinFrames(seconds), 0, &r);
    if (!r.ok) {
      state.SetIterationTime(std::max(r.wall_s, 1e-6));
      state.SkipWithError(r.error.c_str());
      reg.note(kMixCase, "ours failed: " + r.error);
      return;
    }
    // The probe's own process is a customer's program; the figure is the
    // service's, less the scripted engine's timeline thread.
    const double cpu = std::max(f["service_cpu_s"] - f["engine_cpu_s"], 0.0);
    state.SetIterationTime(std::max(r.wall_s, 1e-6));
    reg.add(kMixCase, "ours", "cpu_per_min", cpu * 60.0 / seconds);
    reg.add(kMixCase, "ours", "engine_cpu_per_min", f["engine_cpu_s"] * 60.0 / seconds);
    reg.add(kMixCase, "ours", "rss", f["hwm_mib"]);
    // The scripted users arrive as pictures: ours decodes nothing.
    reg.add(kMixCase, "ours", "undecoded_cpu_per_min", cpu * 60.0 / seconds);
    state.counters["cpu_s"] = cpu;
    state.counters["engine_cpu_s"] = f["engine_cpu_s"];
    if (!context().keep_outputs) removeTree(dir);
  }
}

void referenceMix(benchmark::State& state) {
  const int seconds = mixSeconds();
  for (auto _ : state) {
    const std::string dir = runFolder(kMixCase, "ffmpeg");
    std::vector<std::string> inputs;
    for (int i = 1; i <= 4; ++i) inputs.push_back(mediaPath("mix_user" + std::to_string(i) + ".ts"));
    const std::vector<std::string> a = ffmpegComposite(inputs, seconds, dir + "/out.mp4");
    RunResult r = runProgram(a, dir + "/ffmpeg.log");
    checkOutput(state, dir, mixMinFrames(seconds), 0, &r);
    state.SetIterationTime(std::max(r.wall_s, 1e-6));
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      Registry::get().note(kMixCase, "ffmpeg failed: " + r.error);
      return;
    }
    Registry& reg = Registry::get();
    reg.add(kMixCase, "ffmpeg", "cpu_per_min", r.cpu_s * 60.0 / seconds);
    reg.add(kMixCase, "ffmpeg", "rss", r.peak_rss_mib);
    // What the decode of the four inputs costs FFmpeg at live pace, taken
    // once: the reference less it does the work ours does.
    static double decode_cpu_s = -1;
    if (decode_cpu_s < 0) {
      std::vector<std::string> d = {context().ffmpeg, "-hide_banner", "-nostdin", "-nostats",
                                    "-loglevel", "error", "-y"};
      for (int i = 1; i <= 4; ++i) {
        d.insert(d.end(), {"-re", "-threads", "1", "-i",
                           mediaPath("mix_user" + std::to_string(i) + ".ts")});
      }
      for (int i = 0; i < 4; ++i) d.insert(d.end(), {"-map", std::to_string(i) + ":v"});
      d.insert(d.end(), {"-t", std::to_string(seconds), "-f", "null", "-"});
      const RunResult dr = runProgram(d, dir + "/ffmpeg_decode.log");
      decode_cpu_s = dr.ok ? dr.cpu_s : 0;
      if (!dr.ok) reg.note(kMixCase, "ffmpeg decode alone failed: " + dr.error);
    }
    if (decode_cpu_s > 0) {
      reg.add(kMixCase, "ffmpeg", "undecoded_cpu_per_min",
              std::max(r.cpu_s - decode_cpu_s, 0.0) * 60.0 / seconds);
    }
    state.counters["cpu_s"] = r.cpu_s;
    if (!context().keep_outputs) removeTree(dir);
  }
}

}  // namespace

std::vector<std::string> ffmpegComposite(const std::vector<std::string>& inputs, int seconds,
                                         const std::string& out, const std::string& x264_params,
                                         const std::vector<std::string>& input_options) {
  // Received inputs: their warnings name the packets lost on the way.
  std::vector<std::string> a = {context().ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                input_options.empty() ? "error" : "warning", "-y", "-filter_complex_threads", "1"};
  for (const std::string& in : inputs) {
    if (!input_options.empty()) {
      a.insert(a.end(), input_options.begin(), input_options.end());
    } else {
      if (seconds <= 0) a.insert(a.end(), {"-stream_loop", "-1"});
      a.push_back("-re");
    }
    a.insert(a.end(), {"-threads", "1", "-i", in});
  }
  a.insert(a.end(), {"-filter_complex",
                     "[0:v][1:v][2:v][3:v]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]",
                     "-map", "[v]"});
  if (seconds > 0) a.insert(a.end(), {"-t", std::to_string(seconds)});
  a.insert(a.end(), {"-c:v", "libx264", "-b:v", std::to_string(kMixKbps) + "k", "-r", std::to_string(kMixFps),
                     "-threads", "1"});
  if (x264_params.empty()) {
    // The scripted engine's canvas encoder: ultrafast, zerolatency,
    // baseline, no B-frames, GOP of two seconds, one thread.
    a.insert(a.end(), {"-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline", "-bf", "0", "-g",
                       std::to_string(2 * kMixFps)});
  } else {
    a.insert(a.end(), {"-profile:v", "high", "-x264-params", x264_params});
  }
  a.push_back(out);
  return a;
}

void registerSessionCases() {
  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    addSide(name, fn);
  };
  if (mixSeconds() > 0) {
    add("mix_session/ours", &oursMix);
    if (!context().ours_only) add("mix_session/ffmpeg", &referenceMix);
  }
  add("session_start/ours", &ours);
  if (!context().ours_only) add("session_start/ffmpeg", &reference);
}

}  // namespace bench
}  // namespace tavro
