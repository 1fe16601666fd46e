// Receive quality of the real client: what share of the frames a sender
// sent reaches the user's file, and the longest freeze in it, per codec
// (an H.264 and a VP8 replay sender, 640x360 at 30 fps, as a production
// channel's), with random loss plus bursts and some reordering towards the
// recorder (the VUR stand-in's loss controls), in the communication and the
// live profile. Ours only: FFmpeg receives no such channel.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "real_channel.h"
#include "report.h"

namespace tavro {
namespace bench {

namespace {

constexpr uint32_t kRecorderUid = 999;
constexpr uint32_t kH264Uid = 2001;
constexpr uint32_t kVp8Uid = 2002;
constexpr const char* kProfiles[] = {"communication", "live"};

struct QualityCase {
  std::string id;
  std::string profile;
  int loss_pct;
};

int sessionSeconds() {
  const char* v = std::getenv("TAVRO_BENCH_QUALITY_SECONDS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n >= 8 ? n : 20;
}

const std::vector<QualityCase>& qualityCases() {
  static const std::vector<QualityCase> cases = [] {
    std::vector<QualityCase> out;
    for (const char* profile : kProfiles) {
      for (int n : envList("TAVRO_BENCH_QUALITY_LOSS", "0,2,5,8,12")) {
        if (n >= 0 && n < 100) out.push_back({std::string("quality_") + profile + "_" + std::to_string(n), profile, n});
      }
    }
    return out;
  }();
  return cases;
}

void ours(benchmark::State& state, const QualityCase& c) {
  for (auto _ : state) {
    const std::string dir = runFolder(c.id, "ours");
    const std::string log = dir + "/ours.log";
    const RunResult r = runInNamespace(
        "quality_client", {c.profile, std::to_string(c.loss_pct), dir, std::to_string(sessionSeconds())}, log);
    state.SetIterationTime(std::max(r.wall_s, 1e-6));
    const std::map<std::string, double> f = parseFigures(log, "quality");
    if (!r.ok || f.count("h264_frames") == 0) {
      const std::string why = r.ok ? "no figures (see " + log + ")" : r.error;
      state.SkipWithError(why.c_str());
      Registry::get().note(c.id, "not measured: " + why);
      continue;
    }
    for (const auto& kv : f) {
      Registry::get().add(c.id, "ours", kv.first, kv.second);
      state.counters[kv.first] = kv.second;
    }
    if (!context().keep_outputs) removeTree(dir);
  }
}

}  // namespace

// quality_client: profile loss_pct dir seconds. In its own network
// namespace: the two senders join once the recorder is in and stay for
// `seconds`; the loss window covers all but the first and last two
// seconds. Prints "quality h264_frames=.. h264_freeze_s=.. vp8_frames=..
// vp8_freeze_s=..".
int qualityClientBody(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  const std::string profile = args[0];
  const double loss = std::atoi(args[1].c_str()) / 100.0;
  const std::string dir = args[2];
  const int seconds = std::atoi(args[3].c_str());
  std::vector<ReplaySender> senders(2);
  senders[0].uid = kH264Uid;
  senders[0].kbps = 1200;
  senders[1].uid = kVp8Uid;
  senders[1].video = "VP8";
  senders[1].kbps = 1000;
  senders[1].tone = 660;
  for (ReplaySender& s : senders) {
    s.fps = 30;
    s.profile = profile;
    s.leave_s = seconds;
  }
  // As a real network's: a quarter of the loss again in bursts of five,
  // and a tenth of the datagrams 20 ms late.
  std::ostringstream windows;
  if (loss > 0) {
    windows << "[{\"kind\": \"loss\", \"direction\": \"to_client\", \"rate\": " << loss
            << ", \"burst\": " << loss / 4 << ", \"burst_length\": 5, \"reorder_ms\": 20, \"from\": 2, \"to\": "
            << seconds - 2 << "}]";
  }
  const std::string record_path = dir + "/record.json";
  std::string settings;
  const pid_t channel = startChannel(dir, replayScript("quality", seconds + 60, senders, kRecorderUid, windows.str()),
                                     &settings, true, {"--record-out", record_path});
  if (channel <= 0) return 3;
  std::vector<std::string> extra;
  if (profile == "live") extra.push_back("--live");
  const pid_t recorder = startRecorder(dir, "quality", settings, seconds + 60, kRecorderUid, extra);
  const std::string log = dir + "/record_channel.log";
  const bool joined = waitForLines(log, "onJoinChannelSuccess", 1, 30);
  // Each sender's stay ends at `seconds` on the channel's clock.
  if (joined) std::this_thread::sleep_for(std::chrono::seconds(seconds + 4));
  stopChild(channel, 30000);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stopChild(recorder, 10000);
  if (!joined) {
    std::fprintf(stderr, "quality: the recorder did not join\n");
    return 3;
  }
  const std::map<uint32_t, int64_t> sent = framesSent(record_path);
  std::printf("quality");
  for (const auto& who : {std::make_pair(kH264Uid, "h264"), std::make_pair(kVp8Uid, "vp8")}) {
    const VideoFrames v = videoFrames(dir + "/rec", std::to_string(who.first) + "_");
    const auto it = sent.find(who.first);
    if (it == sent.end() || it->second <= 0) {
      std::fprintf(stderr, "quality: sender %u reported no frames\n", who.first);
      return 3;
    }
    // A file that holds nothing froze for the whole stay.
    std::printf(" %s_frames=%.4f %s_freeze_s=%.3f %s_sent=%lld", who.second,
                static_cast<double>(v.frames) / it->second, who.second, v.frames > 1 ? v.longest_gap_s : seconds,
                who.second, static_cast<long long>(it->second));
  }
  std::printf("\n");
  return 0;
}

void registerQualityCases() {
  for (const QualityCase& c : qualityCases()) {
    addSide(c.id + "/ours", [&c](benchmark::State& s) { ours(s, c); });
    const std::string label = "receive, " + c.profile + ", " + std::to_string(c.loss_pct) + " %";
    addRow({c.id, label, "h264_frames", "H.264 frames kept / sent", 0, 0, false, 0.95, false});
    addRow({c.id, "", "h264_freeze_s", "H.264 longest freeze s", 0, 1.0, false, 0, false});
    addRow({c.id, "", "vp8_frames", "VP8 frames kept / sent", 0, 0, false, 0.95, false});
    addRow({c.id, "", "vp8_freeze_s", "VP8 longest freeze s", 0, 1.0, false, 0, false});
  }
}

bool writeQualityChart(const std::string& path) {
  const Registry& reg = Registry::get();
  ChartPanel frames{"frames kept / frames sent", {}, {}, 0.95};
  ChartPanel freeze{"longest freeze, s", {}, {}, 1.0};
  const struct {
    const char* codec;
    const char* name;
    uint8_t rgb[2][3];  // communication, live
  } codecs[] = {{"h264", "H.264", {{30, 90, 200}, {120, 170, 240}}}, {"vp8", "VP8", {{200, 60, 40}, {240, 150, 120}}}};
  bool any = false;
  for (const auto& codec : codecs) {
    for (int p = 0; p < 2; ++p) {
      ChartSeries fs{std::string(codec.name) + " " + kProfiles[p], {}, {}};
      std::copy(codec.rgb[p], codec.rgb[p] + 3, fs.rgb);
      ChartSeries zs = fs;
      std::vector<double> x;
      for (const QualityCase& c : qualityCases()) {
        if (c.profile != kProfiles[p]) continue;
        x.push_back(c.loss_pct);
        fs.y.push_back(reg.median(c.id, "ours", std::string(codec.codec) + "_frames"));
        zs.y.push_back(reg.median(c.id, "ours", std::string(codec.codec) + "_freeze_s"));
        any = any || !std::isnan(fs.y.back());
      }
      frames.x = freeze.x = x;
      frames.series.push_back(fs);
      freeze.series.push_back(zs);
    }
  }
  return any && writeLineChart(path, "loss towards the recorder, %", {frames, freeze});
}

}  // namespace bench
}  // namespace tavro
