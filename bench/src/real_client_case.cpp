// The real client with nothing to record: Quintrel joined to an empty
// loopback channel (tools/local_channel's stand-ins), and Quintrel whose
// servers are gone. Its own CPU over a window after it settled, its
// resident memory and its threads, read from /proc. Each run lives in a
// private network namespace of its own (this program started again under
// `unshare -n`), so the stand-ins and the client talk on a fresh loopback.
// The reference is FFmpeg holding an open input that sends nothing.
// Besides: individual recording of N replay senders, and mix mode of four,
// each beside FFmpeg doing the same media work on the same streams received
// over RTP in a namespace of its own ("ffmpeg"), and from files
// ("ffmpeg_file": the media work alone, no network receive).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "media_engine/decoded_audio_file.h"
#include "real_channel.h"
#include "report.h"
#include "tests/support/network/loopback_socket.h"
#include "tools/capture_rtp.h"

extern "C" {
#include <libavformat/avformat.h>
}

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

// Seconds the senders' joins may take before the settling time starts; a
// sender's pictures are encoded ahead for its stay (later ones would be
// encoded live, at a live encoder's cost), so each stays this long past the
// window and leaves.
constexpr int kJoinAllowance = 45;

void record(benchmark::State& state, const char* case_id, const char* side, const RunResult& r,
            const std::string& log, int users = 0) {
  state.SetIterationTime(std::max(r.wall_s, 1e-6));
  std::map<std::string, double> f = parseFigures(log);
  if (!r.ok || f.count("cpu_pct") == 0) {
    const std::string why = r.ok ? "no figures (see " + log + ")" : r.error;
    state.SkipWithError(why.c_str());
    Registry::get().note(case_id, std::string(side) + " not measured: " + why);
    return;
  }
  Registry& reg = Registry::get();
  reg.add(case_id, side, "cpu_pct", f["cpu_pct"]);
  reg.add(case_id, side, "rss", f["rss_mib"]);
  reg.add(case_id, side, "pss", f["pss_mib"]);
  reg.add(case_id, side, "threads", f["threads"]);
  state.counters["cpu_pct"] = f["cpu_pct"];
  state.counters["rss_MiB"] = f["rss_mib"];
  state.counters["pss_MiB"] = f["pss_mib"];
  state.counters["threads"] = f["threads"];
  // What a body says besides its idle line: its files, its canvas.
  for (const char* prefix : {"files", "mix"}) {
    for (const auto& kv : parseFigures(log, prefix)) {
      reg.add(case_id, side, kv.first, kv.second);
      // Each run's losses and shares beside its figures: the table has their medians only.
      static const std::set<std::string> kPerRun = {"standin_drops", "recorder_drops", "queue_drops",
                                                    "lag_ms",        "clock_lag_ms",   "worst_frames",
                                                    "median_frames", "worst_audio",    "median_audio"};
      if (kPerRun.count(kv.first) != 0) state.counters[kv.first] = kv.second;
    }
  }
  if (users > 0) {
    // A side that lost part of the streams did less than the whole work:
    // its figures stay, with the shortfall said beside them.
    const std::map<std::string, double> files = parseFigures(log, "files");
    const auto kept = [&](const char* key) {
      const auto it = files.find(key);
      return it == files.end() ? -1 : static_cast<int>(it->second);
    };
    const int frames = kept("complete"), audio = kept("with_audio");
    const bool short_work = (frames >= 0 && frames < users) || (audio >= 0 && audio < users);
    reg.add(case_id, side, "short_work", short_work ? 1 : 0);
    if (short_work) {
      reg.note(case_id, std::string(side) + ": " + std::to_string(frames) + " of " + std::to_string(users) +
                            " users kept 95 % of their frames, " + std::to_string(audio) +
                            " their audio: its CPU figure is for less than the whole work");
    }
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
    const RunResult r = runInNamespace(
        "idle_client",
        {c.reachable ? "joined" : "unreachable", dir, std::to_string(settleSeconds()), std::to_string(windowSeconds())},
        log);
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

// Individual recording of replay senders (H.264 640x360 at 15 fps, encoded
// ahead of time, and Opus or AAC-LC) on the real client, beside one FFmpeg
// per user doing the same work (video copied, the audio decoded and encoded
// to AAC 48 kbit/s mono, as the recorder does with either codec): on the
// same sender's stream received over RTP, and from a file of the same kind
// at live pace (the media work alone).
// individual_real_N for Opus senders, individual_real_aac_N for AAC-LC.
std::string usersCaseId(const std::string& audio, int users) {
  return std::string("individual_real_") + (audio == "AACLC" ? "aac_" : "") + std::to_string(users);
}

struct UsersCase {
  std::string id;
  int users;
  std::string audio;  // the senders' codec: OPUS or AACLC
};
const std::vector<UsersCase>& usersCases() {
  static const std::vector<UsersCase> cases = [] {
    std::vector<UsersCase> out;
    const char* v = std::getenv("TAVRO_BENCH_REAL_AUDIO");
    std::istringstream codecs(v != nullptr && *v ? v : "OPUS");
    std::string audio;
    while (std::getline(codecs, audio, ',')) {
      if (audio != "OPUS" && audio != "AACLC") continue;
      for (int n : envList("TAVRO_BENCH_REAL_USERS", "1,16,64,200")) {
        if (n > 0) out.push_back({usersCaseId(audio, n), n, audio});
      }
    }
    return out;
  }();
  return cases;
}

void usersOurs(benchmark::State& state, const UsersCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ours");
    const std::string log = dir + "/ours.log";
    const RunResult r = runInNamespace(
        "users_client",
        {std::to_string(c.users), dir, std::to_string(settleSeconds()), std::to_string(windowSeconds()), c.audio}, log);
    record(state, c.id.c_str(), "ours", r, log, c.users);
    if (!context().keep_outputs) removeTree(dir);
  }
}

// One SIGTERM each, all at once (one by one, hundreds of receivers take
// minutes to end), then time to write their files: FFmpeg takes a second
// signal as "exit now" and leaves its MP4 without an index.
void stopAll(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids)
    if (pid > 0) ::kill(pid, SIGTERM);
  const double until = monotonicSeconds() + 30;
  for (pid_t pid : pids) {
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
      if (monotonicSeconds() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// FFmpeg on the senders' streams over RTP: users_ffmpeg in a namespace.
void usersReference(benchmark::State& state, const UsersCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ffmpeg");
    const std::string log = dir + "/ffmpeg.log";
    const RunResult r = runInNamespace(
        "users_ffmpeg",
        {std::to_string(c.users), dir, std::to_string(settleSeconds()), std::to_string(windowSeconds()), c.audio}, log);
    record(state, c.id.c_str(), "ffmpeg", r, log, c.users);
    if (!context().keep_outputs) removeTree(dir);
  }
}

// FFmpeg from files at live pace: the media work alone.
void usersFileReference(benchmark::State& state, const UsersCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ffmpeg_file");
    const std::string log = dir + "/ffmpeg_users.txt";
    RunResult r;
    const double t0 = monotonicSeconds();
    std::vector<pid_t> pids;
    // The input looped: on two cores hundreds of FFmpegs start over
    // seconds and fall behind live pace, and one that reached its input's
    // end before the last figures were read failed the whole run.
    for (int i = 0; i < c.users; ++i) {
      const std::string out = dir + "/" + std::to_string(i);
      pids.push_back(spawnProgram({context().ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel",
                                   "error", "-y", "-stream_loop", "-1", "-re", "-i",
                                   mediaPath(c.audio == "AACLC" ? "user_aac.mkv" : "user_opus.mkv"), "-map", "0:v",
                                   "-c:v", "copy", out + ".mp4", "-map", "0:a", "-c:a", "aac", "-b:a", "48k",
                                   "-ac", "1", out + ".aac"},
                                  out + ".log"));
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::min(settleSeconds(), 2)));
    std::string line;
    r.ok = std::all_of(pids.begin(), pids.end(), [](pid_t p) { return p > 0; }) &&
           measureIdle(pids, windowSeconds(), &line);
    if (r.ok) std::ofstream(log) << line << "\n";
    stopAll(pids);
    if (!r.ok) r.error = "FFmpeg did not run (see " + dir + "/0.log)";
    r.wall_s = monotonicSeconds() - t0;
    record(state, c.id.c_str(), "ffmpeg_file", r, log, c.users);
    if (!context().keep_outputs) removeTree(dir);
  }
}

