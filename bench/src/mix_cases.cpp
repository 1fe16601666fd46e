// Mix mode: four users' H.264 decoded, drawn by the compositor into a 2x2
// canvas, encoded at the service's encoder settings and recorded to MP4;
// and eight users' PCM mixed and recorded as AAC.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"
#include "cases.h"
#include "core_service/codec/AVDispatcher.h"
#include "core_service/codec/AVFacades.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/rtmp_renderer.h"
#include "core_service/tobrisk/layout_encoder.h"
#include "media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace tavro {
namespace bench {

namespace {

using recording::rtmp_renderer;

constexpr int kCanvasWidth = 1280;
constexpr int kCanvasHeight = 720;
constexpr int kFps = 15;
constexpr int kKbps = 1200;
constexpr int kGop = 3 * kFps;  // as the graph's encoder sets it
constexpr int64_t kBaseMs = 1000000;
constexpr uint32_t kVideoUsers[] = {11, 12, 13, 14};
constexpr int kVoices = 8;

class MediaClock final : public recording::MonotonicClock {
 public:
  uint64_t NowMs() const override { return now_.load(); }
  void set(uint64_t ms) { now_.store(ms); }

 private:
  std::atomic<uint64_t> now_{100000};
};

// What the compositor needs of the service in mix mode.
class RendererHost final : public recording::IRtmpRendererHost {
 public:
  bool engine_debug_on() const override { return false; }
  bool has_user_media() const override { return media_.load(); }
  void set_user_media() override { media_.store(true); }
  int32_t pcm_sample_rate() const override { return 0; }
  bool isVideoSubscribed(uint32_t) override { return true; }
  bool push_packet(std::unique_ptr<base::packet>) override { return true; }

 private:
  std::atomic<bool> media_{false};
};

// Hands each decoded picture to the compositor, as the engine's renderer
// callback does with the pictures it decoded.
class PictureSink final : public Corvel2::AVIO {
 public:
  explicit PictureSink(rtmp_renderer* renderer) : renderer_(renderer) {}
  int process(Corvel2::StreamInfo*, Corvel2::AVData* in, Corvel2::AVData*) override {
    const AVFrame* f = in->frame;
    if (in->codecType != Corvel2::CODEC_TYPE_RAW_VIDEO || f == nullptr) return -1;
    media::IVideoFrameObserver::VideoFrame v{};
    v.type = 0;
    v.width = f->width;
    v.height = f->height;
    v.yStride = f->linesize[0];
    v.uStride = f->linesize[1];
    v.vStride = f->linesize[2];
    v.yBuffer = f->data[0];
    v.uBuffer = f->data[1];
    v.vBuffer = f->data[2];
    v.renderTimeMs = f->pts;
    renderer_->onRenderVideoFrame(in->sid, v);
    return -1;
  }

