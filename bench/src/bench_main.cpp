// tavro_bench: the recording pipeline against FFmpeg doing the same work on
// the same inputs, then one comparison table.
//
// Environment (scripts/bench sets it):
//   TAVRO_BENCH_MEDIA  folder of the generated inputs (required)
//   TAVRO_BENCH_WORK   folder for the outputs (default: TAVRO_BENCH_MEDIA/out)
//   TAVRO_BENCH_FFMPEG the ffmpeg program (default: ffmpeg)
//   TAVRO_BENCH_REPS   runs of every benchmark; the table takes the median
//   TAVRO_BENCH_OURS_ONLY=1  skip the references (for profiling)
//   TAVRO_BENCH_KEEP=1 keep the output files
// Google Benchmark's own flags (--benchmark_filter=...) work as usual.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cases.h"
#include "report.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tavro {
namespace bench {

namespace {

BenchContext g_context;
std::string g_self;  // this program, for the "--run" processes

std::string env(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

int allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

using Row = TableSpec;

const Row kFixedRows[] = {
    {"startup", "process start, no media", "cpu_ms", "CPU ms", 0, 0, false},
    {"startup", "", "rss", "peak memory MiB", 0, 0, false},
    {"individual_mp4", "individual, copy to MP4", "cpu_per_min", "CPU s / media min", 1.0, 0,
     false},
    {"individual_mp4", "", "net_cpu_per_min", "  less process start", 0, 0, false},
    {"individual_mp4", "", "rss", "peak memory MiB", 0, 0, false},
    {"individual_mp4", "", "rtf", "real-time factor", 0, 0, true},
    {"individual_hls", "individual, copy to TS + HLS", "cpu_per_min", "CPU s / media min", 1.0, 0,
     false},
    {"individual_hls", "", "net_cpu_per_min", "  less process start", 0, 0, false},
    {"individual_hls", "", "rss", "peak memory MiB", 0, 0, false},
    {"individual_hls", "", "rtf", "real-time factor", 0, 0, true},
    {"individual_peer", "individual, per-user stream", "cpu_per_min", "CPU s / media min", 0, 0,
     false},
    {"individual_peer", "", "net_cpu_per_min", "  less process start", 0, 0, false},
    {"individual_peer", "", "rss", "peak memory MiB", 0, 0, false},
    {"individual_peer", "", "rtf", "real-time factor", 0, 0, true},
    {"mix_session", "mix session, 4 x 360p -> 720p (scripted engine)", "cpu_per_min",
     "CPU s / media min, live pace", 1.0, 0, false},
    {"mix_session", "", "engine_cpu_per_min", "  scripted engine, taken off", 0, 0, false},
    {"mix_session", "", "undecoded_cpu_per_min", "  FFmpeg less its decode", 0, 0, false},
    {"mix_session", "", "rss", "peak memory MiB", 0, 0, false},
    {"mix_video", "mix graph, 4 x 360p -> 720p", "cpu_per_min", "CPU s / media min", 0, 0, false},
    {"mix_video", "", "rtf", "real-time factor", 0, 0, true},
    {"mix_video", "", "rss", "peak memory MiB", 0, 0, false},
    {"mix_audio", "mix, 8 x PCM -> AAC", "cpu_per_min", "CPU s / media min", 0, 0, false},
    {"mix_audio", "", "rtf", "real-time factor", 0, 0, true},
    {"mix_audio", "", "rss", "peak memory MiB", 0, 0, false},
    {"session_start", "session start (scripted engine)", "first_media_ms", "join to 1st media byte ms", 0, 1000,
     false},
    {"session_start", "", "join_ms", "join call to joined ms", 0, 0, false},
    {"session_start", "", "first_file_ms", "join to 1st file byte ms", 0, 0, false},
    {"session_start", "", "idle_rss", "idle process memory MiB", 0, 28, false},
    {"idle_joined", "idle, joined, nothing to record", "cpu_pct", "CPU % of a core", 0, 1.0,
     false},
    {"idle_joined", "", "rss", "resident memory MiB", 0, 28, false},
    {"idle_joined", "", "pss", "proportional memory MiB", 0, 0, false},
    {"idle_joined", "", "threads", "threads", 0, 0, false},
    {"idle_unreachable", "idle, servers unreachable", "cpu_pct", "CPU % of a core", 0, 2.0,
     false},
    {"idle_unreachable", "", "rss", "resident memory MiB", 0, 0, false},
    {"idle_unreachable", "", "pss", "proportional memory MiB", 0, 0, false},
    {"idle_unreachable", "", "threads", "threads", 0, 0, false},
};

// The fixed rows, then those the cases added, each case's rows together.
std::vector<Row>& addedRows() {
  static std::vector<Row> rows;
  return rows;
}
std::vector<Row> tableRows() {
  std::vector<Row> rows(std::begin(kFixedRows), std::end(kFixedRows));
  rows.insert(rows.end(), addedRows().begin(), addedRows().end());
  return rows;
}

// A figure of the table; "net_cpu_per_min" is CPU per media minute once
// the side's own process start (the startup case) is taken off.
double figure(const Registry& reg, const std::string& case_id, const char* side, const std::string& metric) {
  if (metric != "net_cpu_per_min") return reg.median(case_id, side, metric);
  const double cpu_ms = reg.median(case_id, side, "cpu_ms");
  const double start_ms = reg.median("startup", side, "cpu_ms");
  const double media_s = reg.median(case_id, side, "media_s");
  if (std::isnan(cpu_ms) || std::isnan(start_ms) || std::isnan(media_s) || media_s <= 0) {
    return std::nan("");
  }
  return std::max(cpu_ms - start_ms, 0.0) / 1000.0 * 60.0 / media_s;
}

std::string number(double v) {
  if (std::isnan(v)) return "-";
  char buf[32];
  const double a = std::fabs(v);
  std::snprintf(buf, sizeof buf, a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : a >= 1 ? "%.2f" : "%.3f",
                v);
  return buf;
}

}  // namespace

const BenchContext& context() { return g_context; }
void setContext(const BenchContext& c) { g_context = c; }

RunResult runOurs(const std::string& body, const std::vector<std::string>& args,
                  const std::string& log_path, const std::vector<std::string>& prefix) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {g_self, "--run", body});
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, log_path);
}

