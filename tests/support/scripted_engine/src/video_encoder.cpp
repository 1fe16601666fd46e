#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "ICMFile.h"

namespace tavro {
namespace scripted {

std::unique_ptr<VideoEncoder> VideoEncoder::Create(const std::string& codec, int width,
                                                   int height, int fps, int gop, int bitrateKbps,
                                                   std::string* error) {
  const char* name = nullptr;
  int payload = 0;
  if (codec == "h264") {
    name = "libx264";
    payload = TavroRTC::kVFilePayloadH264;
  } else if (codec == "h265") {
    name = "libx265";
    payload = TavroRTC::kVFilePayloadH265;
  } else if (codec == "vp8") {
    name = "libvpx";
    payload = TavroRTC::kVFilePayloadVP8;
  } else {
    if (error) *error = "no encoder for codec " + codec;
    return nullptr;
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name(name);
  if (!encoder) {
    if (error) *error = std::string("FFmpeg has no encoder ") + name;
    return nullptr;
  }
  std::unique_ptr<VideoEncoder> self(new VideoEncoder());
  self->payloadType_ = payload;
  AVCodecContext* c = avcodec_alloc_context3(encoder);
  self->context_ = c;
  self->frame_ = av_frame_alloc();
  self->packet_ = av_packet_alloc();
  if (!c || !self->frame_ || !self->packet_) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  c->gop_size = gop > 0 ? gop : 2 * fps;
  c->max_b_frames = 0;
  c->bit_rate = static_cast<int64_t>(bitrateKbps) * 1000;
  c->thread_count = 1;
  AVDictionary* options = nullptr;
  if (codec == "h264") {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", "baseline", 0);
  } else if (codec == "h265") {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "x265-params", "log-level=error:pools=none:frame-threads=1", 0);
  } else {
    av_dict_set(&options, "deadline", "realtime", 0);
    av_dict_set(&options, "cpu-used", "8", 0);
    av_dict_set(&options, "lag-in-frames", "0", 0);
  }
  const int rc = avcodec_open2(c, encoder, &options);
  av_dict_free(&options);
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(rc, text, sizeof text);
    if (error) *error = std::string("cannot open ") + name + ": " + text;
    return nullptr;
  }
  self->frame_->format = AV_PIX_FMT_YUV420P;
  self->frame_->width = width;
  self->frame_->height = height;
  return self;
}

VideoEncoder::~VideoEncoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

bool VideoEncoder::Encode(I420Picture& picture, bool forceKey, std::vector<EncodedFrame>* out) {
  if (picture.width != context_->width || picture.height != context_->height) return false;
  frame_->data[0] = picture.y();
  frame_->data[1] = picture.u();
  frame_->data[2] = picture.v();
  frame_->linesize[0] = picture.width;
  frame_->linesize[1] = picture.chromaWidth();
  frame_->linesize[2] = picture.chromaWidth();
  frame_->pts = pts_++;
  frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame_->key_frame = forceKey ? 1 : 0;
  if (avcodec_send_frame(context_, frame_) < 0) return false;
  for (;;) {
    const int rc = avcodec_receive_packet(context_, packet_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) return false;
    EncodedFrame encoded;
    encoded.data.assign(packet_->data, packet_->data + packet_->size);
    encoded.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    out->push_back(std::move(encoded));
    av_packet_unref(packet_);
  }
  return true;
}

}  // namespace scripted
}  // namespace tavro
