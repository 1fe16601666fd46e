#include "media_engine/coded_streams.h"

#include <algorithm>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace tavro {
namespace me_test {
namespace {

constexpr int kBlock = 16;
constexpr int kBits = 16;

}  // namespace

void DrawTestPicture(uint8_t* const planes[3], const int strides[3], int w, int h, int index,
                     bool full_chroma) {
  // A moving diagonal pattern and a square that travels across the picture.
  for (int y = 0; y < h; ++y) {
    uint8_t* row = planes[0] + y * strides[0];
    for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(64 + ((x + y + 3 * index) & 63));
  }
  const int side = h / 4;
  const int sx = (index * 5) % std::max(1, w - side);
  const int sy = kBlock * 2 + (index * 3) % std::max(1, h - side - kBlock * 2);
  for (int y = sy; y < sy + side && y < h; ++y) {
    for (int x = sx; x < sx + side && x < w; ++x) planes[0][y * strides[0] + x] = 200;
  }
  const int cw = full_chroma ? w : w / 2;
  const int ch = full_chroma ? h : h / 2;
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < ch; ++y) {
      uint8_t* row = planes[plane] + y * strides[plane];
      for (int x = 0; x < cw; ++x) {
        row[x] = static_cast<uint8_t>(128 + (((x + index) % 32) - 16) * (plane == 1 ? 1 : -1));
      }
    }
  }
  DrawFrameNumber(planes[0], strides[0], index);
}

void DrawFrameNumber(uint8_t* luma, int stride, int index) {
  // Most significant bit first, white for 1.
  for (int bit = 0; bit < kBits; ++bit) {
    const uint8_t value = ((index >> (kBits - 1 - bit)) & 1) ? 235 : 16;
    for (int y = 0; y < kBlock; ++y) {
      uint8_t* row = luma + y * stride + bit * kBlock;
      std::fill(row, row + kBlock, value);
    }
  }
}

namespace {

void DrawPicture(AVFrame* frame, int index) {
  uint8_t* const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
  const int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  DrawTestPicture(planes, strides, frame->width, frame->height, index,
                  frame->format == AV_PIX_FMT_YUV444P);
}

const char* EncoderName(StreamCodec codec) {
  switch (codec) {
    case StreamCodec::kH264:
      return "libx264";
    case StreamCodec::kH265:
      return "libx265";
    case StreamCodec::kVp8:
      return "libvpx";
  }
  return "";
}

AVCodecID DecoderId(StreamCodec codec) {
  switch (codec) {
    case StreamCodec::kH264:
      return AV_CODEC_ID_H264;
    case StreamCodec::kH265:
      return AV_CODEC_ID_HEVC;
    case StreamCodec::kVp8:
      return AV_CODEC_ID_VP8;
  }
  return AV_CODEC_ID_NONE;
}

void Drain(AVCodecContext* ctx, AVPacket* packet, std::vector<CodedFrame>* out) {
  while (avcodec_receive_packet(ctx, packet) == 0) {
    CodedFrame f;
    f.data.assign(packet->data, packet->data + packet->size);
    f.pts = packet->pts;
    f.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    out->push_back(std::move(f));
    av_packet_unref(packet);
  }
}

uint64_t Fnv(uint64_t hash, const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

void Collect(AVCodecContext* ctx, AVFrame* frame, std::vector<DecodedPicture>* out) {
  while (avcodec_receive_frame(ctx, frame) == 0) {
    DecodedPicture p;
    p.pts = frame->pts;
    p.width = frame->width;
    p.height = frame->height;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < frame->height; ++y) hash = Fnv(hash, frame->data[0] + y * frame->linesize[0], frame->width);
    for (int plane = 1; plane < 3; ++plane) {
      for (int y = 0; y < frame->height / 2; ++y) {
        hash = Fnv(hash, frame->data[plane] + y * frame->linesize[plane], frame->width / 2);
      }
    }
    p.checksum = hash;
    p.frame_number = ReadFrameNumber(frame->data[0], frame->linesize[0], frame->width, frame->height);
    out->push_back(p);
    av_frame_unref(frame);
  }
}

// Sends each packet `next` fills (1: to send, 0: to pass over, -1: none
// left) to the decoder and collects what comes out, the decoder drained at
// the end; false when the decoder refused a packet.
bool DecodeAll(AVCodecContext* ctx, const std::function<int(AVPacket*)>& next, std::vector<DecodedPicture>* out) {
  bool good = true;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (int r = next(packet); r >= 0; r = next(packet)) {
    if (r > 0 && avcodec_send_packet(ctx, packet) < 0) good = false;
    av_packet_unref(packet);
    Collect(ctx, frame, out);
  }
  avcodec_send_packet(ctx, nullptr);
  Collect(ctx, frame, out);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return good;
}

}  // namespace

int ReadFrameNumber(const uint8_t* luma, int stride, int width, int height) {
  if (luma == nullptr || width < kBits * kBlock || height < kBlock) return -1;
  int value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // The block's inner 8x8 samples, clear of coding noise at its edges.
    int sum = 0;
    for (int y = 4; y < 12; ++y) {
      for (int x = 4; x < 12; ++x) sum += luma[y * stride + bit * kBlock + x];
    }
    const int mean = sum / 64;
    if (mean > 96 && mean < 160) return -1;  // neither black nor white
    value = (value << 1) | (mean >= 160 ? 1 : 0);
  }
  return value;
}

