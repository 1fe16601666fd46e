// The frame entry of an external video source: converts each frame to I420,
// crops it to the codec's aspect, time-stamps it and hands it to the video
// engine as a captured frame. One process-wide instance.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "media_engine_api.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

// An I420 picture with its time stamps.
struct PipelineFrame {
  int width = 0;
  int height = 0;
  int stride_y = 0;
  int stride_u = 0;
  int stride_v = 0;
  std::vector<uint8_t> y, u, v;
  int64_t render_time_ms = 0;
  uint32_t timestamp = 0;  // 90 kHz

  void CreateEmpty(int w, int h, int sy, int su, int sv);
};

// The three video engine operations the pipeline uses.
class IPipelineDestination {
 public:
  virtual ~IPipelineDestination() = default;
  // The current codec target size and rotation mode (0, 1 or 2).
  virtual void getCodecTarget(int* width, int* height, int* rotation_mode) = 0;
  virtual int setCodecResolution(int width, int height) = 0;
  virtual int deliverCapturedFrame(const PipelineFrame& frame, int capture_id) = 0;
  virtual config::IParameterCollection* parameterCollection() = 0;
};

class PipelineManager {
 public:
  static PipelineManager& Instance();
  virtual ~PipelineManager() = default;

  void SetDest(IPipelineDestination* engine);
  void attachSource(VideoSource* source, bool extended);
  bool hasSource();
  int lastRotation();

  static int Deliver(void* manager, const void* buffer, int width, int height, int cropLeft,
                     int cropTop, int cropRight, int cropBottom, int rotation,
                     long long timestampMs, int format);

  // The process-wide A/V-sync base time (ms; 0 = not set).
  static void SetAvSyncBaseTime(int64_t ms);
  static int64_t AvSyncBaseTime();

 private:
  void DeliverFrame(const uint8_t* buffer, int width, int height, int crop_left, int crop_top,
                    int crop_right, int crop_bottom, int rotation, int64_t timestamp_ms,
                    int format);

  std::mutex source_lock_;
  bool extended_ = false;
  PipelineFrame working_;
  PipelineFrame scaled_;
  VideoSource* source_ = nullptr;
  std::recursive_mutex dest_lock_;
  IPipelineDestination* dest_ = nullptr;
  int last_rotation_ = 0;
  int64_t time_offset_ = 0;
  int64_t last_capture_time_ = -1;
};

}  // namespace media
}  // namespace tavro
