#include "chat_engine/video_capturer/tavro_external_capture.h"

#include <cstring>

#include "chat_engine/video_capturer/frame_records.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace tavro {

namespace {
const char kPushDevice[] = "External Push Device";
const char kExternalDevice[] = "External Device";
}  // namespace

TavroExternalCapture::TavroExternalCapture() = default;

TavroExternalCapture::~TavroExternalCapture() { Dispose(); }

bool TavroExternalCapture::Initialize(const char* deviceName) {
  if (!deviceName) return false;
  if (std::strncmp(deviceName, kPushDevice, 16) == 0) {
    push_mode_ = true;
    if (thread_) return true;
    timer_.reset(TavroRTC::EventWrapper::Create());
    thread_.reset(TavroRTC::ThreadWrapper::CreateThread([this] { return produce(); },
                                                        TavroRTC::kHighPriority,
                                                        "ExternalCaptureThread"));
    unsigned int id = 0;
    return thread_->Start(id);
  }
  if (std::strcmp(deviceName, kExternalDevice) == 0) {
    push_mode_ = false;
    return true;
  }
  return false;
}

int TavroExternalCapture::Start(const VideoCaptureCapability& capability) {
  width_ = capability.width;
  height_ = capability.height;
  frame_rate_ = capability.frameRate;
  period_ms_ = CapturePeriodMs(frame_rate_);
  // At the rate itself: a whole-ms period (66 for 15) would make 1 % more
  // pictures than asked.
  if (push_mode_ && timer_) timer_->StartTimerAtRate(static_cast<unsigned long>(CaptureRate(frame_rate_)));
  return 1;
}

int TavroExternalCapture::Stop() {
  if (push_mode_ && timer_) timer_->StopTimer();
  return 0;
}

bool TavroExternalCapture::Dispose() {
  // By the thread, not the mode: a later Initialize may have turned push off.
  if (!thread_) return true;
  thread_->ClearAlive();
  timer_->StopTimer();
  timer_->Set();
  if (thread_->Stop()) {
    thread_.reset();
    timer_.reset();
  }
  return true;
}

bool TavroExternalCapture::produce() {
  if (timer_->Wait(100) != TavroRTC::kEventSignaled) return true;
  const int width = width_, height = height_;
  if (width <= 0 || height <= 0) return true;
  const int stride = (width + 15) / 16 * 16;
  frame_.CreateEmptyFrame(width, height, stride, stride / 2, stride / 2);
  const int64_t now = TavroRTC::Clock::SystemClockInstance()->TimeInMilliseconds();
  frame_.set_render_time_ms(now);
  frame_.set_timestamp(static_cast<uint32_t>(now));
  frame_.set_rotation(rotation_);
  if (sink_) sink_->onFrame(I420FrameRecord(frame_, now, rotation_));
  return true;
}

}  // namespace tavro
