#include "modules/video_capture/source/video_capture_impl.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common_video/libyuv/include/video_conversion.h"
#include "modules/utility/interface/stats_collector.h"
#include "modules/video_processing/main/source/frame_decimator.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace videocapturemodule {

namespace {

constexpr int32_t kRawPicture = 7;
constexpr int32_t kTexturePicture = 8;
constexpr int64_t kNsPerMs = 1000000;

// Mapped by the conversion layer; anything else is refused, not asserted.
bool IsMappedRawType(int32_t raw_type) { return raw_type >= kVideoI420 && raw_type <= kVideoBGRA; }

// The "VC::IncomingFrame" event, closed on every exit.
class ScopedIncomingFrameEvent {
 public:
  explicit ScopedIncomingFrameEvent(int64_t capture_time)
      : category_(EventTracer::CategoryEnabledFlag("tavrortc")) {
    if (!category_ || !*category_) return;
    const char* names[1] = {"capture_time"};
    const unsigned char types[1] = {3};  // signed integer
    const unsigned long long values[1] = {static_cast<unsigned long long>(capture_time)};
    EventTracer::EmitTraceEvent('B', category_, kName, 0, 1, names, types, values, 0);
  }
  ~ScopedIncomingFrameEvent() {
    if (category_ && *category_) {
      EventTracer::EmitTraceEvent('E', category_, kName, 0, 0, nullptr, nullptr, nullptr, 0);
    }
  }

 private:
  static constexpr const char* kName = "VC::IncomingFrame";
  const unsigned char* category_;
};

}  // namespace

VideoCaptureImpl* VideoCaptureImpl::CreateRefCounted(int32_t id) { return new VideoCaptureImpl(id); }

VideoCaptureImpl::VideoCaptureImpl(int32_t id)
    : id_(id),
      api_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      last_process_time_(TickTime::Now()),
      last_rate_report_time_(TickTime::Now()),
      last_seen_arrival_(TickTime::Now()),
      last_capture_time_ms_(TickTime::MillisecondTimestamp()),
      ntp_offset_ms_(Clock::SystemClockInstance()->NtpNowMs() - TickTime::MillisecondTimestamp()),
      decimator_(new FrameDecimator()),
      ref_count_(0) {
  start_capability_.width = 640;
  start_capability_.height = 480;
  start_capability_.max_frame_rate = 30;
  start_capability_.raw_type = kVideoI420;
  start_capability_.codec_type = kRawPicture;
  std::fill(arrival_times_, arrival_times_ + kFrameRateCountHistorySize, 0);
  decimator_->EnableDecimation(false);
}

VideoCaptureImpl::~VideoCaptureImpl() {
  ClearDataCallback();
  ClearFeedbackCallback();
  delete[] device_unique_id_;
}

int32_t VideoCaptureImpl::SetModuleId(int32_t id) {
  id_ = id;
  return 0;
}

int32_t VideoCaptureImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(callback_lock_.get());
  return static_cast<int32_t>(kProcessIntervalMs -
                              (TickTime::Now() - last_process_time_) / kNsPerMs);
}

int32_t VideoCaptureImpl::Process() {
  CriticalSectionScoped cs(callback_lock_.get());
  const int64_t now = TickTime::Now();
  last_process_time_ = now;
  const bool fresh = last_seen_arrival_ != arrival_times_[0];
  const int32_t wanted = fresh ? 1 : 0;
  if (capture_alarm_ != wanted && no_picture_alarm_enabled_ && feedback_callback_) {
    capture_alarm_ = wanted;
    feedback_callback_->OnNoPictureAlarm(id_, wanted);
  }
  if ((now - last_rate_report_time_) / kNsPerMs > 1000) {
    if (frame_rate_callback_enabled_ && feedback_callback_) {
      feedback_callback_->OnCaptureFrameRate(id_, MeasureFrameRate(now));
    }
    last_rate_report_time_ = now;
  }
  last_seen_arrival_ = arrival_times_[0];
  return 0;
}

int32_t VideoCaptureImpl::AddRef() { return ++ref_count_; }

int32_t VideoCaptureImpl::Release() {
  const int32_t left = --ref_count_;
  if (left == 0) delete this;
  return left;
}

void VideoCaptureImpl::SetDataCallback(CaptureDataCallback& callback) {
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  data_callback_ = &callback;
}

void VideoCaptureImpl::ClearDataCallback() {
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  data_callback_ = nullptr;
}

