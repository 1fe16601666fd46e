// The benchmark cases. Each case registers two benchmarks, "<case>/ours"
// and "<case>/ffmpeg", that work on the same input files; the table pairs
// them by case id.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "measure.h"

namespace tavro {
namespace bench {

struct BenchContext {
  std::string media_dir;  // inputs made by scripts/bench
  std::string work_dir;   // outputs, one folder per run
  std::string ffmpeg = "ffmpeg";
  bool ours_only = false;  // profiling runs skip the reference
  bool keep_outputs = false;
};

const BenchContext& context();
void setContext(const BenchContext& c);

// A fresh output folder for one run of one side of a case.
std::string runFolder(const std::string& case_id, const std::string& side);
std::string mediaPath(const std::string& name);

// Reports one run to the benchmark and the registry; a failed run (or an
// output that misses media) makes the benchmark fail with the reason.
void reportRun(benchmark::State& state, const std::string& case_id, const std::string& side,
               const RunResult& r, double media_s);
// False (and the run marked failed) when dir holds fewer than the given
// packets; frames lost on the way would flatter the figures.
bool checkOutput(benchmark::State& state, const std::string& dir, int64_t min_video,
                 int64_t min_audio, RunResult* r);

// Our side of a case runs as a fresh process, as FFmpeg's does: this
// program started again with "--run <body> <args...>" (after the prefix,
// a program that runs it, when one is given); standard output and error go
// to log_path.
RunResult runOurs(const std::string& body, const std::vector<std::string>& args,
                  const std::string& log_path, const std::vector<std::string>& prefix = {});

// The bodies; each returns the process's exit status.
// recorder: input.ts out_dir segment_seconds mixed_video_audio
int recorderBody(const std::vector<std::string>& args);
// peer: input.ts input.s16 out_dir. In its own file: the legacy writers'
// headers cannot share a translation unit with the codec graph's.
int peerStreamBody(const std::vector<std::string>& args);
// mix_video: out_dir user1.ts .. user4.ts
int mixVideoBody(const std::vector<std::string>& args);
// mix_audio: out_dir voice1.s16 ..
int mixAudioBody(const std::vector<std::string>& args);
// mix_client: dir settle_s window_s (in a network namespace of its own):
// four replay senders recorded in mix mode.
int mixClientBody(const std::vector<std::string>& args);
// quality_client: profile loss_pct dir seconds (in a network namespace of
// its own): an H.264 and a VP8 replay sender under loss.
int qualityClientBody(const std::vector<std::string>& args);
// idle_client: joined|unreachable dir settle_s window_s (in a network
// namespace of its own).
int idleClientBody(const std::vector<std::string>& args);
// users_client: N dir settle_s window_s (in a network namespace of its
// own): N replay senders recorded individually.
int usersClientBody(const std::vector<std::string>& args);
// users_ffmpeg: N dir settle_s window_s [OPUS] (in a network namespace of
// its own): N FFmpeg receiving one replay sender's stream each over RTP.
int usersFfmpegBody(const std::vector<std::string>& args);
// mix_ffmpeg: dir settle_s window_s (likewise): one FFmpeg composing the
// four mix senders' streams received over RTP.
int mixFfmpegBody(const std::vector<std::string>& args);

// A row of the comparison table: a figure of a case, ours against
// FFmpeg's, and its target, if any.
struct TableSpec {
  std::string case_id;
  std::string label;  // printed on the first row of a case
  std::string metric;
  std::string what;
  double max_ratio = 0;  // ours / reference at most; 0: none
  double max_ours = 0;   // ours at most (absolute); 0: none
  bool real_time = false;  // ours must reach a real-time factor of 1
  double min_ours = 0;   // ours at least (absolute); 0: none
  bool bar = true;       // a bar of the ratio chart when it has a limit
  std::string ref_side = "ffmpeg";  // the side ours is set against
  // The ratio counts only where the median run of both sides did the whole
  // work (figure "short_work" 0): a side that dropped streams spent less.
  bool whole_work = false;
};
// Rows after the fixed ones, in the order added.
void addRow(const TableSpec& row);

// One side of a case, named "<case>/<side>". The program runs every case's
// repetitions interleaved (ours, FFmpeg, ours, ...) so load drift falls on
// both sides alike.
void addSide(const std::string& name, std::function<void(benchmark::State&)> fn);

void registerIndividualCases();
void registerMixCases();
void registerSessionCases();
void registerRealClientCases();
void registerQualityCases();
void registerQueueCases();

// FFmpeg composing the four inputs on a 1280x720 canvas at live pace
// (seconds 0: inputs looped until it is stopped) into out, encoded as the
// scripted engine's canvas encoder does, or with `x264_params` (libx264's
// option string) as the real engine's does. With input_options the inputs
// pace themselves (received streams) and take those options instead.
std::vector<std::string> ffmpegComposite(const std::vector<std::string>& inputs, int seconds,
                                         const std::string& out, const std::string& x264_params = "",
                                         const std::vector<std::string>& input_options = {});

// The line charts beside the table, when any of their rows was measured;
// false otherwise or when the file cannot be written.
bool writeScalingChart(const std::string& path);
bool writeQualityChart(const std::string& path);

}  // namespace bench
}  // namespace tavro
