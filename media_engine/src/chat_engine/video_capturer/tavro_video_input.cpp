#include "chat_engine/video_capturer/tavro_video_input.h"

#include <cmath>

#include "IVideoEngine.h"
#include "libyuv/scale.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {

namespace {

#define INPUT_TRACE(level, ...) \
  TavroRTC::Trace::Add(level, TavroRTC::kTraceVideo, 0, __VA_ARGS__)

// The process-wide A/V-sync base time; 0 until the first stamped frame.
std::atomic<int64_t> g_av_sync_base_ms{0};

int64_t nowMs() { return TavroRTC::Clock::SystemClockInstance()->TimeInMilliseconds(); }

// The centre of `in` cut to the target's aspect ratio (widths to multiples
// of 4); without `scale` at that size, else scaled to the target size.
int fitToTarget(const TavroRTC::I420VideoFrame& in, int tw, int th, bool scale,
                TavroRTC::I420VideoFrame* out) {
  const int w = in.width(), h = in.height();
  if (tw <= 0 || th <= 0 || (tw == w && th == h)) return out->CopyFrame(in);
  int cw = w, ch = h;
  const double r = static_cast<double>(tw) / th, q = static_cast<double>(w) / h;
  if (r > q) {
    ch = static_cast<int>(std::lround(w / r / 4)) * 4;
    if (ch > h) ch = h;
  } else if (r < q) {
    cw = static_cast<int>(std::lround(h * r / 4)) * 4;
    if (cw > w) cw = w;
  }
  const int ow = scale ? tw : cw, oh = scale ? th : ch;
  if (ow == w && oh == h) return out->CopyFrame(in);
  const int x = (w - cw) / 2 & ~1, y = (h - ch) / 2 & ~1;
  const int stride = (ow + 15) / 16 * 16;
  if (out->CreateEmptyFrame(ow, oh, stride, stride / 2, stride / 2) != 0) return -1;
  const int ys = in.stride(TavroRTC::kYPlane), us = in.stride(TavroRTC::kUPlane),
            vs = in.stride(TavroRTC::kVPlane);
  const int result = libyuv::I420Scale(
      in.buffer(TavroRTC::kYPlane) + y * ys + x, ys,
      in.buffer(TavroRTC::kUPlane) + y / 2 * us + x / 2, us,
      in.buffer(TavroRTC::kVPlane) + y / 2 * vs + x / 2, vs, cw, ch,
      out->buffer(TavroRTC::kYPlane), out->stride(TavroRTC::kYPlane),
      out->buffer(TavroRTC::kUPlane), out->stride(TavroRTC::kUPlane),
      out->buffer(TavroRTC::kVPlane), out->stride(TavroRTC::kVPlane), ow, oh, libyuv::kFilterBox);
  if (result != 0) return -4;
  out->set_render_time_ms(in.render_time_ms());
  out->set_timestamp(in.timestamp());
  out->set_rotation(in.rotation());
  return 0;
}

}  // namespace

TavroVideoInput::TavroVideoInput(VideoCapturerInterface* source, media::IVideoEngine* engine)
    : source_(source), engine_(engine), wake_(TavroRTC::EventWrapper::Create()) {
  if (source_) source_->setFrameSink(this);
}

TavroVideoInput::~TavroVideoInput() {
  Stop();
  Destroy();
  stopThread();
  if (source_) source_->setFrameSink(nullptr);
}

bool TavroVideoInput::Init(const char* deviceName) {
  if (!source_) {
    INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to initialize with null capturer",
                "Init");
    return false;
  }
  if (initialised_) return true;
  dropped_ = 0;
  frame_pending_ = false;
  const int type = source_->type();
  if (type == 10 || type == 11) own_thread_ = false;
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "TavroVideoInput::%s thread=%d, type=%d, device=%s", "Init",
              own_thread_ ? 1 : 0, type, deviceName ? deviceName : "");
  if (own_thread_ && !thread_) {
    thread_.reset(TavroRTC::ThreadWrapper::CreateThread([this] { return run(); },
                                                        TavroRTC::kHighPriority,
                                                        "TavroInputThread"));
    unsigned int id = 0;
    thread_->Start(id);
  }
  if (source_->Initialize(deviceName)) {
    initialised_ = true;
    return true;
  }
  INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to initialize capturer", "Init");
  stopThread();
  return false;
}

int TavroVideoInput::Start(const VideoCaptureCapability& capability) {
  if (!source_) {
    INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to start with null capturer",
                "Start");
    return -1;
  }
  if (started_) return 0;
  if (!initialised_) return -1;
  last_capture_ms_ = -1;
  if (target_width_ <= 0) target_width_ = capability.width;
  if (target_height_ <= 0) target_height_ = capability.height;
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "TavroVideoInput::%s width=%d, height=%d, fps=%d", "Start",
              capability.width, capability.height, capability.frameRate);
  const int state = source_->Start(capability);
  if (state == 1 || state == 2) {
    capture_fps_ = capability.frameRate;
    started_ = true;
    return 0;
  }
  INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to start capturer, state=%d",
              "Start", state);
  return -1;
}

int TavroVideoInput::Stop() {
  if (!started_) return 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    started_ = false;
  }
  if (!source_) {
    INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to stop with null capturer",
                "Stop");
    return -1;
  }
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "TavroVideoInput::%s", "Stop");
  const int state = source_->Stop();
  if (state == 0) return 0;
  INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to stop capturer, state=%d", "Stop",
              state);
  return -1;
}

