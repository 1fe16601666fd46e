// Receivers of a capture module: the data callback keeps every picture
// (size, times, rotation, texture id, I420 bytes) and every delay change in
// order; the feedback callback keeps frame-rate reports and alarms.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_capture/include/video_capture.h"

namespace tavro {
namespace me_test {

struct CapturedPicture {
  int32_t id;
  int width;
  int height;
  int64_t render_time_ms;
  int rotation;
  int32_t texture_id;
  std::vector<uint8_t> y, u, v;  // packed rows
};

class RecordingCaptureDataCallback : public TavroRTC::CaptureDataCallback {
 public:
  void OnIncomingCapturedFrame(int32_t id, TavroRTC::I420VideoFrame& frame) override {
    CapturedPicture p{id, frame.width(), frame.height(), frame.render_time_ms(),
                      frame.rotation(), frame.texture_id(), {}, {}, {}};
    Pack(frame, TavroRTC::kYPlane, frame.width(), frame.height(), &p.y);
    Pack(frame, TavroRTC::kUPlane, (frame.width() + 1) / 2, (frame.height() + 1) / 2, &p.u);
    Pack(frame, TavroRTC::kVPlane, (frame.width() + 1) / 2, (frame.height() + 1) / 2, &p.v);
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(std::move(p));
    events_.push_back("frame");
  }
  void OnCaptureDelayChanged(int32_t, int32_t delay_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("delay " + std::to_string(delay_ms));
  }
  std::vector<CapturedPicture> pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.size();
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  static void Pack(const TavroRTC::I420VideoFrame& frame, TavroRTC::PlaneType plane, int w,
                   int h, std::vector<uint8_t>* out) {
    const uint8_t* src = frame.buffer(plane);
    if (src == nullptr || frame.texture_id() != 0) return;
    for (int r = 0; r < h; ++r) {
      out->insert(out->end(), src + r * frame.stride(plane), src + r * frame.stride(plane) + w);
    }
  }

  mutable std::mutex mutex_;
  std::vector<CapturedPicture> pictures_;
  std::vector<std::string> events_;
};

class RecordingCaptureFeedback : public TavroRTC::CaptureFeedbackCallback {
 public:
  void OnCaptureFrameRate(int32_t, uint32_t frame_rate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rates_.push_back(frame_rate);
  }
  void OnNoPictureAlarm(int32_t, int32_t alarm) override {
    std::lock_guard<std::mutex> lock(mutex_);
    alarms_.push_back(alarm);
  }
  std::vector<uint32_t> rates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rates_;
  }
  std::vector<int32_t> alarms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alarms_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> rates_;
  std::vector<int32_t> alarms_;
};

}  // namespace me_test
}  // namespace tavro
