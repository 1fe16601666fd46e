// The one capture module: pushed pictures become one reused I420 frame for
// the data callback; the process thread measures the rate and raises or
// clears the no-picture alarm.
#pragma once

#include <cstdint>
#include <memory>

#include "common_video/interface/i420_video_frame.h"
#include "modules/utility/interface/data_recorder.h"
#include "modules/video_capture/include/video_capture.h"
#include "system_wrappers/interface/atomic32.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class FrameDecimator;

namespace videocapturemodule {

class VideoCaptureImpl : public VideoCaptureModule, public DataRecorder, public CapturePushInput {
 public:
  static constexpr int kFrameRateCountHistorySize = 90;
  static constexpr int64_t kProcessIntervalMs = 300;

  // Reference counted (count 0 at creation).
  static VideoCaptureImpl* CreateRefCounted(int32_t id);

  int32_t SetModuleId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  int32_t AddRef() override;
  int32_t Release() override;
  void SetDataCallback(CaptureDataCallback& callback) override;
  void ClearDataCallback() override;
  void SetFeedbackCallback(CaptureFeedbackCallback& callback) override;
  void ClearFeedbackCallback() override;
  int32_t Start(const VideoCaptureCapability& capability) override;
  int32_t Stop() override;
  int32_t SetPreviewEnabled(bool) override { return 0; }
  int32_t SetCameraZoomFactor(float) override { return 0; }
  int32_t IsCameraZoomSupported() override { return 0; }
  int32_t IsCameraTorchSupported() override { return 0; }
  int32_t SetCameraTorchOn(bool) override { return 0; }
  int32_t IsCameraFocusSupported() override { return 0; }
  int32_t SetCameraFocusPosition(float, float) override { return 0; }
  int32_t IsCameraExposureSupported() override { return 0; }
  int32_t SetCameraExposurePosition(float, float) override { return 0; }
  int32_t SetCameraAutoFaceFocus(bool) override { return 0; }
  int32_t IsCameraAutoFaceFocusSupported() override { return 0; }
  int32_t SetCameraFaceDetection(bool) override { return 0; }
  int32_t IsCameraFlashSupported() override { return 0; }
  int32_t SetCameraFlash(bool) override { return 0; }
  float GetCameraMaxZoomFactor() override { return 1.0f; }
  int32_t RegisterCameraCallback(int64_t callback) override;
  int32_t UnRegisterCameraCallback() override;
  const char* DeviceName() override { return device_unique_id_; }
  bool IsStarted() override { return started_; }
  int32_t QuerySettings(VideoCaptureCapability&) override { return -1; }
  void SetDelay(int32_t delay_ms) override;
  int32_t ReportedDelay() override;
  int32_t SetRotation(int32_t degrees) override;
  void* EncoderInterface() override { return nullptr; }
  void EnableRateReports(bool enable) override;
  void EnableAlarm(bool enable) override;
  void EnableFrameDecimation(bool enable) override;
  int32_t MaxSupportedFrameRate() override { return 10; }
  int32_t IncomingFrame(uint8_t* buffer, int32_t length, const VideoCaptureCapability& info,
                        int64_t capture_time) override;
  int32_t IncomingPlanarFrame(const PushedI420Picture& picture, int64_t capture_time) override;
  void ForwardCameraEvent0(int32_t event, int64_t value) override;
  void ForwardCameraEvent1(int32_t event, int64_t value) override;

 protected:
  explicit VideoCaptureImpl(int32_t id);
  ~VideoCaptureImpl() override;

 private:
  int32_t ConvertIncoming(uint8_t* buffer, int32_t length, const VideoCaptureCapability& info,
                          int64_t capture_time);
  // Called with callback_lock_ held.
  int32_t DeliverCapturedFrame(I420VideoFrame& frame, int64_t capture_time);
  uint32_t MeasureFrameRate(int64_t now_ns);

  int32_t id_;
  bool started_ = false;
  char* device_unique_id_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> api_lock_;
  VideoCaptureCapability start_capability_;
  VideoCaptureCameraCallback* camera_callback_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  int64_t last_process_time_;
  int64_t last_rate_report_time_;
  bool frame_rate_callback_enabled_ = false;
  bool no_picture_alarm_enabled_ = false;
  int32_t capture_alarm_ = 1;
  int32_t capture_delay_ = 0;
  int32_t reported_capture_delay_ = 0;
  CaptureDataCallback* data_callback_ = nullptr;
  CaptureFeedbackCallback* feedback_callback_ = nullptr;
  int64_t last_seen_arrival_;
  int64_t arrival_times_[kFrameRateCountHistorySize];
  int32_t rotation_ = 0;
  I420VideoFrame capture_frame_;
  int64_t last_capture_time_ms_;
  int64_t ntp_offset_ms_;
  std::unique_ptr<FrameDecimator> decimator_;
  int32_t frame_log_counter_ = 0;
  Atomic32 ref_count_;
};

}  // namespace videocapturemodule
}  // namespace TavroRTC
