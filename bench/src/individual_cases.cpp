// Individual mode: one user's H.264 and AAC written without transcoding,
// into MP4 and into MPEG-TS segments with playlists; and the same user
// through the per-user stream, which gets decoded PCM from the engine and
// so encodes its own AAC.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "cases.h"
#include "core_service/codec/AVDispatcher.h"
#include "core_service/codec/graph_builder.h"
#include "media_input.h"

namespace tavro {
namespace bench {

namespace {

using Corvel2::CODEC_TYPE_AAC_DATA;
using Corvel2::CODEC_TYPE_H264;

constexpr uint32_t kUid = 1001;
// Local stream times are large monotonic milliseconds in the service.
constexpr int64_t kBaseMs = 1000000;
constexpr int kSegmentSeconds = 10;
// The individual modes' container choice: 0 MP4 (and AAC), 4 MPEG-TS only.
constexpr int kMp4Mode = 0;
constexpr int kTsMode = 4;

// The recorder path as a per-user stream drives it: frames through the
// user's dispatcher into the main graph the service builds.
int runRecorderPath(const std::string& ts_path, const std::string& dir, int segment_seconds,
                    int mixed_video_audio) {
  base::log_config::set_enabled_level(base::INFO_LOG);
  base::ConfigManager cfg;
  cfg.setLogDir(dir);
  Corvel2::GraphSettings g;
  g.recording_dir = dir + "/";
  g.segmentDuration = segment_seconds;
  g.mixedVideoAudio = mixed_video_audio;
  g.serviceMode = 0;
  Corvel2::CodecGraphs graphs(g, &cfg, nullptr);
  if (graphs.mainEncoder() == nullptr) return 3;
  {
    Corvel2::IAVDispatcher disp(kUid, graphs.mainEncoder());
    PacketReader in;
    if (!in.open(ts_path)) return 2;
    PacketReader::Packet p;
    while (in.next(&p)) {
      const int64_t ms = kBaseMs + p.ms;
      if (p.video) {
        disp.DispatchVideo(CODEC_TYPE_H264, p.data, p.size,
                           p.key ? Corvel2::IAV_PICTURE_TYPE_I : Corvel2::IAV_PICTURE_TYPE_P, 0,
                           in.width(), in.height(), ms);
      } else {
        disp.DispatchAudio(CODEC_TYPE_AAC_DATA, in.channels(), p.data, p.size, ms);
      }
    }
    disp.StopStream(Corvel2::EXTRA_EVENT_VIDEO_STOPPED);
    disp.StopStream(Corvel2::EXTRA_EVENT_AUDIO_STOPPED);
    disp.StopStream(Corvel2::EXTRA_EVENT_SESSION_STOPPED);
  }
  graphs.cleanup();
  cfg.setLogDir("");
  return 0;
}

std::vector<std::string> ffmpegArgs() {
  return {context().ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y"};
}

struct Input {
  std::string ts;
  std::string pcm;
  double seconds = 0;
  int64_t video_frames = 0;
  int64_t audio_frames = 0;
};

Input userInput() {
  Input in;
  in.ts = mediaPath("user.ts");
  in.pcm = mediaPath("user.s16");
  in.seconds = mediaSeconds(in.ts);
  const FileContents c = probeFile(in.ts);
  in.video_frames = c.video_packets;
  in.audio_frames = c.audio_packets;
  return in;
}

// Our files may miss the frame the dispatcher still holds at the end.
int64_t almostAll(int64_t n) { return n - std::max<int64_t>(2, n / 100); }

void oursRecorder(benchmark::State& state, const std::string& case_id, const Input& in,
                  int segment_seconds, int mixed_video_audio) {
  for (auto _ : state) {
    const std::string dir = runFolder(case_id, "ours");
    RunResult r = runOurs("recorder",
                          {in.ts, dir, std::to_string(segment_seconds),
                           std::to_string(mixed_video_audio)},
                          dir + "/ours.log");
    checkOutput(state, dir, almostAll(in.video_frames), almostAll(in.audio_frames), &r);
    reportRun(state, case_id, "ours", r, in.seconds);
    if (!context().keep_outputs) removeTree(dir);
  }
}

void ffmpegRun(benchmark::State& state, const std::string& case_id, const Input& in,
               const std::function<std::vector<std::string>(const std::string&)>& command,
               int64_t min_video, int64_t min_audio) {
  for (auto _ : state) {
    const std::string dir = runFolder(case_id, "ffmpeg");
    RunResult r = runProgram(command(dir), dir + "/ffmpeg.log");
    checkOutput(state, dir, min_video, min_audio, &r);
    reportRun(state, case_id, "ffmpeg", r, in.seconds);
    if (!context().keep_outputs) removeTree(dir);
  }
}

}  // namespace

int recorderBody(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  return runRecorderPath(args[0], args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
}

void registerIndividualCases() {
  static const Input in = userInput();
  if (in.seconds <= 0) {
    std::fprintf(stderr, "bench: no readable %s\n", in.ts.c_str());
    return;
  }
  auto add = [](const std::string& name, std::function<void(benchmark::State&)> fn) {
    addSide(name, std::move(fn));
  };
  const bool ref = !context().ours_only;

  // What either program costs before it touches any media.
  add("startup/ours", [](benchmark::State& s) {
    for (auto _ : s) {
      const std::string dir = runFolder("startup", "ours");
      reportRun(s, "startup", "ours", runOurs("start", {}, dir + "/ours.log"), 0);
      if (!context().keep_outputs) removeTree(dir);
    }
  });
  if (ref) {
    add("startup/ffmpeg", [](benchmark::State& s) {
      for (auto _ : s) {
        const std::string dir = runFolder("startup", "ffmpeg");
        auto a = ffmpegArgs();
        a.insert(a.end(), {"-f", "lavfi", "-i", "anullsrc=d=0", "-f", "null", "-"});
        reportRun(s, "startup", "ffmpeg", runProgram(a, dir + "/ffmpeg.log"), 0);
        if (!context().keep_outputs) removeTree(dir);
      }
    });
  }

  add("individual_mp4/ours", [](benchmark::State& s) { oursRecorder(s, "individual_mp4", in, 0, kMp4Mode); });
  if (ref) {
    add("individual_mp4/ffmpeg", [](benchmark::State& s) {
      ffmpegRun(s, "individual_mp4", in, [](const std::string& dir) {
        auto a = ffmpegArgs();
        a.insert(a.end(), {"-i", in.ts, "-c", "copy", dir + "/out.mp4"});
        return a;
      }, in.video_frames, in.audio_frames);
    });
  }

  add("individual_hls/ours",
      [](benchmark::State& s) { oursRecorder(s, "individual_hls", in, kSegmentSeconds, kTsMode); });
  if (ref) {
    add("individual_hls/ffmpeg", [](benchmark::State& s) {
      ffmpegRun(s, "individual_hls", in, [](const std::string& dir) {
        auto a = ffmpegArgs();
        a.insert(a.end(), {"-i", in.ts, "-c", "copy", "-f", "hls", "-hls_time",
                           std::to_string(kSegmentSeconds), "-hls_list_size", "0",
                           "-hls_segment_filename", dir + "/seg_%05d.ts", dir + "/out.m3u8"});
        return a;
      }, in.video_frames, in.audio_frames);
    });
  }

  add("individual_peer/ours", [](benchmark::State& s) {
    for (auto _ : s) {
      const std::string dir = runFolder("individual_peer", "ours");
      RunResult r = runOurs("peer", {in.ts, in.pcm, dir}, dir + "/ours.log");
      // The AAC frames are counted in 1024-sample frames of the PCM.
      const int64_t aac_frames =
          static_cast<int64_t>(pcmSeconds(in.pcm) * PcmReader::kRate / 1024);
      checkOutput(s, dir, almostAll(in.video_frames), almostAll(aac_frames), &r);
      reportRun(s, "individual_peer", "ours", r, in.seconds);
      if (!context().keep_outputs) removeTree(dir);
    }
  });
  if (ref) {
    add("individual_peer/ffmpeg", [](benchmark::State& s) {
      const int64_t aac_frames =
          static_cast<int64_t>(pcmSeconds(in.pcm) * PcmReader::kRate / 1024);
      ffmpegRun(s, "individual_peer", in, [](const std::string& dir) {
        auto a = ffmpegArgs();
        a.insert(a.end(), {"-i", in.ts, "-f", "s16le", "-ar", "48000", "-ac", "1", "-i", in.pcm,
                           "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a",
                           "48k", "-threads", "1", dir + "/out.mp4"});
        return a;
      }, in.video_frames, almostAll(aac_frames));
    });
  }
}

}  // namespace bench
}  // namespace tavro
