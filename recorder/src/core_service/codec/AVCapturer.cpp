#include "core_service/codec/AVCapturer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/time_helpers.h"
#include "core_service/codec/CodecLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <libyuv/rotate.h>

namespace tavro {
namespace Corvel2 {

namespace {

constexpr size_t kMaxNameSize = 512;

struct FrameGuard {
  AVFrame* f = nullptr;
  ~FrameGuard() { av_frame_free(&f); }
};

struct CodecGuard {
  AVCodecContext* c = nullptr;
  ~CodecGuard() { avcodec_free_context(&c); }
};

bool isI420(int fmt) { return fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P; }

// Converts src to fmt at its own size; null when the scaler cannot be had.
AVFrame* convert(const AVFrame* src, AVPixelFormat fmt) {
  SwsContext* sws = sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                   src->width, src->height, fmt, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr);
  if (!sws) return nullptr;
  AVFrame* dst = av_frame_alloc();
  dst->format = fmt;
  dst->width = src->width;
  dst->height = src->height;
  dst->pts = src->pts;
  if (av_frame_get_buffer(dst, 32) < 0 ||
      sws_scale(sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize) < 0) {
    av_frame_free(&dst);
  }
  sws_freeContext(sws);
  return dst;
}

// Rotates an I420 picture clockwise by 90, 180 or 270 degrees.
AVFrame* rotate(const AVFrame* src, int degrees) {
  const bool swap = degrees == 90 || degrees == 270;
  AVFrame* dst = av_frame_alloc();
  dst->format = src->format;
  dst->width = swap ? src->height : src->width;
  dst->height = swap ? src->width : src->height;
  dst->pts = src->pts;
  if (av_frame_get_buffer(dst, 32) < 0) {
    av_frame_free(&dst);
    return nullptr;
  }
  const auto mode = degrees == 90    ? libyuv::kRotate90
                    : degrees == 180 ? libyuv::kRotate180
                                     : libyuv::kRotate270;
  if (libyuv::I420Rotate(src->data[0], src->linesize[0], src->data[1], src->linesize[1],
                         src->data[2], src->linesize[2], dst->data[0], dst->linesize[0],
                         dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2],
                         src->width, src->height, mode) != 0) {
    av_frame_free(&dst);
  }
  return dst;
}

bool writeFile(const char* path, const uint8_t* data, size_t size) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = ::close(fd) == 0 && done == size;
  return ok;
}

}  // namespace

AVCapturer::AVCapturer(AVCapturerHandler* handler, const char* dir, const char* ext,
                       int interval)
    : has_dir_(dir != nullptr),
      dir_(dir ? dir : "."),
      ext_(ext ? ext : ""),
      interval_(interval < 1 ? 1 : interval),
      handler_(handler) {}

AVCapturer::~AVCapturer() { stopPool(); }

int AVCapturer::process(StreamInfo* si, AVData* inData, AVData* outData) {
  if (inData->codecType != CODEC_TYPE_RAW_VIDEO || !inData->frame) {
    copyAVData(inData, outData);
    return 0;
  }
  AVFrame* picture = inData->frame;
  const int64_t t = picture->pts;
  const auto next = static_cast<int64_t>(reinterpret_cast<intptr_t>(si->context));
  if (next != 0 && t < next) return 0;
  // Moves on before anything can fail, so a failed image also waits.
  si->context = reinterpret_cast<void*>(static_cast<intptr_t>(t + int64_t{interval_} * 1000));

  char utc[80] = {0};
  base::Time2UTCStrWithSlash(utc, sizeof utc);
  char name[kMaxNameSize];
  const int len = std::snprintf(name, sizeof name, "%s/%u_%s.%s", dir_.c_str(), inData->sid, utc,
                                ext_.c_str());
  if (len < 0 || static_cast<size_t>(len) >= sizeof name) {
    CODEC_LOG(ERROR_LOG, "snapshot file name too long, dir: %s", dir_.c_str());
    return -1;
  }

  const AVOutputFormat* format = av_guess_format(nullptr, name, nullptr);
  if (!format) {
    CODEC_LOG(ERROR_LOG, "AVFormatContext create fail.");
    return -1;
  }

  // Only right angles turn the picture; any other value leaves it as it is.
  int degrees = ((inData->rotation % 360) + 360) % 360;
  if (degrees % 90 != 0) degrees = 0;
  const bool swap = degrees == 90 || degrees == 270;
  const int w = swap ? picture->height : picture->width;
  const int h = swap ? picture->width : picture->height;

  const AVCodecID id = av_guess_codec(format, nullptr, name, nullptr, AVMEDIA_TYPE_VIDEO);
  const AVCodec* codec = avcodec_find_encoder(id);
  CodecGuard enc;
  if (codec) enc.c = avcodec_alloc_context3(codec);
  if (!enc.c || !codec->pix_fmts) {
    CODEC_LOG(ERROR_LOG, "AVCodecContext create fail.");
    return -1;
  }
  enc.c->thread_count = 1;
  enc.c->pix_fmt = codec->pix_fmts[0];
  enc.c->width = w;
  enc.c->height = h;
  enc.c->time_base = AVRational{1, 1000};
  if (avcodec_open2(enc.c, codec, nullptr) < 0) {
    CODEC_LOG(ERROR_LOG, "AVCodecContext create fail.");
    return -1;
  }

  // Each step keeps its own picture; the guards release each once.
  FrameGuard i420, rotated, converted, shallow;
  const AVFrame* pic = picture;
  if (degrees != 0) {
    if (!isI420(pic->format)) {
      i420.f = convert(pic, AV_PIX_FMT_YUV420P);
      if (!i420.f) return -1;
      pic = i420.f;
    }
    rotated.f = rotate(pic, degrees);
    if (!rotated.f) return -1;
    pic = rotated.f;
  }
  const AVPixelFormat want = enc.c->pix_fmt;
  if (pic->format != want) {
    if (isI420(pic->format) && isI420(want)) {
      // Same layout; only the range tag differs.
      shallow.f = av_frame_clone(pic);
      if (!shallow.f) return -1;
      shallow.f->format = want;
      pic = shallow.f;
    } else {
      converted.f = convert(pic, want);
      if (!converted.f) return -1;
      pic = converted.f;
    }
  }

  if (!outData->packet || avcodec_send_frame(enc.c, pic) < 0) return -1;
  av_packet_unref(outData->packet);
  if (avcodec_receive_packet(enc.c, outData->packet) < 0) return -1;
  const uint8_t* bytes = outData->packet->data;
  const int size = outData->packet->size;

  if (handler_) handler_->onCapture(inData->sid, bytes, size, w, h);
  if (has_dir_) {
    if (!writeFile(name, bytes, static_cast<size_t>(size))) {
      CODEC_LOG(ERROR_LOG, "snapshot file write fail: %s", name);
    } else if (handler_) {
      handler_->onCaptureFile(inData->sid, name, w, h);
    }
  }
  return 0;
}

}  // namespace Corvel2
}  // namespace tavro