// The recorder's Quintrel, once `count` lines of `event` are in its log
// (many senders take a while to join; at most kJoinAllowance) and
// the settling time passed: its idle line over the window. With
// TAVRO_BENCH_PERF_OUT set, perf samples it over the window into that
// file. The exit status of a body.
int measureService(pid_t recorder, const std::string& dir, int settle, int window, const std::string& event = "",
                   int count = 0) {
  const pid_t service = childNamed(recorder, "Quintrel", 10);
  if (service <= 0) {
    std::fprintf(stderr, "real client: no Quintrel started\n");
    return 3;
  }
  if (count > 0 && !waitForLines(dir + "/record_channel.log", event, count, kJoinAllowance)) {
    std::fprintf(stderr, "real client: fewer than %d \"%s\" after %d s\n", count, event.c_str(), kJoinAllowance);
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const char* perf_out = std::getenv("TAVRO_BENCH_PERF_OUT");
  pid_t perf = -1;
  if (perf_out != nullptr && *perf_out != '\0') {
    std::vector<std::string> cmd = {"perf", "record", "-q", "-e", "cpu-clock", "-F", "999"};
    // Call stacks on request (e.g. "dwarf"): the release build keeps no frame pointers.
    const char* graph = std::getenv("TAVRO_BENCH_PERF_CALLGRAPH");
    if (graph != nullptr && *graph != '\0') cmd.insert(cmd.end(), {"--call-graph", graph});
    cmd.insert(cmd.end(), {"-p", std::to_string(service), "-o", perf_out, "--", "sleep", std::to_string(window)});
    perf = spawnProgram(cmd, dir + "/perf.log");
  }
  std::string line;
  const bool measured = measureIdle({service}, window, &line);
  if (perf > 0) stopChild(perf, 10000);
  if (!measured) {
    std::fprintf(stderr, "real client: Quintrel's figures are unreadable\n");
    return 3;
  }
  std::printf("%s\n", line.c_str());
  return 0;
}

// The recorder's uid: the senders' clock starts at its login, so every
// frame they send has a recorder to receive it.
constexpr uint32_t kRecorderUid = 999;

// N replay senders of H.264 640x360 at 15 fps and the audio codec, each its own tone.
std::vector<ReplaySender> replaySenders(int n, int measured_s, const std::string& audio = "OPUS") {
  std::vector<ReplaySender> senders(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    senders[i].uid = 1001 + i;
    senders[i].audio = audio;
    senders[i].tone = 300 + 10 * i;
    senders[i].leave_s = measured_s + kJoinAllowance;
  }
  return senders;
}

// Mix mode: four H.264 640x360 users on a 1280x720 canvas at 15 fps.
constexpr int kMixUsers = 4;
constexpr int kCanvasFps = 15;
constexpr const char* kMixCase = "mix_real";

// Frames per second of a stream: frames over the time they span.
double framesPerSecond(const VideoFrames& v) {
  return v.frames > 1 && v.span_s > 0 ? (v.frames - 1) / v.span_s : 0;
}

// A side of the mix row that is one body in a namespace of its own.
void mixBodySide(benchmark::State& state, const char* body, const char* side) {
  for (auto _ : state) {
    const std::string dir = runFolder(kMixCase, side);
    const std::string log = dir + "/" + side + ".log";
    const RunResult r =
        runInNamespace(body, {dir, std::to_string(settleSeconds()), std::to_string(windowSeconds())}, log);
    record(state, kMixCase, side, r, log);
    if (!context().keep_outputs) removeTree(dir);
  }
}

void mixOurs(benchmark::State& state) { mixBodySide(state, "mix_client", "ours"); }

// The real engine's canvas encoder at 1280x720 15 fps, 1200 kbit/s, as its
// files' x264 header gives it ("options: ..."), in libx264's own keys, but
// for the key frames: the header says "keyint=infinite" because the engine
// forces an IDR picture itself every 2 s (30 pictures), and so does this.
constexpr const char* kCanvasX264Params =
    "cabac=1:ref=1:deblock=0,0:partitions=i4x4,i8x8,p8x8,b8x8:me=hex:subme=2:psy=1:psy-rd=1.00,0.00:"
    "mixed-refs=0:merange=16:chroma-me=1:trellis=0:8x8dct=1:cqm=flat:deadzone-inter=21:deadzone-intra=11:"
    "fast-pskip=1:chroma-qp-offset=0:lookahead-threads=1:sliced-threads=0:nr=0:stitchable=1:bframes=0:"
    "weightp=1:keyint=30:min-keyint=16:scenecut=10:rc-lookahead=0:sync-lookahead=0:mbtree=0:"
    "ratetol=1.0:qcomp=0.00:qpmin=18:qpmax=45:qpstep=2:vbv-maxrate=1200:vbv-bufsize=1200:ipratio=1.40:"
    "aq-mode=1:aq-strength=1.00:nal-hrd=none";

// The mix senders' own streams, as the recorder receives them: the same
// replay senders recorded individually once (their H.264 kept as sent), so
// that FFmpeg decodes the same bit streams and encodes the same pictures as
// ours. Other inputs cost x264 a third less on flat test colours than on the
// senders' moving stripes. Empty when the recording failed.
const std::vector<std::string>& mixSenderStreams(std::string* why) {
  static std::vector<std::string> paths;
  static std::string error;
  static bool made = false;
  if (!made) {
    made = true;
    const std::string dir = context().work_dir + "/" + kMixCase + "/senders";
    const std::string log = dir + "/ours.log";
    makeDirs(dir);
    const RunResult r =
        runInNamespace("users_client", {std::to_string(kMixUsers), dir, "2", std::to_string(windowSeconds())}, log);
    for (const ReplaySender& s : replaySenders(kMixUsers, 0)) {
      const std::string file = largestFile(dir + "/rec", std::to_string(s.uid) + "_", ".mp4");
      if (file.empty()) break;
      paths.push_back(file);
    }
    if (paths.size() != static_cast<size_t>(kMixUsers)) {
      paths.clear();
      error = "the senders' streams were not recorded (" + (r.ok ? "see " + log : r.error) + ")";
    }
  }
  *why = error;
  return paths;
}

// One FFmpeg on the four senders' streams received over RTP: mix_ffmpeg in
// a namespace.
void mixReference(benchmark::State& state) { mixBodySide(state, "mix_ffmpeg", "ffmpeg"); }

// One FFmpeg at live pace on the four senders' streams from files, looped:
// decode, xstack and libx264 with the canvas encoder's options, measured
// over the same window (the media work alone).
void mixFileReference(benchmark::State& state) {
  for (auto _ : state) {
    std::string why;
    const std::vector<std::string>& inputs = mixSenderStreams(&why);
    if (inputs.empty()) {
      state.SkipWithError(why.c_str());
      Registry::get().note(kMixCase, "ffmpeg_file not measured: " + why);
      continue;
    }
    const std::string dir = runFolder(kMixCase, "ffmpeg_file");
    const std::string log = dir + "/ffmpeg_mix.txt";
    RunResult r;
    const double t0 = monotonicSeconds();
    const std::string out = dir + "/mix.ts";
    const pid_t pid = spawnProgram(ffmpegComposite(inputs, 0, out, kCanvasX264Params), dir + "/ffmpeg.log");
    std::this_thread::sleep_for(std::chrono::seconds(std::min(settleSeconds(), 2)));
    std::string line;
    r.ok = pid > 0 && measureIdle({pid}, windowSeconds(), &line);
    stopChild(pid, 10000);
    if (r.ok) {
      std::ofstream(log) << line << "\nmix fps=" << framesPerSecond(videoFrames(dir, "mix")) << "\n";
    } else {
      r.error = "FFmpeg's composite did not run (see " + dir + "/ffmpeg.log)";
    }
    r.wall_s = monotonicSeconds() - t0;
    record(state, kMixCase, "ffmpeg_file", r, log);
    if (!context().keep_outputs) removeTree(dir);
  }
}

// The arguments both users' bodies take: N dir settle_s window_s
// [OPUS|AACLC].
struct UsersArgs {
  int users = 0;
  std::string dir;
  int settle = 0;
  int window = 0;
  std::string audio = "OPUS";
};
bool parseUsersArgs(const std::vector<std::string>& args, UsersArgs* out) {
  if (args.size() != 4 && args.size() != 5) return false;
  out->users = std::atoi(args[0].c_str());
  out->dir = args[1];
  out->settle = std::atoi(args[2].c_str());
  out->window = std::atoi(args[3].c_str());
  if (args.size() == 5) out->audio = args[4];
  return true;
}
// After `settle` s, the processes' idle line over `window` s, printed;
// the datagrams the namespace dropped meanwhile in *dropped (-1: unknown).
bool measureAfterSettling(const std::vector<pid_t>& pids, int settle, int window, int64_t* dropped) {
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const int64_t w0 = test_support::udp_counter("RcvbufErrors");
  std::string line;
  const bool measured = measureIdle(pids, window, &line);
  const int64_t w1 = test_support::udp_counter("RcvbufErrors");
  *dropped = w0 < 0 || w1 < 0 ? -1 : w1 - w0;
  if (measured) std::printf("%s\n", line.c_str());
  return measured;
}

// Audio packets of a file's first audio stream.
int64_t audioPackets(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
  int64_t n = 0;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    const int audio = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    while (audio >= 0 && pkt && av_read_frame(fmt, pkt) >= 0) {
      n += pkt->stream_index == audio;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return n;
}

// The seconds of a user's files below dir that hold its sender's sound:
// their 10 ms blocks within 20 dB of the file's usual level (its 90th
// percentile). A file's length says less: it runs from the user's join to
// its leave, with silence where nothing came, and concealment fades out
// over a longer loss.
double audibleSeconds(const std::string& dir, const std::string& prefix) {
  int64_t blocks = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.rfind(prefix, 0) != 0 || e.path().extension() != ".aac") continue;
    const me_test::Decoded d = me_test::DecodeFile(e.path().string());
    const size_t n = d.rate > 0 ? static_cast<size_t>(d.rate / 100) : 0;
    std::vector<double> rms;
    for (size_t at = 0; n > 0 && at + n <= d.samples.size(); at += n) {
      double sum = 0;
      for (size_t i = at; i < at + n; ++i) sum += d.samples[i] * d.samples[i];
      rms.push_back(std::sqrt(sum / static_cast<double>(n)));
    }
    if (rms.empty()) continue;
    std::vector<double> sorted = rms;
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted[sorted.size() * 9 / 10];
    // Below -60 dBFS a file holds no sound to measure against.
    if (usual < 1e-3) continue;
    blocks += std::count_if(rms.begin(), rms.end(), [usual](double r) { return r >= usual / 10; });
  }
  return static_cast<double>(blocks) / 100;
}