std::vector<CodedFrame> EncodeStream(const StreamOptions& options) {
  std::vector<CodedFrame> out;
  av_log_set_level(AV_LOG_ERROR);  // no encoder statistics in test logs
  const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(options.codec));
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = options.width;
  ctx->height = options.height;
  ctx->pix_fmt = options.chroma444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, options.fps};
  ctx->framerate = AVRational{options.fps, 1};
  // One key frame unless asked (or params say otherwise).
  ctx->gop_size = options.keyInterval > 0 ? options.keyInterval : options.frames + 1;
  ctx->bit_rate = 400000;
  ctx->thread_count = 1;
  if (!options.profile.empty()) av_opt_set(ctx->priv_data, "profile", options.profile.c_str(), 0);
  if (options.codec == StreamCodec::kH264) {
    ctx->max_b_frames = -1;  // left to the parameters
    std::string params = "threads=1:sliced-threads=0";
    if (!options.params.empty()) params += ":" + options.params;
    av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
  } else if (options.codec == StreamCodec::kH265) {
    std::string params = "log-level=error:pools=none:frame-threads=1";
    if (!options.params.empty()) params += ":" + options.params;
    av_opt_set(ctx->priv_data, "x265-params", params.c_str(), 0);
  } else if (!options.params.empty()) {
    // libvpx: each "key=value" is one of its encoder options.
    size_t start = 0;
    while (start < options.params.size()) {
      size_t end = options.params.find(':', start);
      if (end == std::string::npos) end = options.params.size();
      const std::string item = options.params.substr(start, end - start);
      const size_t eq = item.find('=');
      if (eq != std::string::npos) {
        av_opt_set(ctx->priv_data, item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 0);
      }
      start = end + 1;
    }
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = ctx->width;
  frame->height = ctx->height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  for (int i = 0; i < options.frames; ++i) {
    av_frame_make_writable(frame);
    DrawPicture(frame, i);
    frame->pts = i;
    if (avcodec_send_frame(ctx, frame) < 0) break;
    Drain(ctx, packet, &out);
  }
  avcodec_send_frame(ctx, nullptr);
  Drain(ctx, packet, &out);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<DecodedPicture> DecodeStream(StreamCodec codec_kind, const std::vector<CodedFrame>& frames,
                                         bool* ok) {
  std::vector<DecodedPicture> out;
  if (ok != nullptr) *ok = true;
  const AVCodec* codec = avcodec_find_decoder(DecoderId(codec_kind));
  if (codec == nullptr) {
    if (ok != nullptr) *ok = false;
    return out;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    if (ok != nullptr) *ok = false;
    return out;
  }
  size_t next = 0;
  const bool sent = DecodeAll(
      ctx,
      [&](AVPacket* packet) {
        if (next == frames.size()) return -1;
        const CodedFrame& f = frames[next++];
        av_new_packet(packet, static_cast<int>(f.data.size()));
        std::copy(f.data.begin(), f.data.end(), packet->data);
        packet->pts = f.pts;
        return 1;
      },
      &out);
  if (!sent && ok != nullptr) *ok = false;
  avcodec_free_context(&ctx);
  return out;
}

std::vector<DecodedPicture> DecodePictureFile(const std::string& path, bool* ok) {
  std::vector<DecodedPicture> out;
  bool good = false;
  AVFormatContext* in = nullptr;
  AVCodecContext* ctx = nullptr;
  int index = -1;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) == 0 && avformat_find_stream_info(in, nullptr) >= 0)
    index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(in->streams[index]->codecpar->codec_id) : nullptr;
  if (codec != nullptr) ctx = avcodec_alloc_context3(codec);
  if (ctx != nullptr && avcodec_parameters_to_context(ctx, in->streams[index]->codecpar) >= 0) {
    ctx->thread_count = 1;
    ctx->err_recognition = AV_EF_EXPLODE;
    good = avcodec_open2(ctx, codec, nullptr) >= 0;
  }
  if (good) {
    good = DecodeAll(
        ctx,
        [&](AVPacket* packet) {
          if (av_read_frame(in, packet) < 0) return -1;
          return packet->stream_index == index ? 1 : 0;
        },
        &out);
  }
  avcodec_free_context(&ctx);
  avformat_close_input(&in);
  if (ok != nullptr) *ok = good;
  return out;
}

std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0;
  const size_t n = s.size();
  auto start_at = [&](size_t p) { return p + 2 < n && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1; };
  while (i < n && !start_at(i)) ++i;
  while (i < n) {
    const size_t begin = i + 3;
    size_t j = begin;
    while (j < n && !start_at(j)) ++j;
    size_t end = j;
    while (end > begin && s[end - 1] == 0) --end;  // zero byte of a 4-byte code
    units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(begin),
                       s.begin() + static_cast<std::ptrdiff_t>(end));
    i = j;
  }
  return units;
}

}  // namespace me_test
}  // namespace tavro

// libx265 keeps a few allocations of every encoder it opens until exit; they
// are not ours, so the leak checker of the tests that link this kit leaves
// them alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
