// The video engine's capturer as a picture source the tests drive, its maker
// (installed as the process-wide capturer maker for a scope), a recording
// picture consumer, and a texture handle that counts nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/vie/vie_capturer.h"
#include "chat_engine/vie/vie_frame_callback.h"
#include "common_video/interface/texture_video_frame.h"

namespace tavro {
namespace me_test {

class NullNativeHandle : public TavroRTC::NativeHandle {
 public:
  int32_t AddRef() override { return 1; }
  int32_t Release() override { return 0; }
};

class FakeViECapturer : public TavroRTC::ViECapturer {
 public:
  FakeViECapturer(int32_t capture_id, int32_t engine_id, const char* device_name,
                  TavroRTC::VideoCaptureModule* module, std::atomic<int>* deleted)
      : ViECapturer(capture_id, engine_id),
        device_name(device_name ? device_name : ""),
        external(device_name == nullptr),
        module(module),
        deleted_(deleted) {}
  ~FakeViECapturer() override {
    if (deleted_) ++*deleted_;
  }

  // Like the real capturers of this platform: the module has no name.
  const char* CurrentDeviceName() const override { return nullptr; }
  int32_t SelectScreen(int64_t screen_id, const TavroRTC::DesktopRect& region) override {
    selected_screen = screen_id;
    selected_region = region;
    return 0;
  }
  int32_t SelectWindow(int64_t window_id) override {
    selected_window = window_id;
    return 0;
  }
  int32_t OnCallbacksChanged() override { return ++callbacks_changed; }
  // A captured picture goes to the consumers as the source's delivery.
  void OnIncomingCapturedFrame(int32_t, TavroRTC::I420VideoFrame& frame) override {
    DeliverFrame(&frame);
  }
  void OnCaptureDelayChanged(int32_t, int32_t delay_ms) override { SetFrameDelay(delay_ms); }
  void OnCaptureFrameRate(int32_t, uint32_t) override {}
  void OnNoPictureAlarm(int32_t, int32_t) override {}

  std::string device_name;  // what it was made for; "" for none
  bool external;
  TavroRTC::VideoCaptureModule* module;
  int64_t selected_screen = -1;
  TavroRTC::DesktopRect selected_region;
  int64_t selected_window = -1;
  int callbacks_changed = 0;

 private:
  std::atomic<int>* deleted_;
};

// Makes FakeViECapturers while it lives; `refuse` makes the next ones fail.
class ScopedFakeViECapturerMaker : public TavroRTC::ViECapturer::Maker {
 public:
  ScopedFakeViECapturerMaker() { TavroRTC::ViECapturer::InstallMaker(this); }
  ~ScopedFakeViECapturerMaker() override { TavroRTC::ViECapturer::InstallMaker(nullptr); }

  TavroRTC::ViECapturer* Create(const void*, int32_t capture_id, int32_t engine_id,
                                const char* device_name, uint32_t,
                                TavroRTC::ProcessThread*) override {
    if (refuse) return nullptr;
    FakeViECapturer* made = new FakeViECapturer(capture_id, engine_id, device_name, nullptr, &deleted);
    last = made;
    return made;
  }
  TavroRTC::ViECapturer* Create(const void*, int32_t capture_id, int32_t engine_id,
                                TavroRTC::VideoCaptureModule* module,
                                TavroRTC::ProcessThread*) override {
    if (refuse) return nullptr;
    FakeViECapturer* made = new FakeViECapturer(capture_id, engine_id, nullptr, module, &deleted);
    made->external = false;
    last = made;
    return made;
  }

  bool refuse = false;
  FakeViECapturer* last = nullptr;
  std::atomic<int> deleted{0};
};

// Keeps what each delivery handed over; answers settable preferences.
class RecordingFrameConsumer : public TavroRTC::ViEFrameCallback {
 public:
  struct Delivery {
    int32_t id;
    const TavroRTC::I420VideoFrame* frame;
    int width, height;
    std::vector<uint8_t> y;  // packed luma
  };

  void DeliverFrame(int32_t id, TavroRTC::I420VideoFrame* frame, int32_t,
                    const uint32_t*) override {
    Delivery d{id, frame, frame->width(), frame->height(), {}};
    if (frame->texture_handle() == nullptr && frame->buffer(TavroRTC::kYPlane)) {
      for (int r = 0; r < frame->height(); ++r) {
        const uint8_t* row = frame->buffer(TavroRTC::kYPlane) + r * frame->stride(TavroRTC::kYPlane);
        d.y.insert(d.y.end(), row, row + frame->width());
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(std::move(d));
  }
  bool IsTextureSupported(TavroRTC::I420VideoFrame*) override { return texture_supported; }
  void DelayChanged(int32_t, int32_t delay_ms) override { delays.push_back(delay_ms); }
  int32_t GetPreferedFrameSettings(int32_t* width, int32_t* height, int32_t* frame_rate) override {
    *width = preferred_width;
    *height = preferred_height;
    *frame_rate = preferred_frame_rate;
    return preferences_valid ? 0 : -1;
  }
  void ProviderDestroyed(int32_t) override {}

  std::vector<Delivery> deliveries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }

  bool texture_supported = true;
  bool preferences_valid = true;
  int32_t preferred_width = 0, preferred_height = 0, preferred_frame_rate = 0;
  std::vector<int32_t> delays;

 private:
  mutable std::mutex mutex_;
  std::vector<Delivery> deliveries_;
};

}  // namespace me_test
}  // namespace tavro