std::string mediaPath(const std::string& name) { return g_context.media_dir + "/" + name; }

std::string runFolder(const std::string& case_id, const std::string& side) {
  static int counter = 0;
  const std::string dir =
      g_context.work_dir + "/" + case_id + "/" + side + "-" + std::to_string(++counter);
  removeTree(dir);
  makeDirs(dir);
  return dir;
}

bool checkOutput(benchmark::State&, const std::string& dir, int64_t min_video,
                 int64_t min_audio, RunResult* r) {
  if (!r->ok) return false;
  const FileContents c = probeFolder(dir);
  if (!c.opened || c.video_packets < min_video || c.audio_packets < min_audio) {
    r->ok = false;
    r->error = "output in " + dir + " holds " + std::to_string(c.video_packets) +
               " video and " + std::to_string(c.audio_packets) + " audio packets, expected " +
               std::to_string(min_video) + " and " + std::to_string(min_audio);
    return false;
  }
  return true;
}

void reportRun(benchmark::State& state, const std::string& case_id, const std::string& side,
               const RunResult& r, double media_s) {
  state.SetIterationTime(std::max(r.wall_s, 1e-6));
  if (!r.ok) {
    state.SkipWithError((side + ": " + r.error).c_str());
    Registry::get().note(case_id, side + " failed: " + r.error);
    return;
  }
  recordRun(case_id, side, r, media_s);
  state.counters["cpu_s"] = r.cpu_s;
  state.counters["peak_MiB"] = r.peak_rss_mib;
  if (media_s <= 0) return;
  state.counters["media_s"] = media_s;
  state.counters["cpu_s_per_media_min"] = r.cpu_s * 60.0 / media_s;
  state.counters["realtime_x"] = media_s / std::max(r.wall_s, 1e-6);
}

