#include "core_service/watermark_image.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "base/log.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kWatermarkImageModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;

// Everything one decode holds; released on every exit.
struct DecodeState {
  AVFormatContext* input = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* scaled = nullptr;
  AVDictionary* options = nullptr;
  SwsContext* scaler = nullptr;

  ~DecodeState() {
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    av_frame_free(&frame);
    av_frame_free(&scaled);
    av_dict_free(&options);
    sws_freeContext(scaler);
  }
};

struct ConvertState {
  AVFrame* yuv = nullptr;
  SwsContext* scaler = nullptr;
  uint8_t* rgba[4] = {};
  uint8_t* planes[4] = {};

  ~ConvertState() {
    av_frame_free(&yuv);
    sws_freeContext(scaler);
    av_freep(&rgba[0]);
    av_freep(&planes[0]);
  }
};

// Zeroes a frame from av_frame_get_buffer, padding included.
void zero_frame(AVFrame* f) {
  for (int p = 0; p < 4 && f->buf[p] != nullptr; ++p) {
    std::memset(f->buf[p]->data, 0, f->buf[p]->size);
  }
}

}  // namespace

ImgWatermarkProcessor::ImgWatermarkProcessor(base::ConfigManager& cfg_mgr)
    : cfg_mgr_(&cfg_mgr), picture_(0) {}

ImgWatermarkProcessor::ImgWatermarkProcessor(base::ConfigManager& cfg_mgr,
                                             const ImageWatermarkParams& config)
    : cfg_mgr_(&cfg_mgr),
      image_path_(config.image_path),
      offset_x_(config.offset_x),
      offset_y_(config.offset_y),
      wm_width_(config.wm_width),
      wm_height_(config.wm_height),
      picture_(0) {}

ImgWatermarkProcessor::~ImgWatermarkProcessor() { av_freep(&block_); }

void ImgWatermarkProcessor::getScaledImageResolution(
    uint32_t box_width, uint32_t box_height, uint32_t image_width,
    uint32_t image_height, uint32_t& width, uint32_t& height) {
  if (image_width <= box_width && image_height <= box_height) {
    width = image_width;
    height = image_height;
    return;
  }
  const double rw = static_cast<double>(image_width) / box_width;
  const double rh = static_cast<double>(image_height) / box_height;
  double ratio;
  if (image_width > box_width && image_height > box_height) {
    ratio = std::max(rw, rh);
  } else if (image_width > box_width) {
    ratio = rw;
  } else {
    ratio = rh;
  }
  // A box side of 0 makes the ratio infinite and the result 0 x 0.
  width = static_cast<uint32_t>(image_width / ratio);
  height = static_cast<uint32_t>(image_height / ratio);
}