void VideoCaptureImpl::SetFeedbackCallback(CaptureFeedbackCallback& callback) {
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  feedback_callback_ = &callback;
}

void VideoCaptureImpl::ClearFeedbackCallback() {
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  feedback_callback_ = nullptr;
}

int32_t VideoCaptureImpl::Start(const VideoCaptureCapability& capability) {
  start_capability_ = capability;
  started_ = true;
  return 0;
}

int32_t VideoCaptureImpl::Stop() {
  started_ = false;
  return 0;
}

int32_t VideoCaptureImpl::RegisterCameraCallback(int64_t callback) {
  Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "RegisterCameraCallback called %lld",
             static_cast<long long>(callback));
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  camera_callback_ = reinterpret_cast<VideoCaptureCameraCallback*>(static_cast<intptr_t>(callback));
  return 0;
}

int32_t VideoCaptureImpl::UnRegisterCameraCallback() {
  Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "UnRegisterCameraCallback called");
  camera_callback_ = nullptr;
  return 0;
}

void VideoCaptureImpl::ForwardCameraEvent0(int32_t event, int64_t value) {
  if (camera_callback_) camera_callback_->OnCameraEvent0(event, value);
}

void VideoCaptureImpl::ForwardCameraEvent1(int32_t event, int64_t value) {
  if (camera_callback_) camera_callback_->OnCameraEvent1(event, value);
}

void VideoCaptureImpl::SetDelay(int32_t delay_ms) {
  CriticalSectionScoped api(api_lock_.get());
  capture_delay_ = delay_ms;
}

int32_t VideoCaptureImpl::ReportedDelay() {
  CriticalSectionScoped api(api_lock_.get());
  return reported_capture_delay_;
}

int32_t VideoCaptureImpl::SetRotation(int32_t degrees) {
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  if (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270) rotation_ = degrees;
  return 0;
}

void VideoCaptureImpl::EnableRateReports(bool enable) {
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  frame_rate_callback_enabled_ = enable;
  if (enable) last_rate_report_time_ = TickTime::Now();
}

void VideoCaptureImpl::EnableAlarm(bool enable) {
  CriticalSectionScoped api(api_lock_.get());
  CriticalSectionScoped cs(callback_lock_.get());
  no_picture_alarm_enabled_ = enable;
}

void VideoCaptureImpl::EnableFrameDecimation(bool enable) { decimator_->EnableDecimation(enable); }

int32_t VideoCaptureImpl::IncomingFrame(uint8_t* buffer, int32_t length,
                                        const VideoCaptureCapability& info, int64_t capture_time) {
  if (frame_log_counter_ == 100) {
    frame_log_counter_ = 0;
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_,
               "%s :width %d, height %d,ystride:%d,frame type:%d", "printFrameLog", info.width,
               info.height, info.ystride, info.raw_type);
  } else {
    ++frame_log_counter_;
  }
  Trace::Add(kTraceStream, kTraceVideoCapture, id_, "IncomingFrame width %d, height %d",
             info.width, info.height);
  if (DataRecorder::IsEnabled()) {
    Token token = Lock();
    SetState(token, "iWidth", std::to_string(info.width));
    SetState(token, "iHeight", std::to_string(info.height));
    AddToCounter(token, "iFrames", 1);
    Unlock(token);
  }
  StatsCollector::Increment(2500);

  const int64_t start = TickTime::Now();
  CriticalSectionScoped cs(callback_lock_.get());
  ScopedIncomingFrameEvent event(capture_time);
  StatsCollector::SetValue(124, (info.width << 16) | info.height);

  decimator_->SetTargetRate(static_cast<uint32_t>(std::max(15, start_capability_.max_frame_rate)));
  decimator_->RecordArrival();
  if (decimator_->ShouldDrop()) return 0;

  const int32_t result = ConvertIncoming(buffer, length, info, capture_time);
  if (result != 0) return result;
  const int64_t elapsed_ms = (TickTime::Now() - start) / kNsPerMs;
  if (elapsed_ms > 10) {
    Trace::Add(kTraceDebug, kTraceVideoCapture, id_,
               "Too long processing time of Incoming frame: %ums",
               static_cast<unsigned>(elapsed_ms));
  }
  return 0;
}