 private:
  rtmp_renderer* renderer_;
};

// The decoder node owns the sink once linked.
class PictureSinkFacade final : public Corvel2::IAVIO {
 public:
  explicit PictureSinkFacade(rtmp_renderer* renderer) { node_ = new PictureSink(renderer); }
};

std::string twoByTwoLayout() {
  recording::VideoMixingLayout2 layout;
  layout.canvasWidth = kCanvasWidth;
  layout.canvasHeight = kCanvasHeight;
  layout.backgroundColor = "#000000";
  const double pos[4][2] = {{0, 0}, {0.5, 0}, {0, 0.5}, {0.5, 0.5}};
  for (int i = 0; i < 4; ++i) {
    recording::VideoMixingLayout2::Region r;
    r.uid = kVideoUsers[i];
    r.x = pos[i][0];
    r.y = pos[i][1];
    r.width = 0.5;
    r.height = 0.5;
    r.alpha = 1.0;
    r.renderMode = 0;
    layout.regions.push_back(r);
  }
  return recording::LayoutEncoder::EncodeLayout(layout);
}

Corvel2::GraphSettings mixGraphSettings(const std::string& dir) {
  Corvel2::GraphSettings g;
  g.recording_dir = dir + "/";
  g.serviceMode = 0;
  g.frame_rate = kFps;
  g.bitrate_kbps = kKbps;
  return g;
}

int runMixVideo(const std::vector<std::string>& inputs, const std::string& dir) {
  base::log_config::set_enabled_level(base::INFO_LOG);
  base::ConfigManager cfg;
  cfg.setLogDir(dir);
  MediaClock clock;
  RendererHost host;
  rtmp_renderer renderer(&cfg, &host, dir + "/", 0, clock);
  renderer.set_mix(true);
  renderer.set_layout_mode(recording::FRAME_MODE_CUSTOMIZED);
  renderer.set_canvas_dimension(kCanvasWidth, kCanvasHeight);
  renderer.activate_session(true);
  renderer.set_user_joined();
  for (uint32_t uid : kVideoUsers) renderer.onUserJoined(uid);
  if (!renderer.on_decoded_SEI(twoByTwoLayout())) return 4;

  Corvel2::GraphSettings g = mixGraphSettings(dir);
  g.video_only = true;
  Corvel2::CodecGraphs graphs(g, &cfg, nullptr);
  if (graphs.mainEncoder() == nullptr) return 3;
  Corvel2::AVIO* encoder = graphs.mainEncoder()->node();

  Corvel2::IAVDecoder decoder;
  PictureSinkFacade sink(&renderer);
  decoder.link(&sink);
  decoder.start();
  sink.start();

  std::vector<std::unique_ptr<PacketReader>> readers;
  for (const std::string& path : inputs) {
    readers.push_back(std::make_unique<PacketReader>());
    if (!readers.back()->open(path)) return 2;
  }

  // The engine's capture picture: one buffer, drawn into on every tick.
  AVFrame* canvas = av_frame_alloc();
  canvas->format = AV_PIX_FMT_YUV420P;
  canvas->width = kCanvasWidth;
  canvas->height = kCanvasHeight;
  if (av_frame_get_buffer(canvas, 0) < 0) return 5;

  for (int64_t tick = 0;; ++tick) {
    bool all = true;
    for (size_t u = 0; u < readers.size(); ++u) {
      PacketReader::Packet p;
      bool got = readers[u]->next(&p);
      while (got && !p.video) got = readers[u]->next(&p);
      if (!got) {
        all = false;
        break;
      }
      Corvel2::AVData d;
      d.packet = av_packet_alloc();
      av_packet_ref(d.packet, readers[u]->raw());
      d.codecType = Corvel2::CODEC_TYPE_H264;
      d.sid = kVideoUsers[u];
      d.pts = kBaseMs + p.ms;
      decoder.node()->Push(&d);
    }
    if (!all) break;

    const int64_t ms = kBaseMs + tick * 1000 / kFps;
    clock.set(static_cast<uint64_t>(ms));
    if (av_frame_make_writable(canvas) < 0) return 5;
    media::IVideoFrameObserver::VideoFrame v{};
    v.width = kCanvasWidth;
    v.height = kCanvasHeight;
    v.yStride = canvas->linesize[0];
    v.uStride = canvas->linesize[1];
    v.vStride = canvas->linesize[2];
    v.yBuffer = canvas->data[0];
    v.uBuffer = canvas->data[1];
    v.vBuffer = canvas->data[2];
    if (!renderer.onCaptureVideoFrame(v)) continue;

    Corvel2::AVData c;
    c.frame = canvas;  // lent: taken back before the record goes
    c.frame->pts = ms;
    c.codecType = Corvel2::CODEC_TYPE_RAW_VIDEO;
    c.sid = 0;
    c.width = kCanvasWidth;
    c.height = kCanvasHeight;
    c.pts = ms;
    encoder->Push(&c);
    c.frame = nullptr;
  }

  Corvel2::AVData stop;
  stop.sid = 0;
  stop.extra_event = Corvel2::EXTRA_EVENT_VIDEO_STOPPED;
  encoder->Push(&stop);
  decoder.cleanup();
  graphs.cleanup();
  av_frame_free(&canvas);
  cfg.setLogDir("");
  return 0;
}

// The media engine mixes the users' playout audio before the compositor
// sees it; no mixer of that kind lives in the recorder, so this plain
// saturating sum stands in for it.
void mixBlocks(const std::vector<std::vector<int16_t>>& in, int16_t* out) {
  for (int i = 0; i < PcmReader::kBlockSamples; ++i) {
    int32_t sum = 0;
    for (const auto& b : in) sum += b[static_cast<size_t>(i)];
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
  }
}

int runMixAudio(const std::vector<std::string>& inputs, const std::string& dir) {
  base::log_config::set_enabled_level(base::INFO_LOG);
  base::ConfigManager cfg;
  cfg.setLogDir(dir);
  MediaClock clock;
  RendererHost host;
  rtmp_renderer renderer(&cfg, &host, dir + "/", 0, clock);
  renderer.set_mix(true);
  renderer.activate_session(true);
  renderer.set_user_joined();

  Corvel2::GraphSettings g = mixGraphSettings(dir);
  g.audio_only = true;
  Corvel2::CodecGraphs graphs(g, &cfg, nullptr);
  if (graphs.mainEncoder() == nullptr) return 3;

  std::vector<std::unique_ptr<PcmReader>> readers;
  for (const std::string& path : inputs) {
    readers.push_back(std::make_unique<PcmReader>());
    if (!readers.back()->open(path)) return 2;
  }
  std::vector<std::vector<int16_t>> blocks(inputs.size(),
                                           std::vector<int16_t>(PcmReader::kBlockSamples));
  std::vector<int16_t> mixed(PcmReader::kBlockSamples);
  std::vector<int16_t> captured(PcmReader::kBlockSamples);
  {
    Corvel2::IAVDispatcher disp(0, graphs.mainEncoder());
    for (int64_t block = 0;; ++block) {
      bool all = true;
      for (size_t u = 0; u < readers.size() && all; ++u) all = readers[u]->next(blocks[u].data());
      if (!all) break;
      mixBlocks(blocks, mixed.data());
      const int64_t ms = kBaseMs + block * 10;
      clock.set(static_cast<uint64_t>(ms));

      // Playout audio saved by the compositor, handed back as capture audio.
      media::IAudioFrameObserver::AudioFrame playout{0, PcmReader::kBlockSamples, 2, 1,
                                                     PcmReader::kRate, mixed.data(), ms, 0};
      renderer.onPlaybackAudioFrame(playout);
      media::IAudioFrameObserver::AudioFrame capture{0, PcmReader::kBlockSamples, 2, 1,
                                                     PcmReader::kRate, captured.data(), ms, 0};
      renderer.onRecordAudioFrame(capture);
      disp.DispatchAudio(Corvel2::CODEC_TYPE_RAW_AUDIO, 1,
                         reinterpret_cast<const uint8_t*>(captured.data()),
                         PcmReader::kBlockSamples * 2, ms);
    }
    disp.StopStream(Corvel2::EXTRA_EVENT_AUDIO_STOPPED);
  }
  graphs.cleanup();
  cfg.setLogDir("");
  return 0;
}

std::vector<std::string> ffmpegArgs() {
  return {context().ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y"};
}

std::vector<std::string> videoInputs() {
  std::vector<std::string> v;
  for (int i = 1; i <= 4; ++i) v.push_back(mediaPath("mix_user" + std::to_string(i) + ".ts"));
  return v;
}

std::vector<std::string> voiceInputs() {
  std::vector<std::string> v;
  for (int i = 1; i <= kVoices; ++i) v.push_back(mediaPath("voice" + std::to_string(i) + ".s16"));
  return v;
}

void add(const std::string& name, std::function<void(benchmark::State&)> fn) {
  addSide(name, std::move(fn));
}

}  // namespace

int mixVideoBody(const std::vector<std::string>& args) {
  if (args.size() != 5) return 2;
  return runMixVideo(std::vector<std::string>(args.begin() + 1, args.end()), args[0]);
}

int mixAudioBody(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  return runMixAudio(std::vector<std::string>(args.begin() + 1, args.end()), args[0]);
}

void registerMixCases() {
  static const std::vector<std::string> videos = videoInputs();
  static double video_s = 1e9;
  static int64_t frames = INT64_MAX;
  for (const std::string& v : videos) {
    video_s = std::min(video_s, mediaSeconds(v));
    frames = std::min(frames, probeFile(v).video_packets);
  }
  const bool ref = !context().ours_only;
  if (video_s > 0 && video_s < 1e9) {
    add("mix_video/ours", [](benchmark::State& s) {
      for (auto _ : s) {
        const std::string dir = runFolder("mix_video", "ours");
        std::vector<std::string> args = {dir};
        args.insert(args.end(), videos.begin(), videos.end());
        RunResult r = runOurs("mix_video", args, dir + "/ours.log");
        checkOutput(s, dir, frames - 2, 0, &r);
        reportRun(s, "mix_video", "ours", r, video_s);
        if (!context().keep_outputs) removeTree(dir);
      }
    });
    if (ref) {
      add("mix_video/ffmpeg", [](benchmark::State& s) {
        for (auto _ : s) {
          const std::string dir = runFolder("mix_video", "ffmpeg");
          auto a = ffmpegArgs();
          a.insert(a.end(), {"-filter_complex_threads", "1"});
          for (const std::string& v : videos) a.insert(a.end(), {"-threads", "1", "-i", v});
          a.insert(a.end(),
                   {"-filter_complex",
                    "[0:v][1:v][2:v][3:v]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[v]", "-map",
                    "[v]", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                    "-profile:v", "high", "-b:v", std::to_string(kKbps) + "k", "-maxrate",
                    std::to_string(kKbps) + "k", "-bufsize", std::to_string(kKbps) + "k", "-g",
                    std::to_string(kGop), "-r", std::to_string(kFps), "-threads", "1",
                    dir + "/out.mp4"});
          RunResult r = runProgram(a, dir + "/ffmpeg.log");
          checkOutput(s, dir, frames - 2, 0, &r);
          reportRun(s, "mix_video", "ffmpeg", r, video_s);
          if (!context().keep_outputs) removeTree(dir);
        }
      });
    }
  } else {
    std::fprintf(stderr, "bench: mix-mode inputs missing in %s\n", context().media_dir.c_str());
  }

  static const std::vector<std::string> voices = voiceInputs();
  static double voice_s = 1e9;
  for (const std::string& v : voices) voice_s = std::min(voice_s, pcmSeconds(v));
  if (voice_s <= 0 || voice_s >= 1e9) {
    std::fprintf(stderr, "bench: audio-mix inputs missing in %s\n", context().media_dir.c_str());
    return;
  }
  static const int64_t aac_frames = static_cast<int64_t>(voice_s * PcmReader::kRate / 1024) - 2;
  add("mix_audio/ours", [](benchmark::State& s) {
    for (auto _ : s) {
      const std::string dir = runFolder("mix_audio", "ours");
      std::vector<std::string> args = {dir};
      args.insert(args.end(), voices.begin(), voices.end());
      RunResult r = runOurs("mix_audio", args, dir + "/ours.log");
      checkOutput(s, dir, 0, aac_frames, &r);
      reportRun(s, "mix_audio", "ours", r, voice_s);
      if (!context().keep_outputs) removeTree(dir);
    }
  });
  if (ref) {
    add("mix_audio/ffmpeg", [](benchmark::State& s) {
      for (auto _ : s) {
        const std::string dir = runFolder("mix_audio", "ffmpeg");
        auto a = ffmpegArgs();
        a.insert(a.end(), {"-filter_complex_threads", "1"});
        for (const std::string& v : voices) {
          a.insert(a.end(), {"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", v});
        }
        a.insert(a.end(), {"-filter_complex",
                           "amix=inputs=" + std::to_string(kVoices) + ":normalize=0", "-c:a",
                           "aac", "-b:a", "48k", "-ac", "1", dir + "/out.aac"});
        RunResult r = runProgram(a, dir + "/ffmpeg.log");
        checkOutput(s, dir, 0, aac_frames, &r);
        reportRun(s, "mix_audio", "ffmpeg", r, voice_s);
        if (!context().keep_outputs) removeTree(dir);
      }
    });
  }
}

}  // namespace bench
}  // namespace tavro
