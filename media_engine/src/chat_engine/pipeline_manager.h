// The frame entry of an external video source: converts each frame to I420,
// crops it to the codec's aspect, time-stamps it and hands it to the video
// engine as a captured frame. One process-wide instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common_video/interface/i420_video_frame.h"
#include "media_engine_api.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

// The three video engine operations the pipeline uses.
class IPipelineDestination {
 public:
  virtual ~IPipelineDestination() = default;
  // The current codec target size and rotation mode (0, 1 or 2).
  virtual void getCodecTarget(int* width, int* height, int* rotation_mode) = 0;
  virtual int setCodecResolution(int width, int height) = 0;
  // The captured-frame entry.
  virtual void DeliverFrame(int capture_id, TavroRTC::I420VideoFrame* frame, int csrc_count,
                            const uint32_t* csrcs) = 0;
};

class PipelineManager {
 public:
  static PipelineManager& Instance();
  virtual ~PipelineManager() = default;

  // The engine and its parameter collection holder (whose A/V-sync method
  // setting is read per frame); null detaches and waits for a frame in
  // progress.
  void SetDest(IPipelineDestination* engine, config::IParameterCollection** parameters = nullptr);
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
  bool AvSyncMethodOn();

  std::mutex source_lock_;
  bool extended_ = false;
  TavroRTC::I420VideoFrame working_;
  TavroRTC::I420VideoFrame scaled_;
  VideoSource* source_ = nullptr;
  std::recursive_mutex dest_lock_;
  IPipelineDestination* dest_ = nullptr;
  config::IParameterCollection** dest_parameters_ = nullptr;
  // Written by the source's thread, read by the engine's capture rotation.
  std::atomic<int> last_rotation_{0};
  int64_t time_offset_ = 0;
  int64_t last_capture_time_ = -1;
};

}  // namespace media
}  // namespace tavro