int ImgWatermarkProcessor::ff_load_image(uint8_t* data[4], int linesize[4],
                                         uint32_t box_width,
                                         uint32_t box_height,
                                         const std::string& path,
                                         uint32_t& width, uint32_t& height) {
  DecodeState s;
  bool ok = false;
  do {
    s.packet = av_packet_alloc();
    if (s.packet == nullptr) break;
    // A watermark is a picture file: no network or device protocols.
    av_dict_set(&s.options, "protocol_whitelist", "file", 0);
    int ret = avformat_open_input(&s.input, path.c_str(), nullptr, &s.options);
    av_dict_free(&s.options);
    if (ret < 0) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
                "Failed to open avformat from file : %s with error %d",
                path.c_str(), ret);
      break;
    }
    const int stream = av_find_best_stream(s.input, AVMEDIA_TYPE_VIDEO, -1, -1,
                                           nullptr, 0);
    if (stream < 0) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
                "failed to find video stream.");
      break;
    }
    const AVCodecParameters* par = s.input->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "Failed to get codec.");
      break;
    }
    s.decoder = avcodec_alloc_context3(codec);
    if (s.decoder == nullptr) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "Failed to alloc context");
      break;
    }
    if (avcodec_parameters_to_context(s.decoder, par) < 0) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
                "Failed to copy codec context.");
      break;
    }
    av_dict_set(&s.options, "thread_type", "slice", 0);
    if (avcodec_open2(s.decoder, codec, &s.options) < 0) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "Failed to open codec");
      break;
    }
    s.frame = av_frame_alloc();
    if (s.frame == nullptr) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "Failed to alloc frame");
      break;
    }
    // Only the file's first packet is decoded.
    if (av_read_frame(s.input, s.packet) < 0 ||
        s.packet->stream_index != stream) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
                "Failed to read image frame");
      break;
    }
    ret = avcodec_send_packet(s.decoder, s.packet);
    if (ret >= 0) {
      ret = avcodec_receive_frame(s.decoder, s.frame);
      if (ret == AVERROR(EAGAIN)) {
        avcodec_send_packet(s.decoder, nullptr);  // drain
        ret = avcodec_receive_frame(s.decoder, s.frame);
      }
    }
    if (ret < 0 || s.frame->width <= 0 || s.frame->height <= 0) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
                "Failed to decode image frame");
      break;
    }
    TAVRO_LOG(cfg_mgr_, base::INFO_LOG, kWatermarkImageModule,
              "ff_load_image image : %s, width : %d, height : %d", path.c_str(),
              s.frame->width, s.frame->height);

    const AVFrame* picture = s.frame;
    uint32_t out_w = static_cast<uint32_t>(s.frame->width);
    uint32_t out_h = static_cast<uint32_t>(s.frame->height);
    if (s.frame->format != AV_PIX_FMT_RGBA || out_w != box_width ||
        out_h != box_height) {
      getScaledImageResolution(box_width, box_height, out_w, out_h, out_w,
                               out_h);
      s.scaled = av_frame_alloc();
      if (s.scaled != nullptr) {
        s.scaled->format = AV_PIX_FMT_RGBA;
        s.scaled->width = static_cast<int>(out_w);
        s.scaled->height = static_cast<int>(out_h);
      }
      if (s.scaled == nullptr || out_w == 0 || out_h == 0 ||
          av_frame_get_buffer(s.scaled, 32) < 0) {
        TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
                  "Failed to alloc frame2 buffer.");
        break;
      }
      zero_frame(s.scaled);
      s.scaler = sws_getContext(
          s.frame->width, s.frame->height,
          static_cast<AVPixelFormat>(s.frame->format), static_cast<int>(out_w),
          static_cast<int>(out_h), AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr,
          nullptr, nullptr);
      if (s.scaler == nullptr) {
        TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
                  "Failed to init sws context");
        break;
      }
      const int rows = sws_scale(s.scaler, s.frame->data, s.frame->linesize, 0,
                                 s.frame->height, s.scaled->data,
                                 s.scaled->linesize);
      if (rows <= 0) {
        TAVRO_LOG(cfg_mgr_, base::INFO_LOG, kWatermarkImageModule, "Failed to sws_scale");
        break;
      }
      TAVRO_LOG(cfg_mgr_, base::INFO_LOG, kWatermarkImageModule, "new height: %d", rows);
      picture = s.scaled;
    }
    if (av_image_alloc(data, linesize, static_cast<int>(out_w),
                       static_cast<int>(out_h), AV_PIX_FMT_RGBA, 32) < 0) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "Failed to alloca image");
      break;
    }
    av_image_copy(data, linesize, const_cast<const uint8_t**>(picture->data),
                  picture->linesize, AV_PIX_FMT_RGBA, static_cast<int>(out_w),
                  static_cast<int>(out_h));
    width = out_w;
    height = out_h;
    ok = true;
  } while (false);
  if (!ok) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
              "Failed to load image file : %s", path.c_str());
    return -1;
  }
  return 0;
}

