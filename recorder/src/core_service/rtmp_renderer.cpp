#include "core_service/rtmp_renderer.h"

#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include "base/i420_planes.h"
#include "base/log.h"
#include "base/protocol/frame_packets.h"
#include "base/time_helpers.h"
#include "core_service/tobrisk/layout_encoder.h"
#include "core_service/watermark_image.h"
#include "core_service/watermark_literal.h"
#include "core_service/watermark_timestamp.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;
constexpr uint32_t kHandlerModule = base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER;

// The engine's picture as a frame that shows its planes.
video_frame borrowed_planes(const media::IVideoFrameObserver::VideoFrame& frame) {
  return video_frame(0, static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height),
                     static_cast<uint32_t>(frame.yStride), static_cast<uint32_t>(frame.uStride),
                     static_cast<uint32_t>(frame.vStride), frame.yBuffer, frame.uBuffer,
                     frame.vBuffer, BUFFER_MODE_BORROWED);
}

// Bytes of an interleaved audio frame; 0 for a frame that describes none.
size_t audio_bytes(const media::IAudioFrameObserver::AudioFrame& f) {
  if (f.buffer == nullptr || f.samples <= 0 || f.bytesPerSample <= 0 ||
      f.channels <= 0) {
    return 0;
  }
  return static_cast<size_t>(f.samples) * static_cast<size_t>(f.bytesPerSample) *
         static_cast<size_t>(f.channels);
}

// A picture whose sizes and strides describe readable I420 planes.
bool valid_picture(const media::IVideoFrameObserver::VideoFrame& f) {
  return f.width > 0 && f.height > 0 && f.yBuffer != nullptr &&
         f.uBuffer != nullptr && f.vBuffer != nullptr && f.yStride >= f.width &&
         f.uStride >= f.width / 2 && f.vStride >= f.width / 2;
}

// Used for the watermark processors when the owner gave no configuration
// manager: they need one, and a manager without a log folder writes nothing.
base::ConfigManager& silent_config() {
  static base::ConfigManager cfg;
  return cfg;
}

// Every kind of watermark carries the same placement.
template <class Params, class Config>
Params placed(const Config& c) {
  Params p;
  p.offset_x = c.offset_x;
  p.offset_y = c.offset_y;
  p.wm_width = c.wm_width;
  p.wm_height = c.wm_height;
  return p;
}

LiteralWatermarkParams to_params(const LiteraWatermarkConfig2& c) {
  auto p = placed<LiteralWatermarkParams>(c);
  p.wm_litera = c.wm_litera;
  p.font_file_path = c.font_file_path;
  p.font_size = c.font_size;
  return p;
}

TimestampWatermarkParams to_params(const TimestampWatermarkConfig2& c) {
  auto p = placed<TimestampWatermarkParams>(c);
  p.time_zone = c.time_zone;
  p.font_size = c.font_size;
  return p;
}

ImageWatermarkParams to_params(const ImageWatermarkConfig2& c) {
  auto p = placed<ImageWatermarkParams>(c);
  p.image_path = c.image_path;
  return p;
}

}  // namespace

rtmp_renderer::rtmp_renderer(base::ConfigManager* cfg_mgr,
                             IRtmpRendererHost* owner,
                             const std::string& recording_dir,
                             int32_t avsync_type, const MonotonicClock& clock)
    : cfg_mgr_(cfg_mgr),
      owner_(owner),
      clock_(clock),
      users_(10),
      user_bgs_(10),
      recording_dir_(recording_dir),
      avsync_type_(avsync_type),
      resamplers_(10) {}

rtmp_renderer::~rtmp_renderer() = default;

void rtmp_renderer::set_canvas_dimension(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> guard(layout_lock_);
  canvas_width_ = width;
  canvas_height_ = height;
}

void rtmp_renderer::push(std::unique_ptr<base::packet> packet) {
  // A refused packet has already been destroyed by the queue.
  owner_->push_packet(std::move(packet));
}

void rtmp_renderer::push_pcm(uint32_t uid, const AudioFrame& frame,
                             int32_t avsync_type) {
  auto pcm = std::make_unique<protocol::pcm_frame>();
  pcm->uid = uid;
  pcm->frame_ms = base::tick_ms_by_avsync_type(
      avsync_type_, frame.avsyncType,
      static_cast<uint64_t>(frame.renderTimeMs), 0);
  pcm->channels = static_cast<uint8_t>(frame.channels);
  pcm->bits = static_cast<uint8_t>(frame.bytesPerSample * 8);
  pcm->sample_rates = static_cast<uint32_t>(frame.samplesPerSec);
  pcm->data.assign(static_cast<const char*>(frame.buffer), audio_bytes(frame));
  pcm->avsync_type = avsync_type;
  push(std::move(pcm));
}

