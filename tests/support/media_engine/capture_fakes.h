// Capture-side fakes: a capture module that makes synthetic pictures (a
// moving luma ramp with the frame counter in the first byte) and takes
// pushed ones. The empty camera list is the real one
// (modules/desktop_capture/null_device_info.h); the ARGB desktop capturer
// lives in desktop_fakes.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "media_engine/desktop_fakes.h"
#include "modules/video_capture/include/device_info_base.h"
#include "modules/video_capture/include/video_capture.h"

namespace tavro {
namespace me_test {

class SyntheticCaptureModule : public TavroRTC::VideoCaptureModule,
                               public TavroRTC::CapturePushInput {
 public:
  // Reference counted: starts at 0; the last Release deletes it.
  static SyntheticCaptureModule* Create(int32_t id);

  // Delivers picture number n (n = pictures made so far) of the started
  // capability's size to the data callback on this thread; -1 when not
  // started or without a callback.
  int32_t CaptureNext(int64_t capture_time_ms);
  int pictures() const { return pictures_.load(); }
  TavroRTC::VideoCaptureCapability started_capability();
  // The last focus and exposure points (-1 before any).
  std::atomic<float> focus_x{-1}, focus_y{-1}, exposure_x{-1}, exposure_y{-1};
  // Start and Stop answer -1 while set.
  std::atomic<bool> refuse_start{false};
  std::atomic<bool> refuse_stop{false};

  int32_t SetModuleId(int32_t id) override { id_ = id; return 0; }
  int32_t TimeUntilNextProcess() override { return 300; }
  int32_t Process() override { return 0; }
  int32_t AddRef() override { return ++references_; }
  int32_t Release() override;
  void SetDataCallback(TavroRTC::CaptureDataCallback& callback) override;
  void ClearDataCallback() override;
  void SetFeedbackCallback(TavroRTC::CaptureFeedbackCallback&) override {}
  void ClearFeedbackCallback() override {}
  int32_t Start(const TavroRTC::VideoCaptureCapability& capability) override;
  int32_t Stop() override;
  int32_t SetPreviewEnabled(bool) override { return 0; }
  int32_t SetCameraZoomFactor(float) override { return 0; }
  int32_t IsCameraZoomSupported() override { return 0; }
  int32_t IsCameraTorchSupported() override { return 0; }
  int32_t SetCameraTorchOn(bool) override { return 0; }
  int32_t IsCameraFocusSupported() override { return 0; }
  int32_t SetCameraFocusPosition(float x, float y) override {
    focus_x = x;
    focus_y = y;
    return 0;
  }
  int32_t IsCameraExposureSupported() override { return 0; }
  int32_t SetCameraExposurePosition(float x, float y) override {
    exposure_x = x;
    exposure_y = y;
    return 0;
  }
  int32_t SetCameraAutoFaceFocus(bool) override { return 0; }
  int32_t IsCameraAutoFaceFocusSupported() override { return 0; }
  int32_t SetCameraFaceDetection(bool) override { return 0; }
  int32_t IsCameraFlashSupported() override { return 0; }
  int32_t SetCameraFlash(bool) override { return 0; }
  float GetCameraMaxZoomFactor() override { return 1.0f; }
  int32_t RegisterCameraCallback(int64_t) override { return 0; }
  int32_t UnRegisterCameraCallback() override { return 0; }
  const char* DeviceName() override { return nullptr; }
  bool IsStarted() override { return started_.load(); }
  int32_t QuerySettings(TavroRTC::VideoCaptureCapability&) override { return -1; }
  void SetDelay(int32_t) override {}
  int32_t ReportedDelay() override { return 0; }
  int32_t SetRotation(int32_t degrees) override;
  void* EncoderInterface() override { return nullptr; }
  void EnableRateReports(bool) override {}
  void EnableAlarm(bool) override {}
  void EnableFrameDecimation(bool) override {}
  int32_t MaxSupportedFrameRate() override { return 10; }
  // Only I420 bytes (raw type 0) of the stated size are taken.
  int32_t IncomingFrame(uint8_t* buffer, int32_t length,
                        const TavroRTC::VideoCaptureCapability& info,
                        int64_t capture_time) override;
  int32_t IncomingPlanarFrame(const TavroRTC::PushedI420Picture& picture,
                              int64_t capture_time) override;
  void ForwardCameraEvent0(int32_t, int64_t) override {}
  void ForwardCameraEvent1(int32_t, int64_t) override {}

 private:
  explicit SyntheticCaptureModule(int32_t id) : id_(id) {}
  int32_t Deliver(int64_t capture_time_ms);

  std::recursive_mutex mutex_;  // a callback may call back in
  int32_t id_;
  std::atomic<int32_t> references_{0};
  std::atomic<bool> started_{false};
  std::atomic<int> pictures_{0};
  int32_t rotation_ = 0;
  TavroRTC::VideoCaptureCapability capability_;
  TavroRTC::CaptureDataCallback* callback_ = nullptr;
  TavroRTC::I420VideoFrame frame_;
};

// A camera list of named devices (name, unique id), for engines that must
// see cameras; the device base answers the capability queries.
class NamedCameraList : public TavroRTC::CaptureDeviceInfoBase {
 public:
  explicit NamedCameraList(std::vector<std::pair<std::string, std::string>> devices)
      : TavroRTC::CaptureDeviceInfoBase(0), devices_(std::move(devices)) {}
  int32_t RefreshDevices() override { return 0; }
  uint32_t DeviceCount() override { return static_cast<uint32_t>(devices_.size()); }
  int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id,
                        uint32_t unique_id_length, char*, uint32_t) override;
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t,
                                          uint32_t) override {
    return -1;
  }
  int32_t DevicesAvailable() override { return devices_.empty() ? -1 : 0; }
  int32_t InitDeviceList() override { return 0; }
  int32_t BuildCapabilityTable(const char*) override { return 0; }

 private:
  std::vector<std::pair<std::string, std::string>> devices_;
};

}  // namespace me_test
}  // namespace tavro
