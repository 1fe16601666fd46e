#include "cloud_application_library/avcodec/common/raw_frame_image.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"

namespace tavro {
namespace avcodec {

namespace {

constexpr int32_t kFailed = -1;
constexpr int32_t kKindRgb = 11;

// The frame to convert: the packet's pixels, or their rotated copy.
struct SourceFrame {
  AVFrame* wrapped = nullptr;  // points into the packet
  AVFrame* rotated = nullptr;
  const AVFrame* use = nullptr;

  ~SourceFrame() {
    av_frame_free(&rotated);
    av_frame_free(&wrapped);
  }
};

AVFrame* NewVideoFrame(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return nullptr;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 32) < 0) av_frame_free(&frame);
  return frame;
}

bool PrepareSource(const MediaPacket* packet, SourceFrame& s) {
  const AVPixelFormat format = ToAVPixelFormat(packet->reserved_a);
  const int width = packet->width;
  const int height = packet->height;
  const int rotation = packet->reserved_d;
  if (format == AV_PIX_FMT_NONE || width < 1 || height < 1) {
    AVLOG(AVLOG_ERROR) << "raw frame invalid, format:" << packet->reserved_a
                       << ", width:" << width << ", height:" << height;
    return false;
  }
  // The pixels are read in full: a short payload is refused, not overrun.
  const int needed = av_image_get_buffer_size(format, width, height, 1);
  if (packet->data == nullptr || needed <= 0 || packet->size < static_cast<uint64_t>(needed)) {
    AVLOG(AVLOG_ERROR) << "raw frame too small, size:" << packet->size << ", needed:" << needed;
    return false;
  }
  if (rotation != 0 && format != AV_PIX_FMT_YUV420P) {
    AVLOG(AVLOG_ERROR) << "raw frame rotation needs I420, format:" << packet->reserved_a;
    return false;
  }
  s.wrapped = av_frame_alloc();
  if (s.wrapped == nullptr) return false;
  s.wrapped->format = format;
  s.wrapped->width = width;
  s.wrapped->height = height;
  if (av_image_fill_arrays(s.wrapped->data, s.wrapped->linesize, packet->data, format, width,
                           height, 1) < 0) {
    return false;
  }
  s.use = s.wrapped;
  if (rotation == 0) return true;

  const bool swap = rotation == 90 || rotation == 270;
  s.rotated = NewVideoFrame(AV_PIX_FMT_YUV420P, swap ? height : width, swap ? width : height);
  if (s.rotated == nullptr) return false;
  if (RotateI420Frame(s.wrapped, s.rotated, rotation) != 0) {
    AVLOG(AVLOG_ERROR) << "raw frame rotation failed, rotation:" << rotation;
    return false;
  }
  s.use = s.rotated;
  return true;
}

bool NextPath(const MuxerConfig& config, std::string& path) {
  if (config.url_generator == nullptr) {
    AVLOG(AVLOG_ERROR) << "url_generator is NULL!";
    return false;
  }
  const AString url = config.url_generator->generate();
  if (url.data == nullptr || url.len == 0) {
    AVLOG(AVLOG_ERROR) << "url_generator gave an empty path!";
    return false;
  }
  path.assign(url.data, strnlen(url.data, url.len));
  return true;
}

// The picture, its path and the output size; a size below 1 is the
// picture's own.
bool BeginImage(const MediaPacket* packet, const MuxerConfig& config, SourceFrame& src,
                std::string& path, int32_t& width, int32_t& height) {
  if (!PrepareSource(packet, src) || !NextPath(config, path)) return false;
  if (width < 1) width = src.use->width;
  if (height < 1) height = src.use->height;
  return true;
}

// Everything ProcJpeg makes; freed on every exit.
struct JpegState {
  AVFormatContext* ctx = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  uint8_t* bytes = nullptr;

  ~JpegState() {
    if (ctx != nullptr && ctx->pb != nullptr) {
      uint8_t* rest = nullptr;
      avio_close_dyn_buf(ctx->pb, &rest);
      av_free(rest);
      ctx->pb = nullptr;
    }
    avformat_free_context(ctx);
    avcodec_free_context(&codec);
    av_frame_free(&picture);
    av_packet_free(&packet);
    av_free(bytes);
  }
};

}  // namespace

RawFrameImage::RawFrameImage(const MuxerConfig& config) : config_(config) {
  config_.file_name = nullptr;  // the caller's text is not kept
}

RawFrameImage::~RawFrameImage() {
  av_freep(&raw_buffer_);
  raw_buffer_size_ = 0;
}