// --- audio -----------------------------------------------------------------

bool rtmp_renderer::onPlaybackAudioFrame(AudioFrame& frame) {
  if (owner_->engine_debug_on()) return false;
  if (decode_audio_ == 3) {
    if (!session_active_.load() || !user_joined_.load()) return false;
    if (owner_->pcm_sample_rate() > 0) {
      {
        std::lock_guard<std::mutex> guard(resampler_lock_);
        resamplers_.try_emplace(0);
      }
      return ConvertAudioSamples(0, frame) >= 0;
    }
    if (audio_bytes(frame) == 0) return true;
    push_pcm(0, frame, 0);
    return true;
  }
  if (mix_) {
    std::lock_guard<std::mutex> guard(audio_lock_);
    saved_playout_.InitFrameBuffer(frame.samples, frame.bytesPerSample,
                                   frame.channels, frame.samplesPerSec);
    if (audio_bytes(frame) != 0) {
      saved_playout_.SaveFrame(static_cast<const uint8_t*>(frame.buffer));
    }
    return true;
  }
  return true;
}

bool rtmp_renderer::onRecordAudioFrame(AudioFrame& frame) {
  if (owner_->engine_debug_on()) return false;
  if (audio_bytes(frame) == 0) return true;
  std::lock_guard<std::mutex> guard(audio_lock_);
  saved_playout_.CopyFrame(static_cast<uint8_t*>(frame.buffer), frame.samples,
                           frame.bytesPerSample, frame.channels,
                           frame.samplesPerSec);
  return true;
}

bool rtmp_renderer::onMixedAudioFrame(AudioFrame& /*frame*/) { return true; }

bool rtmp_renderer::onPlaybackAudioFrameBeforeMixing(unsigned int uid,
                                                     AudioFrame& frame) {
  if (owner_->engine_debug_on()) return false;
  if (decode_audio_ != 2) return true;
  if (!session_active_.load()) return false;
  if (owner_->pcm_sample_rate() > 0) {
    return ConvertAudioSamples(uid, frame) >= 0;
  }
  if (audio_bytes(frame) == 0) return true;
  push_pcm(uid, frame, frame.avsyncType);
  return true;
}

int rtmp_renderer::ConvertAudioSamples(uint32_t uid, const AudioFrame& frame) {
  if (frame.samples < 1) return 0;
  const int32_t out_rate = owner_->pcm_sample_rate();
  std::lock_guard<std::mutex> guard(resampler_lock_);
  auto it = resamplers_.find(uid);
  if (it == resamplers_.end()) return 0;
  // The converter is fed as interleaved 16-bit samples; anything else
  // would be misread and overrun the output block.
  if (frame.buffer == nullptr || frame.bytesPerSample != 2 ||
      frame.channels <= 0 || frame.samplesPerSec <= 0 || out_rate <= 0) {
    return AVERROR(EINVAL);
  }
  avcodec::AudioParameter in{frame.channels, frame.samplesPerSec,
                           AV_SAMPLE_FMT_S16};
  avcodec::AudioParameter out{frame.channels, out_rate, AV_SAMPLE_FMT_S16};
  const uint8_t* planes[1] = {static_cast<const uint8_t*>(frame.buffer)};
  int result = it->second.SendFrame(planes, frame.samples, in, out);
  if (result < 0) return result;

  const int n = static_cast<int>(int64_t{frame.samples} * out_rate /
                                 frame.samplesPerSec);
  if (n < 1) return result;
  const size_t block = static_cast<size_t>(frame.bytesPerSample) *
                       static_cast<size_t>(n) *
                       static_cast<size_t>(frame.channels);
  while (it->second.GetSampleAmount() >= n) {
    std::string data(block, '\0');
    uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(&data[0])};
    result = it->second.ReceiveFrame(out_planes, n);
    if (result < 1) return result;
    auto pcm = std::make_unique<protocol::pcm_frame>();
    pcm->uid = uid;
    pcm->frame_ms = base::tick_ms_by_avsync_type(
        avsync_type_, frame.avsyncType,
        static_cast<uint64_t>(frame.renderTimeMs), 0);
    pcm->channels = static_cast<uint8_t>(frame.channels);
    pcm->bits = static_cast<uint8_t>(frame.bytesPerSample * 8);
    pcm->sample_rates = static_cast<uint32_t>(out_rate);
    pcm->data = std::move(data);
    pcm->avsync_type = uid != 0 ? frame.avsyncType : 0;
    push(std::move(pcm));
  }
  return result;
}

// --- video -----------------------------------------------------------------

