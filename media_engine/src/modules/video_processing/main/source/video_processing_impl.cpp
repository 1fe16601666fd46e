#include "modules/video_processing/main/source/video_processing_impl.h"

#include <cmath>
#include <cstring>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VideoProcessingModule* VideoProcessingModule::Create(int32_t id) { return new VideoProcessingModuleImpl(id); }

void VideoProcessingModule::Destroy(VideoProcessingModule* module) { delete module; }

void VideoProcessingModule::ClearFrameStats(FrameStats* stats) { std::memset(stats, 0, sizeof(*stats)); }

int32_t VideoProcessingModule::GetFrameStats(FrameStats* stats, const I420VideoFrame& frame) {
  if (frame.IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1, "zero size frame");
    return -3;
  }
  ClearFrameStats(stats);
  const int width = frame.width(), height = frame.height();
  const int64_t n = static_cast<int64_t>(width) * height;
  uint8_t sub = 0;
  if (n >= 307200)
    sub = 3;
  else if (n >= 101376)
    sub = 2;
  else if (n >= 25344)
    sub = 1;
  stats->subsample_width = stats->subsample_height = sub;
  const uint8_t* y = frame.buffer(kYPlane);
  const int stride = frame.stride(kYPlane);
  for (int r = 0; r < height; r += 1 << sub)
    for (int c = 0; c < width; c += 1 << sub) {
      const uint8_t v = y[r * stride + c];
      ++stats->histogram[v];
      stats->sum += v;
    }
  stats->num_pixels = static_cast<uint32_t>(n / ((1 << sub) * (1 << sub)));
  if (stats->num_pixels == 0) return -3;
  stats->mean = stats->sum / stats->num_pixels;
  return 0;
}

VideoProcessingModuleImpl::VideoProcessingModuleImpl(int32_t id)
    : id_(id), module_lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  SetModuleId(id);
  Trace::Add(kTraceMemory, kTraceVideoPreocessing, id_, "Created");
}

VideoProcessingModuleImpl::~VideoProcessingModuleImpl() {
  Trace::Add(kTraceMemory, kTraceVideoPreocessing, id_, "Destroyed");
}

int32_t VideoProcessingModuleImpl::SetModuleId(int32_t id) {
  CriticalSectionScoped guard(module_lock_.get());
  id_ = id;
  deflickering_.SetId(id);
  denoising_.SetId(id);
  brightness_detection_.SetId(id);
  frame_preprocessor_.SetModuleId(id);
  return 0;
}

void VideoProcessingModuleImpl::Reset() {
  CriticalSectionScoped guard(module_lock_.get());
  deflickering_.Reset();
  denoising_.Reset();
  brightness_detection_.Reset();
  frame_preprocessor_.Reset();
}

int32_t VideoProcessingModuleImpl::Deflickering(I420VideoFrame* frame, FrameStats* stats) {
  CriticalSectionScoped guard(module_lock_.get());
  return deflickering_.ProcessFrame(frame, stats);
}

int32_t VideoProcessingModuleImpl::Denoising(I420VideoFrame* frame) {
  CriticalSectionScoped guard(module_lock_.get());
  return denoising_.ProcessFrame(frame);
}

int32_t VideoProcessingModuleImpl::BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats) {
  CriticalSectionScoped guard(module_lock_.get());
  return brightness_detection_.ProcessFrame(frame, stats);
}

void VideoProcessingModuleImpl::EnableFrameDecimation(bool enable) {
  CriticalSectionScoped guard(module_lock_.get());
  frame_preprocessor_.EnableFrameDecimation(enable);
}

int32_t VideoProcessingModuleImpl::SetTarget(uint32_t width, uint32_t height, uint32_t frame_rate) {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.SetTarget(width, height, frame_rate);
}

int32_t VideoProcessingModuleImpl::SetMaxRate(uint32_t frame_rate) {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.SetMaxRate(frame_rate);
}

