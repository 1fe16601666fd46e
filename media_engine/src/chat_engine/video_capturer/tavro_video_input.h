// The capture input adapter: owns a capture source's run, takes its frames
// (one may wait, later ones are dropped while it does), fits them to the
// encoder's target size, asks the engine's capture hook and hands them to
// the engine's encoding entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "modules/utility/interface/data_recorder.h"
#include "video_capturer_interface.h"
#include "video_track_interface.h"

namespace TavroRTC {
class EventWrapper;
class ThreadWrapper;
}  // namespace TavroRTC

namespace tavro {
namespace media {
class IVideoEngine;
}  // namespace media

class TavroVideoInput : public VideoFrameSink, public IVideoCapturer {
 public:
  TavroVideoInput(VideoCapturerInterface* source, media::IVideoEngine* engine);
  ~TavroVideoInput() override;

  bool Init(const char* deviceName);
  int Start(const VideoCaptureCapability& capability);
  int Stop();
  bool Destroy();
  void SetTargetWidthHeight(int width, int height);
  // Screen pictures larger than this area are scaled down into it.
  void SetScreenShareDimension(int width, int height);

  void setPreviewSink(VideoFrameSink* sink);
  void clearPreviewSink() { setPreviewSink(nullptr); }
  void lastFrameSize(int* width, int* height) const;

  // What the adapter reads from its engine per frame; unset reads as
  // A/V sync off, orientation mode unknown (-1) and capture mode 0.
  struct Settings {
    std::function<bool()> avSync;
    std::function<int()> orientationMode;
    // "che.video.camera_capture_mode": 1 or other values also scale.
    std::function<int()> captureMode;
    // Told at Init whether the source's pictures carry their own rotation
    // ("che.video.customRotation"): all but I420 frame sources.
    std::function<void(bool)> customRotation;
  };
  void setSettings(Settings settings);
  void targetSize(int* width, int* height) const;

  VideoCapturerInterface* source() const { return source_; }
  bool started() const { return started_; }
  int droppedFrames() const { return dropped_; }
  // The frame rate the source was started at; 0 while stopped.
  int captureFrameRate() const { return started_ ? capture_fps_.load() : 0; }
  // The adapter's profiling figures (the engine's state text shows them).
  TavroRTC::DataRecorder& profiling() { return profiling_; }

  void onFrame(const TrackVideoFrame& frame) override;

 private:
  // The picture's size and count in the profiling figures.
  void recordFrame(const TrackVideoFrame& frame);
  bool run();
  void process(TrackVideoFrame record);
  // The A/V-sync capture time into the copy; false drops the frame.
  bool stampForAvSync(TrackVideoFrame* copy);
  // A raw buffer into the pending frame; false when it cannot be read.
  bool convertRaw(const TrackVideoFrame& record);
  // Screen pictures fit into the dimension's area; false on failure.
  bool fitToScreenDimension(const TavroRTC::I420VideoFrame& frame, bool* unchanged);
  // Swaps a target of the other orientation; `width`, `height` and
  // `rotation` describe the picture, `texture` uses the texture rule.
  void resetTargetForOrientation(int width, int height, int rotation, bool texture);
  // The target of a screen picture; the codec follows a change.
  void setScreenTarget(int width, int height);
  void stopThread();

  VideoCapturerInterface* const source_;
  media::IVideoEngine* const engine_;
  Settings settings_;
  bool own_thread_ = true;
  bool initialised_ = false;
  std::atomic<bool> started_{false};
  std::unique_ptr<TavroRTC::ThreadWrapper> thread_;
  std::unique_ptr<TavroRTC::EventWrapper> wake_;
  mutable std::mutex lock_;
  VideoFrameSink* preview_ = nullptr;
  TrackVideoFrame pending_record_;
  std::atomic<bool> frame_pending_{false};
  std::atomic<int> target_width_{0};
  std::atomic<int> target_height_{0};
  // The screen-share dimension; under lock_.
  bool screen_dimension_set_ = false;
  int screen_width_ = 0;
  int screen_height_ = 0;
  std::atomic<int> last_width_{0};
  std::atomic<int> last_height_{0};
  int64_t last_capture_ms_ = -1;
  TavroRTC::I420VideoFrame pending_;
  TavroRTC::I420VideoFrame output_;
  // Raw buffers of the split-chroma layout, as three planes.
  std::vector<uint8_t> planes_;
  std::atomic<int> dropped_{0};
  std::atomic<int> capture_fps_{0};
  TavroRTC::DataRecorder profiling_;
};

}  // namespace tavro