bool rtmp_renderer::onCaptureVideoFrame(VideoFrame& frame) {
  if (owner_->engine_debug_on()) return false;
  if (frame.width == 0 || frame.height == 0) return false;
  if (!owner_->has_user_media()) return false;
  if (frame_mode_ != FRAME_MODE_CUSTOMIZED &&
      frame_mode_ != FRAME_MODE_CUSTOMIZED2) {
    return false;
  }
  if (!valid_picture(frame)) return false;
  video_frame canvas = borrowed_planes(frame);
  return customized_frame(canvas);
}

bool rtmp_renderer::onRenderVideoFrame(unsigned int uid, VideoFrame& frame) {
  return onRenderVideoFrameHeld(uid, frame, nullptr);
}

bool rtmp_renderer::onRenderVideoFrameHeld(unsigned int uid, VideoFrame& frame,
                                           const std::shared_ptr<const void>& planes) {
  if (owner_->engine_debug_on()) return false;
  if (!owner_->isVideoSubscribed(uid)) {
    TAVRO_SLOG(cfg_mgr_, base::INFO_LOG, kModule)
        << "rtmp:user " << uid << " video not subscribed.";
    return false;
  }
  TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kModule)
      << "Received user " << uid << ", width: " << frame.width
      << ", height: " << frame.height;
  if (!owner_->has_user_media()) {
    owner_->set_user_media();
    TAVRO_SLOG(cfg_mgr_, base::INFO_LOG, kHandlerModule)
        << "onRenderVideoFrame" << ", set has user video";
  }
  if (mix_) {
    store_user_frame(uid, frame, planes);
    return true;
  }
  if (!session_active_.load()) return false;
  if (decode_video_ == 2) {
    send_yuv_frame(uid, frame);
    return true;
  }
  TAVRO_SLOG(cfg_mgr_, base::INFO_LOG, kModule)
      << "rtmp:Received user " << uid << "decode_video:" << decode_video_;
  return true;
}

void rtmp_renderer::store_user_frame(uint32_t uid, const VideoFrame& frame,
                                     const std::shared_ptr<const void>& planes) {
  if (!valid_picture(frame)) return;
  if (planes && frame.rotation == 0) {
    // Held planes: the cell shows them until the next picture.
    std::shared_ptr<const void> keeper = planes;
    video_frame picture = borrowed_planes(frame);
    place_user_picture(uid, picture, keeper, frame.heldBack != 0);
    return;
  }
  // The copy goes into the planes of the user's picture before last, so a
  // stream of same-sized pictures allocates nothing per picture. Copy and
  // turn upright outside the lock; the lock covers the exchanges.
  video_frame picture;
  {
    std::lock_guard<std::mutex> guard(users_lock_);
    auto it = users_.find(uid);
    if (it == users_.end()) return;
    picture.swap(it->second->spare());
  }
  picture.copy_in(frame.rotation, static_cast<uint32_t>(frame.width),
                  static_cast<uint32_t>(frame.height),
                  static_cast<uint32_t>(frame.yStride),
                  static_cast<uint32_t>(frame.uStride),
                  static_cast<uint32_t>(frame.vStride), frame.yBuffer,
                  frame.uBuffer, frame.vBuffer);
  picture.rotate_back();
  std::shared_ptr<const void> keeper;
  place_user_picture(uid, picture, keeper, frame.heldBack != 0);
}

void rtmp_renderer::place_user_picture(uint32_t uid, video_frame& picture,
                                       std::shared_ptr<const void>& keeper, bool held_back) {
  std::lock_guard<std::mutex> guard(users_lock_);
  auto it = users_.find(uid);
  if (it == users_.end()) return;
  it->second->insert_new_frame(picture, keeper, held_back);
  // Owned planes it replaced stay for a later copy; borrowed ones go back.
  if (picture.mode != BUFFER_MODE_BORROWED) it->second->spare().swap(picture);
}

void rtmp_renderer::send_yuv_frame(uint32_t uid, const VideoFrame& frame) {
  if (!valid_picture(frame)) return;
  const size_t h = static_cast<size_t>(frame.height);
  const size_t y_bytes = h * static_cast<size_t>(frame.yStride);
  const size_t chroma_rows = static_cast<size_t>(base::i420_chroma_rows(h));
  const size_t u_bytes = static_cast<size_t>(frame.uStride) * chroma_rows;
  const size_t v_bytes = static_cast<size_t>(frame.vStride) * chroma_rows;
  auto yuv = std::make_unique<protocol::yuv_frame2>();
  yuv->rotation = static_cast<uint16_t>(frame.rotation);
  yuv->uid = uid;
  yuv->frame_ms = base::tick_ms_by_avsync_type(
      avsync_type_, frame.avsyncType,
      static_cast<uint64_t>(frame.renderTimeMs), 0);
  yuv->width = static_cast<uint16_t>(frame.width);
  yuv->height = static_cast<uint16_t>(frame.height);
  yuv->ystride = static_cast<uint16_t>(frame.yStride);
  yuv->ustride = static_cast<uint16_t>(frame.uStride);
  yuv->vstride = static_cast<uint16_t>(frame.vStride);
  yuv->data.reserve(y_bytes + u_bytes + v_bytes);
  yuv->data.append(reinterpret_cast<const char*>(frame.yBuffer), y_bytes);
  yuv->data.append(reinterpret_cast<const char*>(frame.uBuffer), u_bytes);
  yuv->data.append(reinterpret_cast<const char*>(frame.vBuffer), v_bytes);
  yuv->avsync_type = frame.avsyncType;
  push(std::move(yuv));
}