uint32_t VideoProcessingModuleImpl::DecimatedRate() {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.DecimatedRate();
}

uint32_t VideoProcessingModuleImpl::OutputWidth() {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.OutputWidth();
}

uint32_t VideoProcessingModuleImpl::OutputHeight() {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.OutputHeight();
}

void VideoProcessingModuleImpl::SetResampleMode(int32_t mode) {
  CriticalSectionScoped guard(module_lock_.get());
  frame_preprocessor_.SetResampleMode(mode);
}

int32_t VideoProcessingModuleImpl::Preprocess(const I420VideoFrame& frame, I420VideoFrame** processed,
                                              int32_t rotation, int32_t target_width, int32_t target_height,
                                              bool keep_geometry) {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.Preprocess(frame, processed, rotation, target_width, target_height, keep_geometry);
}

int32_t VideoProcessingModuleImpl::ShouldDropFrame() {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.ShouldDropFrame();
}

ContentMetricsRecord* VideoProcessingModuleImpl::LastMetrics() {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.LastMetrics();
}

void VideoProcessingModuleImpl::EnableMetrics(bool enable) {
  CriticalSectionScoped guard(module_lock_.get());
  frame_preprocessor_.EnableMetrics(enable);
}

// Under the module lock too, so it cannot overlap a Reset that replaces the watermark.
int32_t VideoProcessingModuleImpl::SetWatermark(const char* path, int32_t x, int32_t y, int32_t width,
                                                int32_t height) {
  CriticalSectionScoped guard(module_lock_.get());
  return frame_preprocessor_.SetWatermark(path, x, y, width, height);
}

namespace VideoProcessing {

// The table's values are ours: saturation is raised by a gain that falls
// from about 1.32 at the neutral point to 1 at distance 68 from it, and
// entries farther out (about four fifths) stay as they are.
const uint8_t* ColorEnhancementTable() {
  static const struct Table {
    uint8_t t[256 * 256];
    Table() {
      for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
          const double du = u - 128.0, dv = v - 128.0;
          const double r = std::sqrt(du * du + dv * dv);
          int out = u;
          if (r < 68.0) {
            const double gain = 1.0 + 0.32 * (1.0 - std::pow(r / 68.0, 1.7));
            out = static_cast<int>(std::lround(128.0 + du * gain));
          }
          if (u == 128 && v == 128) out = 127;
          t[u * 256 + v] = static_cast<uint8_t>(out < 0 ? 0 : (out > 255 ? 255 : out));
        }
    }
  } table;
  return table.t;
}

int32_t ColorEnhancement(I420VideoFrame* frame) {
  if (!frame || frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1, "Null frame pointer");
    return -1;
  }
  if (frame->width() <= 0 || frame->height() <= 0) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1, "Invalid frame size");
    return -1;
  }
  const uint8_t* T = ColorEnhancementTable();
  const int cw = (frame->width() + 1) / 2, ch = (frame->height() + 1) / 2;
  uint8_t* U = frame->buffer(kUPlane);
  uint8_t* V = frame->buffer(kVPlane);
  const int su = frame->stride(kUPlane), sv = frame->stride(kVPlane);
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      uint8_t& u = U[r * su + c];
      uint8_t& v = V[r * sv + c];
      const uint8_t nu = T[u * 256 + v], nv = T[v * 256 + u];
      u = nu;
      v = nv;
    }
  return 0;
}

int32_t Brighten(I420VideoFrame* frame, int delta) {
  if (!frame || frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1, "zero size frame");
    return -3;
  }
  if (frame->width() <= 0 || frame->height() <= 0) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, -1, "Invalid frame size");
    return -3;
  }
  uint8_t* y = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  for (int r = 0; r < frame->height(); ++r)
    for (int c = 0; c < frame->width(); ++c) {
      const int v = y[r * stride + c] + delta;
      y[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return 0;
}

}  // namespace VideoProcessing

}  // namespace TavroRTC
