#include "chat_engine/pipeline_manager.h"

#include <libyuv.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "chat_engine/parameter_access.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {
namespace {

using TavroRTC::Trace;
constexpr TavroRTC::TraceModule kModule = static_cast<TavroRTC::TraceModule>(19);

int g_previous_format = -1;
int g_previous_rotation = -1;
std::atomic<int64_t> g_av_sync_base{0};

int AlignUp16(int v) { return (v + 15) & ~15; }

uint32_t FourCC(int format) {
  switch (format) {
    case 2:
    case 6:
      return libyuv::FOURCC_ARGB;
    case 3:
      return libyuv::FOURCC_NV21;
    case 4:
      return libyuv::FOURCC_ABGR;
    case 7:
      return libyuv::FOURCC_BGRA;
    case 8:
      return libyuv::FOURCC_NV12;
    default:
      return libyuv::FOURCC_I420;
  }
}

// Bytes a whole source frame of this format occupies.
size_t SourceBytes(int format, int width, int height) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  switch (FourCC(format)) {
    case libyuv::FOURCC_ARGB:
    case libyuv::FOURCC_ABGR:
    case libyuv::FOURCC_BGRA:
      return w * h * 4;
    default:
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  }
}


}  // namespace

PipelineManager& PipelineManager::Instance() {
  static PipelineManager instance;
  return instance;
}

void PipelineManager::SetDest(IPipelineDestination* engine,
                              config::IParameterCollection** parameters) {
  Trace::Add(TavroRTC::kTraceStateInfo, kModule, 0, "PipelineManager::SetDest  engine = %p",
             static_cast<void*>(engine));
  std::lock_guard<std::recursive_mutex> lock(dest_lock_);
  dest_ = engine;
  dest_parameters_ = engine ? parameters : nullptr;
}

bool PipelineManager::AvSyncMethodOn() {
  return dest_parameters_ != nullptr &&
         parameterIsTrue(*dest_parameters_, "che.audio.new_avsync_method");
}

void PipelineManager::attachSource(VideoSource* source, bool extended) {
  std::lock_guard<std::mutex> lock(source_lock_);
  source_ = source;
  extended_ = extended;
  time_offset_ = 0;
  last_capture_time_ = -1;
}

bool PipelineManager::hasSource() {
  std::lock_guard<std::mutex> lock(source_lock_);
  return source_ != nullptr;
}

int PipelineManager::lastRotation() { return last_rotation_; }

void PipelineManager::SetAvSyncBaseTime(int64_t ms) { g_av_sync_base = ms; }

int64_t PipelineManager::AvSyncBaseTime() { return g_av_sync_base.load(); }

int PipelineManager::Deliver(void* manager, const void* buffer, int width, int height,
                             int cropLeft, int cropTop, int cropRight, int cropBottom,
                             int rotation, long long timestampMs, int format) {
  if (manager == nullptr) return 0;
  static_cast<PipelineManager*>(manager)->DeliverFrame(static_cast<const uint8_t*>(buffer), width,
                                                       height, cropLeft, cropTop, cropRight,
                                                       cropBottom, rotation, timestampMs, format);
  return 0;
}

