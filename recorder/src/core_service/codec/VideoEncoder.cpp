#include "core_service/codec/VideoEncoder.h"

#include <cstdio>
#include <cstring>

#include "core_service/codec/CodecLog.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace tavro {
namespace Corvel2 {

namespace {

constexpr int kH264ProfileHigh = 100;

}  // namespace

VideoEncoder::VideoEncoder(std::shared_ptr<VideoConfig> config)
    : config_(std::move(config)), user_buffer_(kUserDataSize, 0) {
  user_data_.buffer = user_buffer_.data();
}

VideoEncoder::~VideoEncoder() { avcodec_free_context(&codec_ctx_); }

VideoUserData VideoEncoder::userData() {
  std::lock_guard<std::mutex> lk(user_data_mutex_);
  return user_data_;
}

void VideoEncoder::SetUserData(const uint8_t* data, int32_t length) {
  if (!codec_ctx_ || !data || length <= 0 || length > kUserDataSize) return;
  std::lock_guard<std::mutex> lk(user_data_mutex_);
  std::memcpy(user_data_.buffer, data, static_cast<size_t>(length));
  user_data_.length = length;
  user_data_.flag = 1;
}

int VideoEncoder::setup(const AVFrame* picture) {
  const AVCodecID id = codecIdOf(config_->codecType);
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) {
    CODEC_LOG(INFO_LOG, "avcodec_find_encoder fail: %d", id);
    return -1;
  }
  const int fps = config_->FPS >= 1 ? config_->FPS : 1;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return -1;
  ctx->thread_count = 1;
  ctx->width = picture->width;
  ctx->height = picture->height;
  ctx->pix_fmt = static_cast<AVPixelFormat>(picture->format);
  ctx->time_base = AVRational{1, 1000};  // picture times in ms go in unchanged
  ctx->gop_size = 3 * fps;
  ctx->opaque = &user_data_;
  ctx->bit_rate = int64_t{config_->bitrateKpbs} * 1000;
  if (config_->codecType == CODEC_TYPE_H264) {
    ctx->rc_max_rate = ctx->bit_rate;
    ctx->rc_min_rate = ctx->bit_rate;
    ctx->rc_buffer_size = static_cast<int>(ctx->bit_rate);
    ctx->profile = kH264ProfileHigh;
    char opts[64];
    std::snprintf(opts, sizeof opts, "fps=%u/%u", static_cast<unsigned>(fps), 1u);
    av_opt_set(ctx->priv_data, "x264opts", opts, 0);
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  }
  const int r = avcodec_open2(ctx, codec, nullptr);
  if (r < 0) {
    avcodec_free_context(&ctx);
    char err[64] = {0};
    av_strerror(r, err, sizeof err);
    CODEC_LOG(INFO_LOG, "avcodec_open2 fail: %s", err);
    return -1;
  }
  codec_ctx_ = ctx;
  CODEC_LOG(INFO_LOG, "video encoder init success, name %s", codec->name);
  next_pts_ = picture->pts;
  return 0;
}

int VideoEncoder::Encode(AVData* inData, AVData* outData) {
  AVFrame* picture = inData->frame;
  if (!picture || picture->width <= 0 || picture->height <= 0 || !outData->packet) return -1;
  bool first = false;
  if (!codec_ctx_) {
    if (setup(picture) < 0) return -1;
    first = true;
  }
  const int64_t t = picture->pts;
  if (t < next_pts_) return -1;
  const int64_t interval = 1000 / (config_->FPS >= 1 ? config_->FPS : 1);
  next_pts_ += ((t - next_pts_) / interval + 1) * interval;

  // The stream begins with a key frame.
  const AVPictureType saved = picture->pict_type;
  if (first) picture->pict_type = AV_PICTURE_TYPE_I;
  int r = avcodec_send_frame(codec_ctx_, picture);
  picture->pict_type = saved;
  if (r < 0) return -1;
  av_packet_unref(outData->packet);
  if (avcodec_receive_packet(codec_ctx_, outData->packet) < 0) return -1;

  outData->codecType = config_->codecType;
  outData->param.fromContext(codec_ctx_);
  return 0;
}

}  // namespace Corvel2
}  // namespace tavro