bool ImgWatermarkProcessor::updateWatermarkImage() {
  ConvertState s;
  int rgba_linesize[4] = {};
  uint32_t w = 0;
  uint32_t h = 0;
  if (ff_load_image(s.rgba, rgba_linesize, wm_width_, wm_height_, image_path_,
                    w, h) < 0) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
              "Failed to load image file : %s", image_path_.c_str());
    return false;
  }
  s.yuv = av_frame_alloc();
  if (s.yuv != nullptr) {
    s.yuv->format = AV_PIX_FMT_YUV420P;
    s.yuv->width = static_cast<int>(w);
    s.yuv->height = static_cast<int>(h);
  }
  if (s.yuv == nullptr || av_frame_get_buffer(s.yuv, 0) < 0) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
              "Failed to alloc frame2_buffer");
    return false;
  }
  zero_frame(s.yuv);
  s.scaler = sws_getContext(static_cast<int>(w), static_cast<int>(h),
                            AV_PIX_FMT_RGBA, static_cast<int>(w),
                            static_cast<int>(h), AV_PIX_FMT_YUV420P,
                            SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (s.scaler == nullptr) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "Failed to init sws context");
    return false;
  }
  const int rows = sws_scale(s.scaler, s.rgba, rgba_linesize, 0,
                             static_cast<int>(h), s.yuv->data, s.yuv->linesize);
  TAVRO_LOG(cfg_mgr_, base::INFO_LOG, kWatermarkImageModule, "new height: %d", rows);
  if (rows != static_cast<int>(h)) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "new height: %d", rows);
    return false;
  }
  int linesize[4] = {};
  const int bytes = av_image_alloc(s.planes, linesize, static_cast<int>(w),
                                   static_cast<int>(h), AV_PIX_FMT_YUV420P, 8);
  if (bytes < 0) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule, "Failed to alloca image");
    return false;
  }
  // Row padding is read when an odd width is blended; keep it defined.
  std::memset(s.planes[0], 0, static_cast<size_t>(bytes));
  av_image_copy(s.planes, linesize, const_cast<const uint8_t**>(s.yuv->data),
                s.yuv->linesize, AV_PIX_FMT_YUV420P, static_cast<int>(w),
                static_cast<int>(h));

  // Alpha rows share the luma stride; the padding columns stay transparent.
  const size_t stride = static_cast<size_t>(linesize[0]);
  std::vector<uint8_t> alpha(stride * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* px = s.rgba[0] + static_cast<size_t>(y) * rgba_linesize[0];
    uint8_t* out = alpha.data() + y * stride;
    for (uint32_t x = 0; x < w; ++x) out[x] = px[4 * x + 3];
  }
  alpha_.swap(alpha);

  picture_ = video_frame(0, w, h, static_cast<uint32_t>(linesize[0]),
                         static_cast<uint32_t>(linesize[1]),
                         static_cast<uint32_t>(linesize[2]), s.planes[0],
                         s.planes[1], s.planes[2], BUFFER_MODE_BORROWED);
  av_freep(&block_);
  block_ = s.planes[0];
  s.planes[0] = nullptr;
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkImageModule,
            "wm_img_ width : %u , height : %u", w, h);

  if (wm_width_ > w) offset_x_ += (wm_width_ - w) / 2;
  if (wm_height_ > h) offset_y_ += (wm_height_ - h) / 2;
  wm_width_ = w;
  wm_height_ = h;
  return true;
}

bool ImgWatermarkProcessor::init(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> guard(lock_);
  // 64-bit sums: an offset near 2^32 must not wrap past the canvas test.
  if (uint64_t{offset_x_} + wm_width_ > width) {
    wm_width_ = offset_x_ <= width ? width - offset_x_ : 0;
  }
  if (uint64_t{offset_y_} + wm_height_ > height) {
    if (offset_y_ <= height) {
      wm_height_ = height - offset_y_;
    } else {
      offset_y_ = height;
    }
  }
  return updateWatermarkImage();
}

bool ImgWatermarkProcessor::updateWatermarkConfig(
    const ImageWatermarkParams& config) {
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkImageModule,
            "updateWatermarkConfig, image path :%s, offset_x : %u, offset y : "
            "%u, wm_width : %u, wm_height : %u",
            config.image_path.c_str(), config.offset_x, config.offset_y,
            config.wm_width, config.wm_height);
  std::lock_guard<std::mutex> guard(lock_);
  const ImageWatermarkParams previous{image_path_, offset_x_, offset_y_,
                                      wm_width_, wm_height_};
  image_path_ = config.image_path;
  offset_x_ = config.offset_x;
  offset_y_ = config.offset_y;
  wm_width_ = config.wm_width;
  wm_height_ = config.wm_height;
  if (updateWatermarkImage()) return true;
  // The kept picture keeps the box it was centred in.
  image_path_ = previous.image_path;
  offset_x_ = previous.offset_x;
  offset_y_ = previous.offset_y;
  wm_width_ = previous.wm_width;
  wm_height_ = previous.wm_height;
  return false;
}

bool ImgWatermarkProcessor::process(video_frame& frame) {
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkImageModule,
            "processoffset x : %u, offset_y : %u, wm width :%u, wm_height : %u",
            offset_x_, offset_y_, wm_width_, wm_height_);
  if (alpha_.empty() ||
      !frame.render_scaled_frame_fit_alpha(picture_, offset_x_, offset_y_,
                                           wm_width_, wm_height_,
                                           alpha_.data())) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkImageModule,
              "Failed to render watermark image: ");
  }
  return true;
}

}  // namespace recording
}  // namespace tavro