void PipelineManager::DeliverFrame(const uint8_t* buffer, int width, int height, int crop_left,
                                   int crop_top, int crop_right, int crop_bottom, int rotation,
                                   int64_t timestamp_ms, int format) {
  {
    std::lock_guard<std::recursive_mutex> lock(dest_lock_);
    if (dest_ == nullptr) return;
  }
  if (g_previous_format != -1 && g_previous_format != format) {
    Trace::Add(TavroRTC::kTraceDebug, kModule, 0, "Different format, previous %d, current %d!",
               g_previous_format, format);
  }
  g_previous_format = format;
  if (g_previous_rotation != -1 && g_previous_rotation != rotation) {
    Trace::Add(TavroRTC::kTraceDebug, kModule, 0, "Different rotation, previous %d, current %d!",
               g_previous_rotation, rotation);
  }
  g_previous_rotation = rotation;

  std::unique_lock<std::recursive_mutex> dest_lock(dest_lock_);
  if (dest_ == nullptr) return;
  int target_w = 640, target_h = 360, mode = 0;
  dest_->getCodecTarget(&target_w, &target_h, &mode);
  const bool quarter_turn = rotation == 90 || rotation == 270;
  if (target_w > target_h) {
    if ((mode == 0 && width < height) || (mode == 1 && quarter_turn) ||
        (mode == 2 && (rotation == 0 || rotation == 180))) {
      Trace::Add(TavroRTC::kTraceStateInfo, kModule, 0, "reset codec resolution");
      if (mode == 0) dest_->setCodecResolution(target_h, target_w);
      std::swap(target_w, target_h);
    }
  } else if (mode == 2 && quarter_turn) {
    std::swap(target_w, target_h);
  }
  if (target_w > 4096 || target_h > 4096 || width > 4096 || height > 4096) {
    Trace::Add(TavroRTC::kTraceWarning, kModule, 0,
               "PipelineManager::Deliver May wrong resolution  targetW = %d, targetH = %d, w = "
               "%d, h = %d",
               target_w, target_h, width, height);
  }
  if (target_w <= 0 || target_h <= 0) {
    Trace::Add(TavroRTC::kTraceError, kModule, 0, "Invalid encoder size!");
    return;
  }
  // Outside input: refuse what would read past the buffer or crop nothing.
  const int cw = width - crop_left - crop_right;
  const int ch = height - crop_top - crop_bottom;
  if (buffer == nullptr || width <= 0 || height <= 0 || crop_left < 0 || crop_top < 0 ||
      crop_right < 0 || crop_bottom < 0 || cw <= 0 || ch <= 0 || width > 16384 ||
      height > 16384) {
    Trace::Add(TavroRTC::kTraceError, kModule, 0, "PipelineManager::Deliver invalid frame");
    return;
  }

  const float r = static_cast<float>(target_w) / static_cast<float>(target_h);
  int out_w = static_cast<int>(ch * r);
  int out_h = ch;
  if (out_w > cw) {
    out_w = cw;
    out_h = static_cast<int>(cw / r);
  }
  out_w &= ~1;
  out_h &= ~1;
  if (out_w <= 0 || out_h <= 0) return;
  const int x = (crop_left + (cw - out_w) / 2) & ~1;
  const int y = (crop_top + (ch - out_h) / 2) & ~1;

  if (format == 5) {
    // Y rows, then chroma rows of `width` bytes: a U half and a V half each.
    const int half_w = out_w / 2;
    if (working_.CreateEmptyFrame(out_w, out_h, out_w, half_w, half_w) != 0) return;
    uint8_t* y_plane = working_.buffer(TavroRTC::kYPlane);
    uint8_t* u_plane = working_.buffer(TavroRTC::kUPlane);
    uint8_t* v_plane = working_.buffer(TavroRTC::kVPlane);
    const int sy = working_.stride(TavroRTC::kYPlane);
    const int su = working_.stride(TavroRTC::kUPlane);
    const int sv = working_.stride(TavroRTC::kVPlane);
    for (int row = 0; row < out_h; ++row) {
      memcpy(y_plane + static_cast<size_t>(row) * sy,
             buffer + static_cast<size_t>(crop_top + row) * width + crop_left, out_w);
    }
    const uint8_t* chroma = buffer + static_cast<size_t>(width) * height;
    for (int row = 0; row < out_h / 2; ++row) {
      const uint8_t* src_row = chroma + static_cast<size_t>(crop_top / 2 + row) * width;
      memcpy(u_plane + static_cast<size_t>(row) * su, src_row + crop_left / 2, half_w);
      memcpy(v_plane + static_cast<size_t>(row) * sv, src_row + width / 2 + crop_left / 2,
             half_w);
    }
  } else {
    const int stride = AlignUp16(out_w);
    if (working_.CreateEmptyFrame(out_w, out_h, stride, stride / 2, stride / 2) != 0) return;
    libyuv::ConvertToI420(buffer, SourceBytes(format, width, height),
                          working_.buffer(TavroRTC::kYPlane), working_.stride(TavroRTC::kYPlane),
                          working_.buffer(TavroRTC::kUPlane), working_.stride(TavroRTC::kUPlane),
                          working_.buffer(TavroRTC::kVPlane), working_.stride(TavroRTC::kVPlane),
                          x, y, width, height, out_w, out_h, libyuv::kRotate0, FourCC(format));
  }

  if (extended_ && source_ != nullptr && source_->process != nullptr) {
    const int stride = AlignUp16(target_w);
    if (scaled_.CreateEmptyFrame(target_w, target_h, stride, stride / 2, stride / 2) != 0) return;
    libyuv::I420Scale(working_.buffer(TavroRTC::kYPlane), working_.stride(TavroRTC::kYPlane),
                      working_.buffer(TavroRTC::kUPlane), working_.stride(TavroRTC::kUPlane),
                      working_.buffer(TavroRTC::kVPlane), working_.stride(TavroRTC::kVPlane),
                      working_.width(), working_.height(), scaled_.buffer(TavroRTC::kYPlane),
                      scaled_.stride(TavroRTC::kYPlane), scaled_.buffer(TavroRTC::kUPlane),
                      scaled_.stride(TavroRTC::kUPlane), scaled_.buffer(TavroRTC::kVPlane),
                      scaled_.stride(TavroRTC::kVPlane), target_w, target_h,
                      libyuv::kFilterBilinear);
    source_->process(scaled_.buffer(TavroRTC::kYPlane), scaled_.buffer(TavroRTC::kUPlane),
                     scaled_.buffer(TavroRTC::kVPlane), scaled_.stride(TavroRTC::kYPlane),
                     scaled_.stride(TavroRTC::kUPlane), target_w, target_h, rotation,
                     timestamp_ms);
    working_.SwapFrame(&scaled_);
  }

  const int64_t now = TavroRTC::TickTime::MillisecondTimestamp();
  if (time_offset_ == 0) time_offset_ = now - timestamp_ms;
  working_.set_render_time_ms(timestamp_ms + time_offset_);
  working_.set_timestamp(static_cast<uint32_t>((timestamp_ms + time_offset_) * 90));

  bool deliver = true;
  if (AvSyncMethodOn()) {
    if (g_av_sync_base.load() == 0) g_av_sync_base = now - 1000;
    const int64_t t = now - g_av_sync_base.load();
    working_.set_render_time_ms(t);
    if (last_capture_time_ == -1) {
      Trace::Add(TavroRTC::kTraceStateInfo, kModule, 0,
                 "AVSYNC: PipelineManager first video tick_now = %lld, timestamp = %u",
                 static_cast<long long>(t), static_cast<uint32_t>(t * 90));
    }
    if (last_capture_time_ >= t) {
      Trace::Add(TavroRTC::kTraceWarning, kModule, 0,
                 "AVSYNC: PipelineManager capture timestamp,prev = %lld,cur = %lld",
                 static_cast<long long>(last_capture_time_), static_cast<long long>(t));
      g_av_sync_base = 0;
      last_capture_time_ = -1;
      deliver = false;
    } else {
      last_capture_time_ = t;
    }
  }
  if (deliver) dest_->DeliverFrame(-1, &working_, 0, nullptr);
  dest_lock.unlock();
  last_rotation_ = rotation;
}

}  // namespace media
}  // namespace tavro