namespace {

std::string targetText(const Row& row) {
  char buf[64] = "";
  if (row.max_ratio > 0) std::snprintf(buf, sizeof buf, "<= %.1fx", row.max_ratio);
  if (row.max_ours > 0) std::snprintf(buf, sizeof buf, "<= %s", number(row.max_ours).c_str());
  if (row.min_ours > 0) std::snprintf(buf, sizeof buf, ">= %s", number(row.min_ours).c_str());
  if (row.real_time) std::snprintf(buf, sizeof buf, ">= 1x real time");
  return buf;
}

// "met", "MISSED", "not measured", or "" for a row without a target; a
// row whose sides did not both do the whole work is "not comparable".
std::string metText(const Row& row, double ours, double ratio) {
  if (row.max_ratio > 0) return std::isnan(ratio) ? "not measured" : ratio <= row.max_ratio ? "met" : "MISSED";
  if (row.max_ours > 0) return std::isnan(ours) ? "not measured" : ours <= row.max_ours ? "met" : "MISSED";
  if (row.min_ours > 0) return std::isnan(ours) ? "not measured" : ours >= row.min_ours ? "met" : "MISSED";
  if (row.real_time) return std::isnan(ours) ? "not measured" : ours >= 1.0 ? "met" : "MISSED";
  return "";
}

}  // namespace

void printTable(int reps) {
  const Registry& reg = Registry::get();
  const std::string json_path = env("TAVRO_BENCH_JSON");
  const std::string chart_path = env("TAVRO_BENCH_CHART");
  std::vector<TableRow> table;
  // The machine's load as the runs ended: figures on a busy machine are noisy.
  std::string load = "-";
  {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    char buf[64];
    if (in >> one >> five >> fifteen) {
      std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", one, five, fifteen);
      load = buf;
    }
  }
  std::printf("\nRecording pipeline against FFmpeg (median of %d interleaved runs; %d CPUs allowed; "
              "load average %s)\n",
              reps, allowedCpus(), load.c_str());
  std::printf("%-34s %-30s %10s %10s %8s %-16s %s\n", "case", "figure", "ours", "FFmpeg", "ratio",
              "target", "met");
  std::printf("%s\n", std::string(128, '-').c_str());
  std::string last_case;
  for (const Row& row : tableRows()) {
    // A case filtered out of this run stays out of the table.
    if (!reg.ran(row.case_id)) continue;
    const double ours = figure(reg, row.case_id, "ours", row.metric);
    const double ref = figure(reg, row.case_id, row.ref_side.c_str(), row.metric);
    const bool new_case = last_case != row.case_id;
    if (new_case && !last_case.empty()) {
      for (const std::string& n : reg.notes(last_case)) std::printf("%-34s   note: %s\n", "", n.c_str());
    }
    last_case = row.case_id;
    if (g_context.ours_only && std::isnan(ours)) continue;
    const double ratio = !std::isnan(ours) && !std::isnan(ref) && ref != 0 ? ours / ref : NAN;
    const std::string target = targetText(row);
    const bool short_work = row.whole_work && (figure(reg, row.case_id, "ours", "short_work") > 0 ||
                                               figure(reg, row.case_id, row.ref_side.c_str(), "short_work") > 0);
    const std::string met = short_work ? "not comparable" : metText(row, ours, ratio);
    double of_target = NAN;
    if (row.max_ratio > 0 && !short_work) of_target = ratio / row.max_ratio;
    if (row.max_ours > 0) of_target = ours / row.max_ours;
    if (!row.bar) of_target = NAN;
    table.push_back({row.case_id, row.what, row.metric, ours, ref, ratio, target, met, of_target});
    std::printf("%-34s %-30s %10s %10s %8s %-16s %s\n", row.label.c_str(), row.what.c_str(),
                std::isnan(ours) ? "n/m" : number(ours).c_str(),
                std::isnan(ref) ? "n/m" : number(ref).c_str(),
                std::isnan(ratio) ? "-" : (number(ratio) + "x").c_str(), target.c_str(),
                met.c_str());
  }
  for (const std::string& n : reg.notes(last_case)) std::printf("%-34s   note: %s\n", "", n.c_str());
  const double buffered = reg.median("session_start", "ffmpeg", "first_buffered_ms");
  if (!std::isnan(buffered)) {
    std::printf("%-34s   note: FFmpeg's figure flushes every packet; with its default buffering "
                "the first byte came after %s ms\n", "", number(buffered).c_str());
  }
  if (!json_path.empty()) {
    if (writeJson(json_path, table, reps)) {
      std::printf("table written to %s\n", json_path.c_str());
    } else {
      std::fprintf(stderr, "bench: could not write %s\n", json_path.c_str());
    }
  }
  if (!chart_path.empty()) {
    if (writeRatioChart(chart_path, table)) {
      std::printf("ratio chart written to %s\n", chart_path.c_str());
    } else {
      std::fprintf(stderr, "bench: could not write %s\n", chart_path.c_str());
    }
  }
  if (!chart_path.empty()) {
    // Beside it: name_scaling.png and name_quality.png.
    const size_t dot = chart_path.rfind('.');
    const std::string stem = dot == std::string::npos ? chart_path : chart_path.substr(0, dot);
    if (writeScalingChart(stem + "_scaling.png")) std::printf("scaling chart written to %s_scaling.png\n", stem.c_str());
    if (writeQualityChart(stem + "_quality.png")) std::printf("quality chart written to %s_quality.png\n", stem.c_str());
  }
  std::fflush(stdout);
}

