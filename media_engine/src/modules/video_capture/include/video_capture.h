// The capture module as the media engine front uses it: its capability
// record, the callbacks it delivers to, its push interface, the module and
// the camera device list. The video capture module implements them.
#pragma once

#include <cstdint>

#include "modules/utility/interface/module.h"

namespace TavroRTC {

class I420VideoFrame;

class VideoCaptureCapability {
 public:
  virtual ~VideoCaptureCapability() {}
  int32_t reserved0 = 0;
  int32_t reserved1 = 0;
  int32_t width = 0;
  int32_t height = 0;  // negative in a pushed picture: bottom-up rows
  int32_t max_frame_rate = 0;
  int32_t expected_delay_ms = 0;
  int32_t raw_type = 99;  // picture type of a raw picture; 99 unknown
  int32_t codec_type = 7;  // 7 raw picture bytes, 8 native texture
  bool interlaced = false;
  int32_t ystride = 0;  // 0: width
  int32_t reserved2 = 0;
  int32_t buffer_height = 0;  // 0: height
  int32_t reserved3 = 2;
};

// An already planar picture pushed by its owner.
struct PushedI420Picture {
  const uint8_t* y_plane;
  const uint8_t* u_plane;
  const uint8_t* v_plane;
  int32_t y_pitch;
  int32_t u_pitch;
  int32_t v_pitch;
  uint16_t width;
  uint16_t height;
};

class CaptureDataCallback {
 public:
  virtual void OnIncomingCapturedFrame(int32_t id, I420VideoFrame& frame) = 0;
  virtual void OnCaptureDelayChanged(int32_t id, int32_t delay_ms) = 0;

 protected:
  virtual ~CaptureDataCallback() {}
};

class CaptureFeedbackCallback {
 public:
  virtual void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) = 0;
  // 0 raised, 1 cleared.
  virtual void OnNoPictureAlarm(int32_t id, int32_t alarm) = 0;

 protected:
  virtual ~CaptureFeedbackCallback() {}
};

// Pictures enter here and are delivered on the pushing thread.
class CapturePushInput {
 public:
  virtual int32_t IncomingFrame(uint8_t* buffer, int32_t length,
                                const VideoCaptureCapability& info, int64_t capture_time) = 0;
  virtual int32_t IncomingPlanarFrame(const PushedI420Picture& picture, int64_t capture_time) = 0;

 protected:
  virtual ~CapturePushInput() {}
};

// The camera's event receiver; its events are passed through unchanged.
class VideoCaptureCameraCallback {
 public:
  virtual void OnCameraEvent0(int32_t event, int64_t value) = 0;
  virtual void OnCameraEvent1(int32_t event, int64_t value) = 0;

 protected:
  virtual ~VideoCaptureCameraCallback() {}
};

// Reference counted: Release at 0 deletes the module. Driven by a process
// thread.
class VideoCaptureModule : public Module {
 public:
  virtual int32_t SetModuleId(int32_t id) = 0;
  int32_t TimeUntilNextProcess() override = 0;
  int32_t Process() override = 0;
  ~VideoCaptureModule() override {}
  int32_t ChangeId(const int32_t id) override { return SetModuleId(id); }
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual void SetDataCallback(CaptureDataCallback& callback) = 0;
  virtual void ClearDataCallback() = 0;
  virtual void SetFeedbackCallback(CaptureFeedbackCallback& callback) = 0;
  virtual void ClearFeedbackCallback() = 0;
  virtual int32_t Start(const VideoCaptureCapability& capability) = 0;
  virtual int32_t Stop() = 0;
  // Settings and camera controls; this platform accepts them without effect.
  virtual int32_t SetPreviewEnabled(bool enabled) = 0;
  virtual int32_t SetCameraZoomFactor(float factor) = 0;
  virtual int32_t IsCameraZoomSupported() = 0;
  virtual int32_t IsCameraTorchSupported() = 0;
  virtual int32_t SetCameraTorchOn(bool on) = 0;
  virtual int32_t IsCameraFocusSupported() = 0;
  virtual int32_t SetCameraFocusPosition(float x, float y) = 0;
  virtual int32_t IsCameraExposureSupported() = 0;
  virtual int32_t SetCameraExposurePosition(float x, float y) = 0;
  virtual int32_t SetCameraAutoFaceFocus(bool on) = 0;
  virtual int32_t IsCameraAutoFaceFocusSupported() = 0;
  virtual int32_t SetCameraFaceDetection(bool on) = 0;
  virtual int32_t IsCameraFlashSupported() = 0;
  virtual int32_t SetCameraFlash(bool on) = 0;
  virtual float GetCameraMaxZoomFactor() = 0;
  virtual int32_t RegisterCameraCallback(int64_t callback) = 0;
  virtual int32_t UnRegisterCameraCallback() = 0;
  virtual const char* DeviceName() = 0;
  virtual bool IsStarted() = 0;
  virtual int32_t QuerySettings(VideoCaptureCapability& settings) = 0;
  virtual void SetDelay(int32_t delay_ms) = 0;
  virtual int32_t ReportedDelay() = 0;
  virtual int32_t SetRotation(int32_t degrees) = 0;
  virtual void* EncoderInterface() = 0;
  virtual void EnableRateReports(bool enable) = 0;
  virtual void EnableAlarm(bool enable) = 0;
  virtual void EnableFrameDecimation(bool enable) = 0;
  virtual int32_t MaxSupportedFrameRate() = 0;
  virtual int32_t IncomingFrame(uint8_t* buffer, int32_t length,
                                const VideoCaptureCapability& info, int64_t capture_time) = 0;
  virtual int32_t IncomingPlanarFrame(const PushedI420Picture& picture, int64_t capture_time) = 0;
  // Passed to the registered camera callback (a VideoCaptureCameraCallback*).
  virtual void ForwardCameraEvent0(int32_t event, int64_t value) = 0;
  virtual void ForwardCameraEvent1(int32_t event, int64_t value) = 0;
};

// The camera device list.
class CaptureDeviceInfo {
 public:
  virtual int32_t RefreshDevices() = 0;
  virtual uint32_t DeviceCount() = 0;
  virtual int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_length,
                                char* unique_id, uint32_t unique_id_length, char* product_id,
                                uint32_t product_id_length) = 0;
  virtual int32_t CapabilityCount(const char* device_unique_id) = 0;
  virtual int32_t GetCapability(const char* device_unique_id, uint32_t number,
                                VideoCaptureCapability& out) = 0;
  // Rotation codes 0, 5, 10, 15 stand for 0, 90, 180, 270 degrees.
  virtual int32_t GetOrientation(const char* device_unique_id, int32_t& rotation) = 0;
  virtual int32_t FindBestCapability(const char* device_unique_id,
                                     const VideoCaptureCapability& requested,
                                     VideoCaptureCapability& resulting) = 0;
  virtual int32_t DisplayCaptureSettingsDialogBox(const char* device_unique_id,
                                                  const char* title, void* parent,
                                                  uint32_t x, uint32_t y) = 0;
  virtual int32_t DevicesAvailable() = 0;
  virtual ~CaptureDeviceInfo() {}
  virtual int32_t InitDeviceList() = 0;
  virtual int32_t BuildCapabilityTable(const char* device_unique_id) = 0;
};

}  // namespace TavroRTC