int32_t RawFrameImage::Deliver(const char* path, const uint8_t* bytes, int32_t size,
                               int32_t width, int32_t height, int32_t kind) {
  if (config_.param_b == 0) {
    if (config_.data_callback != nullptr) {
      config_.data_callback(config_.callback_id, bytes, static_cast<uint64_t>(size), width,
                            height, kind, config_.user_data);
    }
    return AVCODEC_OK;
  }
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    AVLOG(AVLOG_ERROR) << "image file open failed:" << path;
    return kFailed;
  }
  const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(size), file);
  const bool closed = std::fclose(file) == 0;
  if (written != static_cast<size_t>(size) || !closed) {
    AVLOG(AVLOG_ERROR) << "image file write failed:" << path;
    return kFailed;
  }
  if (config_.file_callback != nullptr) {
    config_.file_callback(config_.callback_id, nullptr, path, 0, 0, config_.user_data);
  }
  return AVCODEC_OK;
}

int32_t RawFrameImage::ProcRaw(const MediaPacket* packet, int32_t width, int32_t height) {
  if (packet == nullptr) return AVCODEC_ERR_INVALID;
  SourceFrame src;
  std::string path;
  if (!BeginImage(packet, config_, src, path, width, height)) return kFailed;
  const AVFrame* in = src.use;

  const AVPixelFormat in_format = static_cast<AVPixelFormat>(in->format);
  SwsContext* sws = sws_getContext(in->width, in->height, in_format, width, height,
                                   AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) {
    AVLOG(AVLOG_ERROR) << "sws_getContext failed. src width:" << in->width
                       << ", src height:" << in->height << ", src format:" << in_format
                       << ", dest width:" << width << ", dest height:" << height;
    return kFailed;
  }
  AVFrame* rgb = NewVideoFrame(AV_PIX_FMT_RGB24, width, height);
  int r = rgb == nullptr ? AVERROR(ENOMEM)
                         : sws_scale(sws, in->data, in->linesize, 0, in->height, rgb->data,
                                     rgb->linesize);
  sws_freeContext(sws);
  if (r <= 0) {
    char text[256] = {0};
    av_strerror(r, text, sizeof(text) - 1);
    AVLOG(AVLOG_ERROR) << "sws_scale failed result:" << r << ", error msg:" << text;
    av_frame_free(&rgb);
    return kFailed;
  }
  const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
  if (raw_buffer_ == nullptr || raw_buffer_size_ != size) {
    av_freep(&raw_buffer_);
    raw_buffer_size_ = 0;
    raw_buffer_ = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
    if (raw_buffer_ == nullptr) {
      av_frame_free(&rgb);
      return kFailed;
    }
    raw_buffer_size_ = size;
  }
  r = av_image_copy_to_buffer(raw_buffer_, size, rgb->data, rgb->linesize, AV_PIX_FMT_RGB24,
                              width, height, 1);
  if (r <= 0) {
    AVLOG(AVLOG_WARN) << "ProcRaw" << " av_image_copy_to_buffer return:" << r
                      << ", buffer_size:" << size << ", dest_frame->width:" << width
                      << ", dest_frame->height:" << height
                      << ", error_msg:" << AVErrorToString(r);
  }
  av_frame_free(&rgb);
  return Deliver(path.c_str(), raw_buffer_, size, width, height, kKindRgb);
}

