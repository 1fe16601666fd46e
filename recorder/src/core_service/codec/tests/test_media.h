// Media generated inside the tests: YUV pictures, encoded video packets and
// PCM tones. Nothing is read from outside.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace tavro {
namespace Corvel2 {
namespace testing {

// The codecs' own notes on stderr say nothing the tests check.
inline const int kQuietCodecs = (av_log_set_level(AV_LOG_ERROR), 0);

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// A planar YUV 4:2:0 picture with a moving gradient.
inline FramePtr makePicture(int w, int h, int64_t pts, int seed = 0) {
  FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  f->pts = pts;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>((x + y + seed * 3) & 0xff);
  for (int y = 0; y < (h + 1) / 2; ++y)
    for (int x = 0; x < (w + 1) / 2; ++x) {
      f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(96 + (x & 31));
      f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(160 - (y & 31));
    }
  return f;
}

// Encodes `count` pictures of w x h with the named FFmpeg encoder and
// returns the packets (Annex B for H.264/H.265). Empty on failure.
inline std::vector<PacketPtr> encodeVideo(const char* encoder, int w, int h, int count,
                                          int seed = 0) {
  std::vector<PacketPtr> out;
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 1000};
  ctx->framerate = AVRational{15, 1};
  ctx->gop_size = 30;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  AVDictionary* opts = nullptr;
  if (std::string(encoder) == "libx264") {
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
  } else if (std::string(encoder) == "libx265") {
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "x265-params", "log-level=error:bframes=0:frame-threads=1:pools=none", 0);
  } else if (std::string(encoder) == "libvpx") {
    av_dict_set(&opts, "deadline", "realtime", 0);
    ctx->bit_rate = 200000;
  }
  if (avcodec_open2(ctx, codec, &opts) < 0) {
    av_dict_free(&opts);
    avcodec_free_context(&ctx);
    return out;
  }
  av_dict_free(&opts);
  auto drain = [&] {
    for (;;) {
      PacketPtr p(av_packet_alloc());
      if (avcodec_receive_packet(ctx, p.get()) < 0) break;
      out.push_back(std::move(p));
    }
  };
  for (int i = 0; i < count; ++i) {
    FramePtr f = makePicture(w, h, i * 66, seed + i);
    if (avcodec_send_frame(ctx, f.get()) < 0) break;
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  avcodec_free_context(&ctx);
  return out;
}

// Interleaved 16-bit samples of a 440 Hz tone.
inline std::vector<int16_t> makeTone(int samples_per_channel, int channels, int rate,
                                     int64_t first_sample = 0) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples_per_channel) * channels);
  for (int i = 0; i < samples_per_channel; ++i) {
    const double t = static_cast<double>(first_sample + i) / rate;
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = v;
  }
  return pcm;
}

}  // namespace testing
}  // namespace Corvel2
}  // namespace tavro