namespace {

// Every case's sides, in the order the cases registered them.
struct Side {
  std::string case_id;
  std::string name;
  std::function<void(benchmark::State&)> fn;
};
std::vector<Side>& sides() {
  static std::vector<Side> s;
  return s;
}

// Repetitions of a case alternate its sides (ours, FFmpeg, ours, ...): a
// load that drifts during the run then weighs on both medians alike.
void registerInterleaved(int reps) {
  std::vector<std::string> cases;
  for (const Side& s : sides()) {
    if (std::find(cases.begin(), cases.end(), s.case_id) == cases.end()) cases.push_back(s.case_id);
  }
  for (const std::string& c : cases) {
    for (int r = 1; r <= reps; ++r) {
      for (const Side& s : sides()) {
        if (s.case_id != c) continue;
        const auto fn = s.fn;
        benchmark::RegisterBenchmark((s.name + "/run:" + std::to_string(r)).c_str(),
                                     [fn](benchmark::State& st) { fn(st); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

void addRow(const TableSpec& row) { addedRows().push_back(row); }

void addSide(const std::string& name, std::function<void(benchmark::State&)> fn) {
  const size_t slash = name.find('/');
  sides().push_back({name.substr(0, slash), name, std::move(fn)});
}

}  // namespace bench
}  // namespace tavro

int main(int argc, char** argv) {
  using namespace tavro::bench;
  // Quiet as the reference runs ("-loglevel error").
  av_log_set_level(AV_LOG_ERROR);
  if (argc >= 3 && std::string(argv[1]) == "--run") {
    const std::string body = argv[2];
    const std::vector<std::string> args(argv + 3, argv + argc);
    if (body == "recorder") return recorderBody(args);
    if (body == "peer") return peerStreamBody(args);
    if (body == "mix_video") return mixVideoBody(args);
    if (body == "mix_audio") return mixAudioBody(args);
    if (body == "idle_client") return idleClientBody(args);
    if (body == "users_client") return usersClientBody(args);
    if (body == "mix_client") return mixClientBody(args);
    if (body == "users_ffmpeg") return usersFfmpegBody(args);
    if (body == "mix_ffmpeg") return mixFfmpegBody(args);
    if (body == "quality_client") return qualityClientBody(args);
    if (body == "start") return 0;
    std::fprintf(stderr, "tavro_bench: no body %s\n", body.c_str());
    return 2;
  }
  {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    g_self = n > 0 ? std::string(path, static_cast<size_t>(n)) : argv[0];
  }
  BenchContext c;
  c.media_dir = env("TAVRO_BENCH_MEDIA");
  if (c.media_dir.empty()) {
    std::fprintf(stderr,
                 "tavro_bench: set TAVRO_BENCH_MEDIA to the folder of the inputs "
                 "(scripts/bench makes them)\n");
    return 2;
  }
  c.work_dir = env("TAVRO_BENCH_WORK", c.media_dir + "/out");
  c.ffmpeg = env("TAVRO_BENCH_FFMPEG", "ffmpeg");
  c.ours_only = env("TAVRO_BENCH_OURS_ONLY") == "1";
  c.keep_outputs = env("TAVRO_BENCH_KEEP") == "1";
  setContext(c);
  makeDirs(c.work_dir);

  registerIndividualCases();
  registerMixCases();
  registerSessionCases();
  registerRealClientCases();
  registerQualityCases();
  registerQueueCases();

  const int reps = std::max(1, std::atoi(env("TAVRO_BENCH_REPS", "5").c_str()));
  registerInterleaved(reps);
  std::vector<char*> args(argv, argv + argc);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable(reps);
  return 0;
}