// The median of the users' shares, 0 for none.
double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The arguments both mix bodies take: dir settle_s window_s.
bool parseMixArgs(const std::vector<std::string>& args, std::string* dir, int* settle, int* window) {
  if (args.size() != 3) return false;
  *dir = args[0];
  *settle = std::atoi(args[1].c_str());
  *window = std::atoi(args[2].c_str());
  return true;
}

}  // namespace

// users_client: N dir settle_s window_s [OPUS|AACLC]. In its own network
// namespace: N replay senders join a loopback channel once the recorder is
// in, and the recorder records each. Besides the idle line of its Quintrel, "files":
// the users with a video file, the worst user's frames recorded per frame
// sent, and the datagrams the namespace's UDP sockets dropped for want of
// buffer room over the whole run.
int usersClientBody(const std::vector<std::string>& args) {
  UsersArgs a;
  if (!parseUsersArgs(args, &a)) return 2;
  const int users = a.users, settle = a.settle, window = a.window;
  const std::string& dir = a.dir;
  // One entry of all the users: one real sender's stream sent again over
  // each user's own link, so that 200 senders fit beside the recorder.
  std::vector<ReplaySender> senders = replaySenders(std::min(users, 1), settle + window, a.audio);
  // They join a second after the recorder, as a sender process's engine
  // does: members log in at once, and their first key frame would reach
  // a recorder not yet in.
  if (!senders.empty()) {
    senders[0].count = users;
    if (users > 1) senders[0].join_s = 1;
  }
  const int run_s = settle + window + kJoinAllowance + 30;
  std::string settings;
  if (std::system("ip link set lo up") != 0) return 3;
  const int64_t drops0 = test_support::udp_counter("RcvbufErrors");
  const std::string record_path = dir + "/record.json";
  // The stored streams are kept beside the runs (TAVRO_BENCH_WORK): every
  // row and repetition of these users reuses them instead of encoding anew.
  const std::string store = dir.substr(0, dir.rfind('/', dir.rfind('/') - 1)) + "/replay_store";
  const pid_t channel = startChannel(dir, replayScript("users", run_s, senders, kRecorderUid), &settings, true,
                                     {"--record-out", record_path, "--replay-store", store, "--keep-captures"});
  if (channel <= 0) return 3;
  const pid_t recorder = startRecorder(dir, "users", settings, run_s, kRecorderUid);
  const int status = measureService(recorder, dir, settle, window, "onFirstRemoteAudioFrame", users);
  // The senders leave first, so that each user's files end with its stay.
  stopChild(channel, 30000);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stopChild(recorder, 10000);
  const int64_t drops1 = test_support::udp_counter("RcvbufErrors");
  const std::map<uint32_t, int64_t> sent = framesSent(record_path);
  const std::map<uint32_t, int64_t> sent_audio = audioSentMs(record_path);
  int with_video = 0, complete = 0;
  double worst = sent.empty() ? 0 : 1, longest_gap = 0;
  std::vector<double> frame_shares, audio_shares;
  for (int i = 0; i < users; ++i) {
    const uint32_t uid = senders[0].uid + static_cast<uint32_t>(i);
    const VideoFrames v = videoFrames(dir + "/rec", std::to_string(uid) + "_");
    with_video += v.frames > 0;
    const auto it = sent.find(uid);
    const double share = it == sent.end() || it->second <= 0 ? 0 : static_cast<double>(v.frames) / it->second;
    worst = std::min(worst, share);
    complete += share >= 0.95;
    longest_gap = std::max(longest_gap, v.longest_gap_s);
    frame_shares.push_back(share);
    const auto said = sent_audio.find(uid);
    const double sent_s = said == sent_audio.end() ? 0 : said->second / 1000.0;
    audio_shares.push_back(sent_s <= 0 ? 0 : audibleSeconds(dir + "/rec", std::to_string(uid) + "_") / sent_s);
  }
  // Where the recorder lost what it had received: its full queues.
  int64_t jobs = 0;
  const std::map<std::string, int64_t> dropped = droppedJobs(dir + "/rec");
  for (const auto& q : dropped) jobs += q.second;
  const auto of = [&](const char* queue) {
    const auto it = dropped.find(queue);
    return static_cast<long long>(it == dropped.end() ? 0 : it->second);
  };
  const int64_t drops = drops0 < 0 || drops1 < 0 ? -1 : drops1 - drops0;
  const int64_t standin = standInDrops(record_path);
  // The senders receive nothing: what the stand-in did not drop, the recorder did.
  std::printf("files with_video=%d worst_frames=%.4f rcvbuf_errors=%lld standin_drops=%lld recorder_drops=%lld "
              "users_known=%d complete=%d longest_gap_s=%.3f jobs_dropped=%lld audio_jobs_dropped=%lld "
              "video_jobs_dropped=%lld queue_drops=%lld median_frames=%.4f median_audio=%.4f worst_audio=%.4f "
              "lag_ms=%lld clock_lag_ms=%lld with_audio=%lld\n",
              with_video, worst, static_cast<long long>(drops), static_cast<long long>(standin),
              static_cast<long long>(drops < 0 || standin < 0 ? -1 : drops - standin),
              distinctUids(dir + "/record_channel.log", "onUserJoined"), complete, longest_gap,
              static_cast<long long>(jobs), of("RtcAudioThread"), of("RtcVideoThread"),
              static_cast<long long>(droppedFromReceiveQueues(dir + "/rec")), medianOf(frame_shares),
              medianOf(audio_shares),
              audio_shares.empty() ? 0 : *std::min_element(audio_shares.begin(), audio_shares.end()),
              static_cast<long long>(longestLagMs(dir + "/rec", " ms behind its reader")),
              static_cast<long long>(longestLagMs(dir + "/rec", " ms behind real time")),
              static_cast<long long>(
                  std::count_if(audio_shares.begin(), audio_shares.end(), [](double a) { return a >= 0.95; })));
  return status;
}