// --- users -----------------------------------------------------------------

int rtmp_renderer::onUserJoined(uint32_t uid) {
  TAVRO_SLOG(cfg_mgr_, base::NOTICE_LOG, kModule) << "User " << uid << " joined";
  {
    std::lock_guard<std::mutex> guard(resampler_lock_);
    resamplers_[uid] = avcodec::AudioResample();
  }
  std::lock_guard<std::mutex> layout_guard(layout_lock_);
  std::lock_guard<std::mutex> users_guard(users_lock_);
  auto it = users_.find(uid);
  if (it != users_.end()) {
    it->second->set_offline(false);
  } else {
    it = users_.emplace(uid, std::make_unique<video_broadcaster>(clock_)).first;
  }
  for (const user_view& view : regions_) {
    if (view.uid == uid) {
      it->second->set_has_region(true);
      break;
    }
  }
  return 0;
}

int rtmp_renderer::onUserOffline(uint32_t uid) {
  {
    std::lock_guard<std::mutex> guard(resampler_lock_);
    resamplers_.erase(uid);
  }
  std::lock_guard<std::mutex> guard(users_lock_);
  auto it = users_.find(uid);
  if (it == users_.end()) return 0;
  it->second->set_offline(true);
  const bool keep = keep_last_frame_.load();
  const bool has = it->second->has_region();
  TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kModule)
      << "keep_last_frame_:" << (keep ? 1 : 0)
      << ", has_region: " << (has ? 1 : 0);
  if (keep && has) return 0;
  if (has && it->second->has_undrawn()) {
    // The last pictures its decoder gave up at the stream's end: the canvas
    // draws each once, then lets the user go.
    it->second->set_erase_when_drawn(true);
    return 0;
  }
  users_.erase(it);
  return 0;
}

// --- watermarks ------------------------------------------------------------

bool rtmp_renderer::updateWatermarkConfigs(const std::string& json) {
  TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kModule)
      << "updateWatermarkConfigs" << ", config : " << json;
  std::vector<WatermarkConfig2> configs;
  if (!LayoutEncoder::DecodeWatermarkConfigs(configs, json)) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kModule,
              "Decode watrermark configs failed.");
    return false;
  }
  updateWatermarks(configs);
  return true;
}

void rtmp_renderer::updateWatermarks(
    const std::vector<WatermarkConfig2>& configs) {
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kModule, "updateWatermarks");
  base::ConfigManager& cfg = cfg_mgr_ != nullptr ? *cfg_mgr_ : silent_config();
  std::lock_guard<std::mutex> guard(layout_lock_);
  watermarks_.clear();
  size_t texts = 0;
  size_t stamps = 0;
  size_t images = 0;
  for (const WatermarkConfig2& c : configs) {
    std::unique_ptr<IYuvProcessor> processor;
    switch (c.type) {
      case linuxsdk::WATERMARK_TYPE_LITERA:
        if (texts++ < kMaxTextWatermarks) {
          processor = std::make_unique<LiteralWatermarkProcessor>(
              cfg, to_params(c.litera));
        }
        break;
      case linuxsdk::WATERMARK_TYPE_TIMESTAMP:
        if (stamps++ < kMaxTimestampWatermarks) {
          processor = std::make_unique<TimestampWatermarkProcessor>(
              cfg, to_params(c.timestamp));
        }
        break;
      case linuxsdk::WATERMARK_TYPE_IMAGE:
        if (images++ < kMaxImageWatermarks) {
          processor =
              std::make_unique<ImgWatermarkProcessor>(cfg, to_params(c.image));
        }
        break;
      default:
        break;
    }
    if (processor && processor->init(canvas_width_, canvas_height_)) {
      watermarks_.push_back(std::move(processor));
    }
  }
}

std::vector<const IYuvProcessor*> rtmp_renderer::watermarks() const {
  std::lock_guard<std::mutex> guard(layout_lock_);
  std::vector<const IYuvProcessor*> out;
  out.reserve(watermarks_.size());
  for (const auto& p : watermarks_) out.push_back(p.get());
  return out;
}

}  // namespace recording
}  // namespace tavro