int32_t RawFrameImage::ProcJpeg(const MediaPacket* packet, int32_t width, int32_t height) {
  if (packet == nullptr) return AVCODEC_ERR_INVALID;
  SourceFrame src;
  std::string path;
  if (!BeginImage(packet, config_, src, path, width, height)) return kFailed;
  const AVFrame* in = src.use;
  if (in->format != AV_PIX_FMT_YUV420P) {
    AVLOG(AVLOG_ERROR) << "ProcJpeg needs an I420 frame, format:" << packet->reserved_a;
    return kFailed;
  }

  JpegState s;
  const AVOutputFormat* guessed = av_guess_format(nullptr, path.c_str(), nullptr);
  // The still-image muxer opens its own files; its pipe variant writes
  // through the context's I/O, here a memory buffer.
  const AVOutputFormat* format = guessed;
  if (guessed != nullptr && std::strcmp(guessed->name, "image2") == 0) {
    format = av_guess_format("image2pipe", nullptr, nullptr);
  }
  if (format == nullptr || (format->flags & AVFMT_NOFILE) != 0 ||
      avformat_alloc_output_context2(&s.ctx, format, nullptr, nullptr) < 0 ||
      s.ctx == nullptr) {
    AVLOG(AVLOG_ERROR) << "AVFormatContext create fail.fileName:" << path;
    return kFailed;
  }
  int r = avio_open_dyn_buf(&s.ctx->pb);
  if (r < 0) {
    AVLOG(AVLOG_ERROR) << "avio_open_dyn_buf failed result:" << r
                       << ", error msg:" << AVErrorToString(r);
    return kFailed;
  }

  const AVCodecID codec_id =
      av_guess_codec(guessed, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  const AVCodec* encoder = codec_id == AV_CODEC_ID_MJPEG ? avcodec_find_encoder(codec_id) : nullptr;
  AVStream* stream = s.ctx != nullptr ? avformat_new_stream(s.ctx, nullptr) : nullptr;
  if (encoder != nullptr) s.codec = avcodec_alloc_context3(encoder);
  if (encoder == nullptr || stream == nullptr || s.codec == nullptr ||
      encoder->pix_fmts == nullptr) {
    AVLOG(AVLOG_ERROR) << "AVCodec open fail.";
    return kFailed;
  }
  s.codec->codec_type = AVMEDIA_TYPE_VIDEO;
  s.codec->codec_id = AV_CODEC_ID_MJPEG;
  s.codec->width = width;
  s.codec->height = height;
  s.codec->pix_fmt = encoder->pix_fmts[0];
  s.codec->time_base = AVRational{1, 1000};
  stream->time_base = AVRational{1, 1000};
  if (avcodec_open2(s.codec, encoder, nullptr) < 0 ||
      avcodec_parameters_from_context(stream->codecpar, s.codec) < 0) {
    AVLOG(AVLOG_ERROR) << "AVCodec open fail.";
    return kFailed;
  }
  r = avformat_write_header(s.ctx, nullptr);
  if (r < 0) {
    AVLOG(AVLOG_ERROR) << "avformat_write_header failed result:" << r
                       << ", error msg:" << AVErrorToString(r);
    return kFailed;
  }

  // The encoder's planar 4:2:0 layout is I420's.
  s.picture = NewVideoFrame(AV_PIX_FMT_YUV420P, width, height);
  if (s.picture == nullptr) return kFailed;
  if (in->width == width && in->height == height) {
    r = libyuv::I420Copy(in->data[0], in->linesize[0], in->data[1], in->linesize[1], in->data[2],
                         in->linesize[2], s.picture->data[0], s.picture->linesize[0],
                         s.picture->data[1], s.picture->linesize[1], s.picture->data[2],
                         s.picture->linesize[2], width, height);
  } else {
    r = libyuv::I420Scale(in->data[0], in->linesize[0], in->data[1], in->linesize[1],
                          in->data[2], in->linesize[2], in->width, in->height,
                          s.picture->data[0], s.picture->linesize[0], s.picture->data[1],
                          s.picture->linesize[1], s.picture->data[2], s.picture->linesize[2],
                          width, height, libyuv::kFilterBilinear);
    if (r < 0) {
      AVLOG(AVLOG_ERROR) << "libyuv::I420Scale failed result:" << r;
      return kFailed;
    }
  }
  s.picture->format = s.codec->pix_fmt;
  s.picture->pts = 0;

  s.packet = av_packet_alloc();
  r = s.packet == nullptr ? AVERROR(ENOMEM) : avcodec_send_frame(s.codec, s.picture);
  if (r >= 0) {
    r = avcodec_receive_packet(s.codec, s.packet);
    if (r == AVERROR(EAGAIN)) {
      avcodec_send_frame(s.codec, nullptr);
      r = avcodec_receive_packet(s.codec, s.packet);
    }
  }
  if (r < 0 || s.packet->size <= 0) {
    AVLOG(AVLOG_ERROR) << "avcodec_encode_video2 failed result:" << r
                       << ", error msg:" << AVErrorToString(r);
    return kFailed;
  }
  s.packet->stream_index = stream->index;
  av_packet_rescale_ts(s.packet, s.codec->time_base, stream->time_base);
  r = av_write_frame(s.ctx, s.packet);
  if (r >= 0) r = av_write_trailer(s.ctx);
  const int size = avio_close_dyn_buf(s.ctx->pb, &s.bytes);
  s.ctx->pb = nullptr;
  if (r < 0 || size <= 0 || s.bytes == nullptr) {
    AVLOG(AVLOG_ERROR) << "image write failed result:" << r
                       << ", error msg:" << AVErrorToString(r);
    return kFailed;
  }
  return Deliver(path.c_str(), s.bytes, size, width, height, CODEC_JPEG);
}

}  // namespace avcodec
}  // namespace tavro