namespace {

// The replay senders' streams as plain RTP: their captures (made once by
// local_channel in the store, or found there: the same senders' as ours
// receive, for entries of more than one member) turned into RTP. Empty, with
// the reason, on failure.
std::vector<std::unique_ptr<tools::CaptureRtp>> senderRtp(const std::string& dir, std::vector<ReplaySender> senders,
                                                          int run_s, std::string* why) {
  std::vector<std::unique_ptr<tools::CaptureRtp>> out;
  const std::string store = dir.substr(0, dir.rfind('/', dir.rfind('/') - 1)) + "/replay_store";
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const char* sender_cpus = std::getenv("TAVRO_BENCH_SENDER_CPUS");
  const std::string on = sender_cpus != nullptr && *sender_cpus ? sender_cpus : "0-" + std::to_string(cpus - 1);
  // One local_channel per sender, all at once (their uids would overlap in
  // one script). A capture is made for an entry of more than one member;
  // its key is the sender's settings and stay, not the count.
  std::vector<pid_t> makers;
  for (size_t i = 0; i < senders.size(); ++i) {
    ReplaySender one = senders[i];
    one.count = std::max(one.count, 2);
    const std::string stem = dir + "/capture" + std::to_string(i);
    std::ofstream(stem + ".json") << replayScript("captures", run_s, {one}, kRecorderUid);
    makers.push_back(spawnProgram({"taskset", "-c", on, TAVRO_BENCH_LOCAL_CHANNEL, "--script", stem + ".json",
                                   "--replay-store", store, "--captures-out", stem + ".txt"},
                                  stem + ".log"));
  }
  // A capture takes the sender's stay in real time, its frames made first.
  const double until = monotonicSeconds() + run_s + 300;
  for (pid_t pid : makers) {
    int st = 0;
    while (pid > 0 && ::waitpid(pid, &st, WNOHANG) == 0 && monotonicSeconds() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (pid > 0 && monotonicSeconds() >= until) stopChild(pid);
  }
  for (size_t i = 0; i < senders.size(); ++i) {
    std::ifstream in(dir + "/capture" + std::to_string(i) + ".txt");
    uint32_t uid = 0;
    std::string path;
    if (!(in >> uid >> path)) break;
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    tools::SenderCapture capture;
    std::unique_ptr<tools::CaptureRtp> rtp(new tools::CaptureRtp);
    if (!tools::ParseCapture(bytes, &capture)) {
      *why = "capture " + path + " unreadable";
      return {};
    }
    if (!tools::RtpFromCapture(capture, rtp.get(), why)) return {};
    std::printf("rtp uid=%u video_pt=%d video_packets=%zu pictures=%lld audio_frames=%lld\n", uid,
                rtp->video.payloadType, rtp->video.packets.size(), static_cast<long long>(rtp->video.frames),
                static_cast<long long>(rtp->audio.frames));
    out.push_back(std::move(rtp));
  }
  if (out.size() != senders.size()) {
    *why = "the senders' captures were not made (see " + dir + "/capture*.log)";
    out.clear();
  }
  return out;
}

constexpr int kRtpBasePort = 20000;

// Writes user i's SDP as dir/u<i>.sdp; false on failure.
bool writeSdps(const std::string& dir, const std::vector<const tools::CaptureRtp*>& users) {
  for (size_t i = 0; i < users.size(); ++i) {
    const int u = static_cast<int>(i);
    const std::string sdp =
        tools::SdpFor(*users[i], tools::VideoPort(kRtpBasePort, u), tools::AudioPort(kRtpBasePort, u));
    if (sdp.empty()) return false;
    std::ofstream(dir + "/u" + std::to_string(i) + ".sdp") << sdp;
  }
  return true;
}

// UDP sockets bound to 127.0.0.1 in [from, to) of this namespace.
int boundPorts(int from, int to) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  int n = 0;
  std::getline(in, line);
  while (std::getline(in, line)) {
    unsigned addr = 0, port = 0;
    if (std::sscanf(line.c_str(), " %*d: %x:%x", &addr, &port) == 2 && static_cast<int>(port) >= from &&
        static_cast<int>(port) < to)
      ++n;
  }
  return n;
}

// Until the first `users` receivers have bound their two sockets per
// stream, of `streams` streams each (bounded).
bool waitForReceivers(int users, double timeout_s, int streams = 2) {
  const double t0 = monotonicSeconds();
  const int want = 2 * streams * users;
  while (boundPorts(kRtpBasePort, kRtpBasePort + 4 * users) < want) {
    if (monotonicSeconds() - t0 > timeout_s) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The packets FFmpeg's RTP reader says it missed ("RTP: missed N packets"),
// from its log.
int64_t rtpMissed(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  int64_t n = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("RTP: missed ");
    if (at != std::string::npos) n += std::atoll(line.c_str() + at + 12);
  }
  return n;
}

std::vector<int> senderCpus() {
  const char* v = std::getenv("TAVRO_BENCH_SENDER_CPUS");
  return tools::ParseCpuList(v != nullptr ? v : "");
}

}  // namespace

// users_ffmpeg: N dir settle_s window_s [OPUS|AACLC]. In its own network
// namespace: one FFmpeg per user receives the user's stream over RTP (the
// replay sender's capture, as ours receives it) at the captured pace from
// one sending thread on the senders' cores, copies the video and encodes
// the audio to AAC 48 kbit/s mono. Besides the idle line of the FFmpegs
// over the window, "files" as users_client gives them, with the packets
// FFmpeg says it missed. Users that lost frames or audio are said beside
// the figures.
int usersFfmpegBody(const std::vector<std::string>& args) {
  UsersArgs a;
  if (!parseUsersArgs(args, &a) || a.users <= 0) return 2;
  const int users = a.users, settle = a.settle, window = a.window;
  const std::string& dir = a.dir;
  if (std::system("ip link set lo up") != 0) return 3;
  // The senders of ours' rows: one stream, joined a second in.
  std::vector<ReplaySender> senders = replaySenders(1, settle + window, a.audio);
  senders[0].join_s = 1;
  std::string why;
  const auto streams = senderRtp(dir, senders, settle + window + kJoinAllowance + 30, &why);
  if (streams.empty()) {
    std::fprintf(stderr, "ffmpeg over RTP: %s\n", why.c_str());
    return 3;
  }
  const std::vector<const tools::CaptureRtp*> of(static_cast<size_t>(users), streams[0].get());
  if (!writeSdps(dir, of)) {
    std::fprintf(stderr, "ffmpeg over RTP: no SDP\n");
    return 3;
  }
  const int64_t drops0 = test_support::udp_counter("RcvbufErrors");
  // An SDP input gives up after 10 s without a packet, and its first
  // SIGTERM does not wake a read that waits: each user's stream starts as
  // its FFmpeg listens (200 FFmpegs take longer than 10 s to start on two
  // cores), and after the last packet each ends within stopAll's wait with
  // its files whole. A longer "-listen_timeout" would outlast that wait.
  const double listen_s = 30 + users * 0.2;
  std::vector<pid_t> pids;
  for (int i = 0; i < users; ++i) {
    const std::string out = dir + "/u" + std::to_string(i);
    pids.push_back(spawnProgram({context().ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "warning",
                                 "-y", "-protocol_whitelist", "file,udp,rtp", "-i", out + ".sdp", "-map", "0:v",
                                 "-c:v", "copy", out + "_.mp4", "-map", "0:a", "-c:a", "aac", "-b:a", "48k", "-ac",
                                 "1", out + "_.aac"},
                                out + ".log"));
  }
  int status = 0;
  tools::RtpReplay replay(of, kRtpBasePort);
  // Both streams' RTP and RTCP sockets.
  const auto listens = [](int u) {
    const int from = tools::VideoPort(kRtpBasePort, u);
    return boundPorts(from, from + 4) == 4;
  };
  if (std::any_of(pids.begin(), pids.end(), [](pid_t p) { return p <= 0; })) {
    std::fprintf(stderr, "ffmpeg over RTP: an FFmpeg does not start\n");
    status = 3;
  } else if (!replay.start(senderCpus(), listens)) {
    std::fprintf(stderr, "ffmpeg over RTP: the sender does not start\n");
    status = 3;
  } else if (!waitForReceivers(users, listen_s)) {
    std::fprintf(stderr, "ffmpeg over RTP: not every FFmpeg listens (see %s/u0.log)\n", dir.c_str());
    status = 3;
  }
  int64_t in_window = -1;
  if (status == 0 && !measureAfterSettling(pids, settle, window, &in_window)) {
    std::fprintf(stderr, "ffmpeg over RTP: the FFmpegs' figures are unreadable (one ended?)\n");
    status = 3;
  }
  replay.stop();
  // What is on its way is read before the receivers end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stopAll(pids);
  const int64_t drops1 = test_support::udp_counter("RcvbufErrors");
  int with_video = 0, complete = 0, with_audio = 0;
  double worst = 1, longest_gap = 0;
  int64_t missed = 0;
  std::vector<double> frame_shares, audio_shares;
  for (int i = 0; i < users; ++i) {
    const std::string out = dir + "/u" + std::to_string(i);
    const VideoFrames v = videoFrames(dir, "u" + std::to_string(i) + "_");
    with_video += v.frames > 0;
    const int64_t sent = replay.picturesSent(i);
    const double share = sent <= 0 ? 0 : static_cast<double>(v.frames) / sent;
    worst = std::min(worst, share);
    complete += share >= 0.95;
    longest_gap = std::max(longest_gap, v.longest_gap_s);
    // AAC frames of 1024 samples against Opus frames of 960.
    const int64_t audio_sent = replay.audioFramesSent(i);
    const double audio_share = audio_sent <= 0 ? 0 : audioPackets(out + "_.aac") * 1024.0 / (audio_sent * 960.0);
    with_audio += audio_share >= 0.95;
    frame_shares.push_back(share);
    audio_shares.push_back(audio_share);
    missed += rtpMissed(out + ".log");
  }
  const int64_t drops = drops0 < 0 || drops1 < 0 ? -1 : drops1 - drops0;
  std::printf("files with_video=%d worst_frames=%.4f rcvbuf_errors=%lld recorder_drops=%lld complete=%d "
              "longest_gap_s=%.3f with_audio=%d rtp_missed=%lld send_errors=%lld window_rcvbuf_errors=%lld "
              "median_frames=%.4f median_audio=%.4f worst_audio=%.4f\n",
              with_video, worst, static_cast<long long>(drops), static_cast<long long>(drops), complete,
              longest_gap, with_audio, static_cast<long long>(missed),
              static_cast<long long>(replay.sendErrors()), static_cast<long long>(in_window),
              medianOf(frame_shares), medianOf(audio_shares),
              audio_shares.empty() ? 0 : *std::min_element(audio_shares.begin(), audio_shares.end()));
  if (status == 0 && (complete < users || with_audio < users)) {
    std::fprintf(stderr, "ffmpeg over RTP: %d of %d users kept 95 %% of their frames, %d their audio\n", complete,
                 users, with_audio);
  }
  return status;
}

// mix_ffmpeg: dir settle_s window_s. In its own network namespace: one
// FFmpeg receives the four mix senders' video over RTP (their captures)
// at the captured pace from one sending thread on the senders' cores:
// decode, xstack, libx264 with the canvas encoder's options. Besides the
// idle line over the window, "mix": its output's frames per second.
int mixFfmpegBody(const std::vector<std::string>& args) {
  std::string dir;
  int settle = 0, window = 0;
  if (!parseMixArgs(args, &dir, &settle, &window)) return 2;
  if (std::system("ip link set lo up") != 0) return 3;
  std::string why;
  const auto streams = senderRtp(dir, replaySenders(kMixUsers, settle + window), settle + window + kJoinAllowance + 30,
                                 &why);
  if (streams.empty()) {
    std::fprintf(stderr, "ffmpeg over RTP: %s\n", why.c_str());
    return 3;
  }
  std::vector<const tools::CaptureRtp*> of;
  std::vector<std::string> inputs;
  for (const auto& s : streams) {
    // Ours records video only by unsubscribing the senders' audio, so the
    // server forwards none of it; FFmpeg gets none either.
    s->audio = tools::RtpStream{};
    inputs.push_back(dir + "/u" + std::to_string(of.size()) + ".sdp");
    of.push_back(s.get());
  }
  if (!writeSdps(dir, of)) return 3;
  const int64_t drops0 = test_support::udp_counter("RcvbufErrors");
  const std::string out = dir + "/mix.ts";
  const pid_t pid = spawnProgram(
      ffmpegComposite(inputs, 0, out, kCanvasX264Params, {"-protocol_whitelist", "file,udp,rtp"}), dir + "/mix.log");
  int status = 0;
  tools::RtpReplay replay(of, kRtpBasePort);
  // FFmpeg opens its inputs one by one, each once the one before has shown
  // its streams. Each user's stream starts as its input listens, so that
  // every input gets its stream from the first key frame and parameter sets
  // on, as ours does (a later input would join its stream midway and wait
  // for the next key frame); the settling time starts once all listen.
  const auto listens = [](int u) {
    const int from = tools::VideoPort(kRtpBasePort, u);
    return boundPorts(from, from + 2) == 2;
  };
  if (pid <= 0 || !replay.start(senderCpus(), listens) || !waitForReceivers(kMixUsers, 30, 1)) {
    std::fprintf(stderr, "ffmpeg over RTP: FFmpeg does not listen (see %s/mix.log)\n", dir.c_str());
    status = 3;
  }
  int64_t in_window = -1;
  if (status == 0 && !measureAfterSettling({pid}, settle, window, &in_window)) status = 3;
  replay.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stopAll({pid});
  const int64_t drops1 = test_support::udp_counter("RcvbufErrors");
  // Its inputs opened one by one, the first ones unread meanwhile: their
  // drops come before the window.
  std::printf("mix fps=%.3f rtp_missed=%lld rcvbuf_errors=%lld window_rcvbuf_errors=%lld\n",
              framesPerSecond(videoFrames(dir, "mix")), static_cast<long long>(rtpMissed(dir + "/mix.log")),
              static_cast<long long>(drops0 < 0 || drops1 < 0 ? -1 : drops1 - drops0),
              static_cast<long long>(in_window));
  return status;
}

// mix_client: dir settle_s window_s. In its own network namespace: four
// replay senders (H.264 640x360 at 15 fps) recorded in mix mode on a
// 1280x720 canvas at 15 fps, video only. Besides the idle line of its
// Quintrel, "mix": the canvas file's frames per second and the users whose
// video the recorder decoded.
int mixClientBody(const std::vector<std::string>& args) {
  std::string dir;
  int settle = 0, window = 0;
  if (!parseMixArgs(args, &dir, &settle, &window)) return 2;
  std::vector<ReplaySender> senders = replaySenders(kMixUsers, settle + window);
  const int run_s = settle + window + kJoinAllowance + 30;
  std::string settings;
  const pid_t channel = startChannel(dir, replayScript("mix", run_s, senders, kRecorderUid), &settings, true);
  if (channel <= 0) return 3;
  const std::string canvas = "1280,720," + std::to_string(kCanvasFps) + ",1200";
  const pid_t recorder = startRecorder(dir, "mix", settings, run_s, kRecorderUid,
                                       {"--mode", "mix", "--mix_resolution", canvas, "--video_only"});
  const int status = measureService(recorder, dir, settle, window, "onFirstRemoteVideoDecoded", kMixUsers);
  stopChild(recorder, 10000);
  stopChild(channel, 30000);
  std::printf("mix fps=%.3f users=%d\n", framesPerSecond(videoFrames(dir + "/rec", "")),
              distinctUids(dir + "/record_channel.log", "onFirstRemoteVideoDecoded"));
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
  const pid_t recorder = startRecorder(dir, "idle", settings, settle + window + 5);
  const int status = measureService(recorder, dir, settle, window);
  stopChild(recorder, 10000);
  if (channel > 0) stopChild(channel);
  return status;
}

bool writeScalingChart(const std::string& path) {
  const Registry& reg = Registry::get();
  const struct {
    const char* metric;
    const char* title;
  } figures[] = {{"cpu_pct", "CPU, % of one core"}, {"rss", "resident memory, MiB"}, {"threads", "threads"}};
  std::vector<ChartPanel> panels;
  bool any = false;
  // One line per side and senders' codec, over the user counts of either.
  std::vector<int> users;
  std::vector<std::string> codecs;
  for (const UsersCase& c : usersCases()) {
    if (std::find(users.begin(), users.end(), c.users) == users.end()) users.push_back(c.users);
    if (std::find(codecs.begin(), codecs.end(), c.audio) == codecs.end()) codecs.push_back(c.audio);
  }
  for (const auto& f : figures) {
    ChartPanel panel{f.title, {}, {}};
    for (int n : users) panel.x.push_back(n);
    for (const std::string& audio : codecs) {
      const bool aac = audio == "AACLC";
      const std::string tail = codecs.size() > 1 ? (aac ? ", AAC-LC" : ", Opus") : "";
      ChartSeries ours{"ours" + tail, {}, {30, 90, 200}};
      ChartSeries ffmpeg{"FFmpeg, one per user" + tail, {}, {200, 60, 40}};
      if (aac) {
        ours = {ours.name, {}, {40, 160, 60}};
        ffmpeg = {ffmpeg.name, {}, {240, 150, 20}};
      }
      for (int n : users) {
        ours.y.push_back(reg.median(usersCaseId(audio, n), "ours", f.metric));
        ffmpeg.y.push_back(reg.median(usersCaseId(audio, n), "ffmpeg", f.metric));
        any = any || !std::isnan(ours.y.back());
      }
      panel.series.push_back(ours);
      panel.series.push_back(ffmpeg);
    }
    panels.push_back(panel);
  }
  return any && writeLineChart(path, "users recorded individually", panels);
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
      addSide(c.id + "/ffmpeg_file", [&c](benchmark::State& s) { usersFileReference(s, c); });
    }
    const std::string label = "real client, " + std::to_string(c.users) + (c.users == 1 ? " user" : " users") +
                              (c.audio == "AACLC" ? ", AAC-LC" : "");
    // 200 users: at most 0.7x, beside an FFmpeg that did its whole work.
    TableSpec cpu{c.id, label, "cpu_pct_per_user", "CPU % of a core per user", c.users >= 200 ? 0.7 : 1.0};
    cpu.whole_work = true;
    addRow(cpu);
    addRow({c.id, "", "cpu_pct_per_user", "  FFmpeg from files, no RTP", 0, 0, false, 0, false,
            "ffmpeg_file"});
    addRow({c.id, "", "cpu_pct", "CPU % of a core"});
    addRow({c.id, "", "rss", "resident memory MiB"});
    addRow({c.id, "", "rss_per_user", "  per user"});
    addRow({c.id, "", "threads", "threads"});
    addRow({c.id, "", "threads_per_user", "  per user"});
    addRow({c.id, "", "users_known", "users the recorder knew"});
    addRow({c.id, "", "with_video", "users with a video file", 0, 0, false, static_cast<double>(c.users), false});
    addRow({c.id, "", "complete", "users with 95 % of frames", 0, 0, false, static_cast<double>(c.users), false});
    addRow({c.id, "", "with_audio", "users with 95 % of audio", 0, 0, false, static_cast<double>(c.users), false});
    addRow({c.id, "", "worst_frames", "frames kept / sent, worst user", 0, 0, false, 0.95, false});
    addRow({c.id, "", "median_frames", "  median user"});
    addRow({c.id, "", "worst_audio", "audio kept / sent, worst user"});
    addRow({c.id, "", "median_audio", "  median user"});
    addRow({c.id, "", "longest_gap_s", "longest freeze of any user, s"});
    addRow({c.id, "", "jobs_dropped", "jobs dropped by full queues"});
    addRow({c.id, "", "audio_jobs_dropped", "  audio packets"});
    addRow({c.id, "", "video_jobs_dropped", "  video packets"});
    addRow({c.id, "", "queue_drops", "datagrams dropped from receive queues"});
    addRow({c.id, "", "lag_ms", "  the loop behind its reader at most, ms"});
    addRow({c.id, "", "clock_lag_ms", "10 ms audio pulls behind real time at most, ms"});
    addRow({c.id, "", "rcvbuf_errors", "UDP receive-buffer drops"});
    addRow({c.id, "", "standin_drops", "  at the VUR stand-in"});
    addRow({c.id, "", "recorder_drops", "  at the recorder"});
    addRow({c.id, "", "rtp_missed", "FFmpeg's RTP packets missed"});
    addRow({c.id, "", "window_rcvbuf_errors", "  its UDP drops in the window"});
  }
  addSide(std::string(kMixCase) + "/ours", &mixOurs);
  if (!context().ours_only) {
    addSide(std::string(kMixCase) + "/ffmpeg", &mixReference);
    addSide(std::string(kMixCase) + "/ffmpeg_file", &mixFileReference);
  }
  addRow({kMixCase, "real client, mix 4 x 360p -> 720p", "cpu_pct", "CPU % of a core, live pace", 1.0});
  addRow({kMixCase, "", "cpu_pct", "  FFmpeg from files, no RTP", 0, 0, false, 0, false, "ffmpeg_file"});
  addRow({kMixCase, "", "fps", "frames written per second", 0, 0, false, kCanvasFps, false});
  addRow({kMixCase, "", "users", "users on the canvas", 0, 0, false, kMixUsers, false});
  addRow({kMixCase, "", "rss", "resident memory MiB"});
  addRow({kMixCase, "", "threads", "threads"});
  addRow({kMixCase, "", "rtp_missed", "FFmpeg's RTP packets missed"});
  addRow({kMixCase, "", "rcvbuf_errors", "UDP receive-buffer drops"});
  addRow({kMixCase, "", "window_rcvbuf_errors", "  in the window"});
}

}  // namespace bench
}  // namespace tavro