// Steps 7 to 10 of a push; callback_lock_ held.
int32_t VideoCaptureImpl::ConvertIncoming(uint8_t* buffer, int32_t length,
                                          const VideoCaptureCapability& info,
                                          int64_t capture_time) {
  const int width = info.width;
  const int abs_height = std::abs(info.height);
  if (width <= 0 || abs_height == 0) return -1;
  const int half_width = (width + 1) / 2;
  if (info.codec_type == kTexturePicture) {
    // The length carries the texture id; bytes would be a caller error.
    if (buffer != nullptr) return -1;
    if (capture_frame_.CreateEmptyFrame(width, abs_height, width, half_width, half_width) != 0) {
      Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate I420 frame.");
      return -1;
    }
    capture_frame_.set_texture_id(length);
    DeliverCapturedFrame(capture_frame_, capture_time);
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "%s, DeliverCapturedFrame textureid=%d",
               "IncomingFrame", length);
    return 0;
  }
  if (info.codec_type != kRawPicture || !IsMappedRawType(info.raw_type) || buffer == nullptr ||
      length < 0 || info.ystride < 0) {
    return -1;
  }
  const VideoType type = RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(info.raw_type));
  const int source_width = info.ystride != 0 ? info.ystride : width;
  const int source_height = info.buffer_height != 0 ? info.buffer_height : info.height;
  if (type != kMJPG) {
    // The area converted, not only the picture: a wide stride reads more.
    const size_t needed =
        std::max(CalcBufferSize(type, width, abs_height),
                 CalcBufferSize(type, source_width, std::abs(source_height)));
    if (static_cast<size_t>(length) < needed) return -1;
  }
  capture_frame_.set_rotation(rotation_ == 90 || rotation_ == 180 || rotation_ == 270 ? rotation_
                                                                                      : 0);
  if (capture_frame_.CreateEmptyFrame(width, abs_height, width, half_width, half_width) != 0) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate I420 frame.");
    return -1;
  }
  const int converted = ConvertToI420(type, buffer, 0, 0, source_width, source_height,
                                      static_cast<size_t>(length), kRotateNone, &capture_frame_);
  capture_frame_.set_texture_id(0);
  if (converted < 0) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_,
               "Failed to convert capture frame from type %d to I420", info.raw_type);
    return -1;
  }
  DeliverCapturedFrame(capture_frame_, capture_time);
  return 0;
}

int32_t VideoCaptureImpl::IncomingPlanarFrame(const PushedI420Picture& picture,
                                              int64_t capture_time) {
  CriticalSectionScoped cs(callback_lock_.get());
  const int half_height = (picture.height + 1) >> 1;
  if (capture_frame_.CreateFrame(picture.height * picture.y_pitch, picture.y_plane,
                                 picture.u_pitch * half_height, picture.u_plane,
                                 picture.v_pitch * half_height, picture.v_plane, picture.width,
                                 picture.height, picture.y_pitch, picture.u_pitch,
                                 picture.v_pitch) != 0) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to create I420VideoFrame");
    return -1;
  }
  DeliverCapturedFrame(capture_frame_, capture_time);
  return 0;
}

int32_t VideoCaptureImpl::DeliverCapturedFrame(I420VideoFrame& frame, int64_t capture_time) {
  const int64_t now = TickTime::Now();
  std::copy_backward(arrival_times_, arrival_times_ + kFrameRateCountHistorySize - 1,
                     arrival_times_ + kFrameRateCountHistorySize);
  arrival_times_[0] = now;

  const bool delay_changed = reported_capture_delay_ != capture_delay_;
  reported_capture_delay_ = capture_delay_;

  frame.set_render_time_ms(capture_time != 0 ? capture_time - ntp_offset_ms_ : now / kNsPerMs);
  if (frame.render_time_ms() == last_capture_time_ms_) return -1;
  last_capture_time_ms_ = frame.render_time_ms();

  if (data_callback_) {
    if (delay_changed) data_callback_->OnCaptureDelayChanged(id_, capture_delay_);
    data_callback_->OnIncomingCapturedFrame(id_, frame);
  }
  return 0;
}

uint32_t VideoCaptureImpl::MeasureFrameRate(int64_t now_ns) {
  int32_t n = 0;
  for (int i = 1; i <= kFrameRateCountHistorySize - 2; ++i) {
    if (arrival_times_[i] <= 0 || (now_ns - arrival_times_[i]) / kNsPerMs > 2000) break;
    ++n;
  }
  if (n == 0) return 0;
  const int64_t diff = (now_ns - arrival_times_[n]) / kNsPerMs;
  if (diff > 0) return static_cast<uint32_t>(n * 1000.0f / static_cast<float>(diff) + 0.5f);
  return static_cast<uint32_t>(n);
}

}  // namespace videocapturemodule
}  // namespace TavroRTC