bool TavroVideoInput::Destroy() {
  if (!initialised_) return true;
  initialised_ = false;
  if (!source_) {
    INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to dispose with null capturer",
                "Destroy");
    return false;
  }
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "TavroVideoInput::%s", "Destroy");
  const bool ok = source_->Dispose();
  if (ok)
    stopThread();
  else
    INPUT_TRACE(TavroRTC::kTraceError, "TavroVideoInput::%s unable to dispose capturer", "Destroy");
  return ok;
}

void TavroVideoInput::SetTargetWidthHeight(int width, int height) {
  target_width_ = width;
  target_height_ = height;
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "SetTargetWidthHeight width:%d, height:%d", width, height);
}

void TavroVideoInput::setPreviewSink(VideoFrameSink* sink) {
  std::lock_guard<std::mutex> lock(lock_);
  preview_ = sink;
}

void TavroVideoInput::lastFrameSize(int* width, int* height) const {
  if (width) *width = last_width_;
  if (height) *height = last_height_;
}

void TavroVideoInput::stopThread() {
  if (!thread_) return;
  thread_->ClearAlive();
  wake_->Set();
  thread_->Stop();
  thread_.reset();
}

void TavroVideoInput::onFrame(const TrackVideoFrame& frame) {
  if (!started_ || frame.width <= 3 || frame.height <= 3) return;
  TrackVideoFrame copy = frame;
  last_width_ = frame.width;
  last_height_ = frame.height;
  if (settings_.avSync && settings_.avSync()) {
    const int64_t now = nowMs();
    int64_t expected = 0;
    g_av_sync_base_ms.compare_exchange_strong(expected, now - 1000);
    copy.timestamp = now - g_av_sync_base_ms.load();
    if (last_capture_ms_ == -1)
      INPUT_TRACE(TavroRTC::kTraceStateInfo, "AVSYNC: first video tick_now = %lld, timestamp = %u",
                  static_cast<long long>(copy.timestamp), static_cast<uint32_t>(copy.timestamp * 90));
    if (last_capture_ms_ >= copy.timestamp) {
      INPUT_TRACE(TavroRTC::kTraceWarning, "AVSYNC: capture timestamp,prev = %lld,cur = %lld",
                  static_cast<long long>(last_capture_ms_), static_cast<long long>(copy.timestamp));
      g_av_sync_base_ms = 0;
      return;
    }
    last_capture_ms_ = copy.timestamp;
  }
  if (frame_pending_) {
    const int dropped = ++dropped_;
    if (dropped % 10 == 0)
      INPUT_TRACE(TavroRTC::kTraceWarning, "drop %d captured frames due to device performance",
                  dropped);
    return;
  }
  // Only I420 frame records are taken; raw buffers are not made by our sources.
  if (copy.type != TrackVideoFrame::kI420Frame || !copy.frame) return;
  frame_pending_ = true;
  pending_.CopyFrame(*copy.frame);
  pending_.set_timestamp(static_cast<uint32_t>(copy.timestamp));
  pending_.set_render_time_ms(copy.timestamp);
  copy.frame = &pending_;
  if (own_thread_ && thread_) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      pending_record_ = copy;
    }
    wake_->Set();
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  process(copy);
  frame_pending_ = false;
}

bool TavroVideoInput::run() {
  if (wake_->Wait(100) != TavroRTC::kEventSignaled) return true;
  std::lock_guard<std::mutex> lock(lock_);
  if (started_ && frame_pending_) process(pending_record_);
  frame_pending_ = false;
  return true;
}

void TavroVideoInput::setSettings(Settings settings) {
  std::lock_guard<std::mutex> lock(lock_);
  settings_ = std::move(settings);
}

void TavroVideoInput::targetSize(int* width, int* height) const {
  if (width) *width = target_width_;
  if (height) *height = target_height_;
}

// A target of the other orientation than the picture (by the orientation
// mode: the rotation, or in mode 0 the picture's shape) is swapped.
void TavroVideoInput::resetTargetForOrientation(const TavroRTC::I420VideoFrame& frame) {
  const int mode = settings_.orientationMode ? settings_.orientationMode() : -1;
  const int tw = target_width_, th = target_height_;
  const int rotation = frame.rotation();
  const bool upright = rotation == 0 || rotation == 180;
  const bool turned = rotation == 90 || rotation == 270;
  bool swap = false;
  if (tw > th)
    swap = (mode == 1 && turned) || (mode == 2 && upright) ||
           (mode == 0 && frame.width() < frame.height());
  else if (tw < th)
    swap = (mode == 1 && upright) || (mode == 2 && turned) ||
           (mode == 0 && frame.width() > frame.height());
  if (!swap) return;
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "codec resolution reset");
  target_width_ = th;
  target_height_ = tw;
  if (mode == 0 && engine_) engine_->setCodecResolution(th, tw);
}

void TavroVideoInput::process(TrackVideoFrame record) {
  resetTargetForOrientation(*record.frame);
  const int captureMode = settings_.captureMode ? settings_.captureMode() : 0;
  const bool cropOnly = captureMode == 0 || captureMode == 2;
  if (fitToTarget(*record.frame, target_width_, target_height_, !cropOnly, &output_) != 0) return;
  record.width = output_.width();
  record.height = output_.height();
  record.frame = &output_;
  if (engine_) {
    if (!engine_->OnCaptureFrameHook(&output_)) return;
    engine_->DeliverFrame(-1, &output_, 0, nullptr);
  }
  if (preview_) preview_->onFrame(record);
}

}  // namespace tavro
