#include "avc_test_clips.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace avc_test {

namespace {

Picture FromFrame(const AVFrame* f) {
  Picture p;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  p.width = f->width;
  p.height = f->height;
  const bool has_chroma = d->nb_components >= 3;
  p.chroma_width = has_chroma ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : 0;
  p.chroma_height = has_chroma ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : 0;
  auto pack = [](const uint8_t* src, int stride, int w, int h, std::vector<uint8_t>* out) {
    for (int r = 0; r < h; ++r) out->insert(out->end(), src + r * stride, src + r * stride + w);
  };
  pack(f->data[0], f->linesize[0], p.width, p.height, &p.y);
  if (has_chroma) {
    pack(f->data[1], f->linesize[1], p.chroma_width, p.chroma_height, &p.u);
    pack(f->data[2], f->linesize[2], p.chroma_width, p.chroma_height, &p.v);
  }
  return p;
}

void Drain(AVCodecContext* ctx, AVPacket* pkt, Clip* clip) {
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    clip->units.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
}

}  // namespace

Clip EncodeClip(const ClipSpec& spec) {
  Clip clip;
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.encoder.c_str());
  if (codec == nullptr) return clip;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = spec.width;
  ctx->height = spec.height;
  ctx->pix_fmt = spec.format;
  ctx->time_base = AVRational{1, 15};
  ctx->framerate = AVRational{15, 1};
  ctx->gop_size = spec.keyint;
  ctx->max_b_frames = spec.bframes;
  ctx->thread_count = 1;
  const std::string params = "keyint=" + std::to_string(spec.keyint) +
                             ":min-keyint=" + std::to_string(spec.keyint) +
                             ":scenecut=0:bframes=" + std::to_string(spec.bframes);
  if (spec.encoder == "libx265") {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "crf", "18", 0);
    av_opt_set(ctx->priv_data, "x265-params", (params + ":log-level=error").c_str(), 0);
  } else {
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "crf", "16", 0);
    av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return clip;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  frame->format = spec.format;
  frame->width = spec.width;
  frame->height = spec.height;
  av_frame_get_buffer(frame, 32);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(spec.format);
  const bool has_chroma = d->nb_components >= 3;
  const int shift = d->comp[0].depth - 8;  // deeper samples carry the 8-bit value shifted up
  auto put = [&](int plane, int x, int y, int value) {
    uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
    if (shift > 0) {
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value << shift);
    } else {
      row[x] = static_cast<uint8_t>(value);
    }
  };
  for (int t = 0; t < spec.frames; ++t) {
    av_frame_make_writable(frame);
    Picture source;
    source.width = spec.width;
    source.height = spec.height;
    for (int y = 0; y < spec.height; ++y)
      for (int x = 0; x < spec.width; ++x) {
        int v = 40 + (x + y + 3 * t) % 150;
        // A bright square that moves: motion the encoder must follow.
        if (x >= 8 + 4 * t && x < 40 + 4 * t && y >= 16 && y < 48) v = 230;
        put(0, x, y, v);
        source.y.push_back(static_cast<uint8_t>(v));
      }
    if (has_chroma) {
      source.chroma_width = AV_CEIL_RSHIFT(spec.width, d->log2_chroma_w);
      source.chroma_height = AV_CEIL_RSHIFT(spec.height, d->log2_chroma_h);
      for (int y = 0; y < source.chroma_height; ++y)
        for (int x = 0; x < source.chroma_width; ++x) {
          const int u = 90 + (x * 2 + t) % 60, v = 100 + (y * 2 + t) % 50;
          put(1, x, y, u);
          put(2, x, y, v);
          source.u.push_back(static_cast<uint8_t>(u));
          source.v.push_back(static_cast<uint8_t>(v));
        }
    }
    clip.sources.push_back(std::move(source));
    frame->pts = t;
    if (avcodec_send_frame(ctx, frame) < 0) break;
    Drain(ctx, pkt, &clip);
  }
  avcodec_send_frame(ctx, nullptr);
  Drain(ctx, pkt, &clip);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return clip;
}

std::vector<Picture> DirectDecode(bool hevc, const std::vector<std::vector<uint8_t>>& units,
                                  size_t first_unit) {
  std::vector<Picture> out;
  const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      out.push_back(FromFrame(frame));
      av_frame_unref(frame);
    }
  };
  for (size_t i = first_unit; i < units.size(); ++i) {
    std::vector<uint8_t> padded(units[i]);
    padded.resize(units[i].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(units[i].size());
    avcodec_send_packet(ctx, pkt);
    receive();
  }
  pkt->data = nullptr;
  pkt->size = 0;
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<uint8_t> H264ParameterSets(const std::vector<uint8_t>& unit) {
  // Start offsets of every NAL unit (after its 00 00 01).
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<uint8_t> out;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t begin = starts[n];
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
    while (end > begin && unit[end - 1] == 0) --end;  // the next start code's leading zero
    if (begin >= end) continue;
    const int type = unit[begin] & 0x1F;
    if (type == 7 || type == 8) {
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      out.insert(out.end(), kStart, kStart + 4);
      out.insert(out.end(), unit.begin() + static_cast<long>(begin), unit.begin() + static_cast<long>(end));
    }
  }
  return out;
}

double PlanePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  if (sse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sse);
}

std::vector<uint8_t> Subsample(const std::vector<uint8_t>& plane, int width, int height,
                               int target_width, int target_height) {
  const int fx = width / target_width, fy = height / target_height;
  std::vector<uint8_t> out(static_cast<size_t>(target_width) * target_height);
  for (int y = 0; y < target_height; ++y)
    for (int x = 0; x < target_width; ++x) {
      int sum = 0, n = 0;
      for (int dy = 0; dy < fy; ++dy)
        for (int dx = 0; dx < fx; ++dx) {
          const int sx = fx * x + dx, sy = fy * y + dy;
          if (sx < width && sy < height) {
            sum += plane[static_cast<size_t>(sy) * width + sx];
            ++n;
          }
        }
      out[static_cast<size_t>(y) * target_width + x] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  return out;
}

}  // namespace avc_test
