#include "chat_engine/video_capturer/tavro_video_input.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IVideoEngine.h"
#include "common_video/libyuv/include/video_conversion.h"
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

// The region (x, y, cw, ch) of `in` scaled into a new ow x oh frame.
int scaleRegion(const TavroRTC::I420VideoFrame& in, int x, int y, int cw, int ch, int ow, int oh,
                TavroRTC::I420VideoFrame* out) {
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

// The whole of `in` at the target size.
int scaleToTarget(const TavroRTC::I420VideoFrame& in, int tw, int th, TavroRTC::I420VideoFrame* out) {
  if (tw <= 0 || th <= 0 || (tw == in.width() && th == in.height())) return out->CopyFrame(in);
  return scaleRegion(in, 0, 0, in.width(), in.height(), tw, th, out);
}

// The centre of `in` cut to the target's aspect ratio (widths to multiples
// of 4); without `scale` at that size, else scaled to the target size.
// `*unchanged` when `in` already is that picture: nothing is written.
int fitToTarget(const TavroRTC::I420VideoFrame& in, int tw, int th, bool scale,
                TavroRTC::I420VideoFrame* out, bool* unchanged) {
  const int w = in.width(), h = in.height();
  *unchanged = tw <= 0 || th <= 0 || (tw == w && th == h);
  if (*unchanged) return 0;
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
  *unchanged = ow == w && oh == h;
  if (*unchanged) return 0;
  const int x = (w - cw) / 2 & ~1, y = (h - ch) / 2 & ~1;
  return scaleRegion(in, x, y, cw, ch, ow, oh, out);
}

// The conversion library's picture type of a raw record type; type 5 is
// split into I420 planes first, and unknown types are read as I420.
TavroRTC::VideoType rawPictureType(int type) {
  switch (type) {
    case 2: return TavroRTC::kBGRA;
    case 3: return TavroRTC::kNV21;
    case 4: return TavroRTC::kRGBA;
    case 6: return TavroRTC::kABGR;
    case 7: return TavroRTC::kARGB;
    case 8: return TavroRTC::kNV12;
    case 9: return TavroRTC::kRGB24;
    default: return TavroRTC::kI420;
  }
}

bool isTexture(int type) { return type == 10 || type == 11; }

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
  if (isTexture(type)) own_thread_ = false;
  if (settings_.customRotation) settings_.customRotation(type != TrackVideoFrame::kI420Frame);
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

void TavroVideoInput::SetScreenShareDimension(int width, int height) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    screen_width_ = width;
    screen_height_ = height;
    screen_dimension_set_ = true;
  }
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "screen share dimension width : %d, dimension height : %d",
              width, height);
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

void TavroVideoInput::recordFrame(const TrackVideoFrame& frame) {
  TavroRTC::DataRecorder::Token token = profiling_.Lock();
  profiling_.SetState(token, "iWidth", std::to_string(frame.width));
  profiling_.SetState(token, "iHeight", std::to_string(frame.height));
  profiling_.AddToCounter(token, "iFrames", 1);
  const uint32_t start = static_cast<uint32_t>(std::strtoul(profiling_.GetState(token, "iStartTimeStamp").c_str(), nullptr, 10));
  profiling_.Unlock(token);
  const uint32_t cap = static_cast<uint32_t>(frame.timestamp * 90) + start;
  if (cap / 10000 % 10 == 2)
    TavroRTC::Trace::Add(TavroRTC::kTraceQuality, TavroRTC::kTraceVideoCapture, 0, "cap timestamp:%u\n.", cap);
}

void TavroVideoInput::onFrame(const TrackVideoFrame& frame) {
  if (!started_ || frame.width <= 3 || frame.height <= 3) return;
  if (TavroRTC::DataRecorder::IsEnabled()) recordFrame(frame);
  TrackVideoFrame copy = frame;
  last_width_ = frame.width;
  last_height_ = frame.height;
  if (settings_.avSync && settings_.avSync() && !stampForAvSync(&copy)) return;
  if (frame_pending_) {
    const int dropped = ++dropped_;
    if (dropped % 10 == 0)
      INPUT_TRACE(TavroRTC::kTraceWarning, "drop %d captured frames due to device performance",
                  dropped);
    return;
  }
  // Nothing else touches the pending frame while none is pending.
  const bool texture = isTexture(copy.type);
  if (copy.type == TrackVideoFrame::kI420Frame) {
    if (!copy.frame) return;
    // Taken, not copied: a source's frame is its own only during the call,
    // and each source sizes it anew before the next one.
    pending_.SwapFrame(copy.frame);
  } else if (!texture) {
    if (!convertRaw(copy)) return;
    pending_.set_rotation(copy.rotation);
    // From here on the record is the frame; the source's buffer is not kept.
    copy.type = TrackVideoFrame::kI420Frame;
    copy.buffer = nullptr;
    copy.bufferSize = 0;
  }
  if (!texture) {
    pending_.set_timestamp(static_cast<uint32_t>(copy.timestamp));
    pending_.set_render_time_ms(copy.timestamp);
    copy.frame = &pending_;
  }
  frame_pending_ = true;
  // A texture record points at the source's data, valid during this call only.
  if (own_thread_ && thread_ && !texture) {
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

bool TavroVideoInput::stampForAvSync(TrackVideoFrame* copy) {
  const int64_t now = nowMs();
  int64_t expected = 0;
  g_av_sync_base_ms.compare_exchange_strong(expected, now - 1000);
  copy->timestamp = now - g_av_sync_base_ms.load();
  if (last_capture_ms_ == -1) {
    INPUT_TRACE(TavroRTC::kTraceStateInfo, "AVSYNC: first video tick_now = %lld, timestamp = %u",
                static_cast<long long>(copy->timestamp), static_cast<uint32_t>(copy->timestamp * 90));
  } else if (last_capture_ms_ >= copy->timestamp) {
    INPUT_TRACE(TavroRTC::kTraceWarning, "AVSYNC: capture timestamp,prev = %lld,cur = %lld",
                static_cast<long long>(last_capture_ms_), static_cast<long long>(copy->timestamp));
    g_av_sync_base_ms = 0;
    // The next frame starts the new base: compared with a stamp of the old
    // one it, and every frame after it, would be dropped.
    last_capture_ms_ = -1;
    return false;
  }
  last_capture_ms_ = copy->timestamp;
  return true;
}

bool TavroVideoInput::convertRaw(const TrackVideoFrame& r) {
  const int cw = r.width - r.cropLeft - r.cropRight, ch = r.height - r.cropTop - r.cropBottom;
  if (!r.buffer || r.bufferSize <= 0 || r.cropLeft < 0 || r.cropRight < 0 || r.cropTop < 0 ||
      r.cropBottom < 0 || cw <= 0 || ch <= 0)
    return false;
  // The visible part at the whole picture's aspect ratio, centred.
  int ow = cw, oh = ch;
  if (static_cast<int64_t>(cw) * r.height >= static_cast<int64_t>(ch) * r.width)
    ow = static_cast<int>(static_cast<int64_t>(ch) * r.width / r.height);
  else
    oh = static_cast<int>(static_cast<int64_t>(cw) * r.height / r.width);
  ow &= ~1;
  oh &= ~1;
  if (ow <= 0 || oh <= 0) return false;
  const int x = (r.cropLeft + (cw - ow) / 2) & ~1, y = (r.cropTop + (ch - oh) / 2) & ~1;
  const uint8_t* source = r.buffer;
  size_t size = static_cast<size_t>(r.bufferSize);
  if (r.type == 5) {
    // A Y plane, then rows of a U row and a V row side by side.
    const size_t w = static_cast<size_t>(r.width), h = static_cast<size_t>(r.height);
    if (w % 2 != 0 || h % 2 != 0 || size < w * h * 3 / 2) return false;
    planes_.resize(w * h * 3 / 2);
    std::memcpy(planes_.data(), source, w * h);
    uint8_t* u = planes_.data() + w * h;
    uint8_t* v = u + w / 2 * (h / 2);
    for (size_t row = 0; row < h / 2; ++row) {
      const uint8_t* line = source + w * h + row * w;
      std::memcpy(u + row * (w / 2), line, w / 2);
      std::memcpy(v + row * (w / 2), line + w / 2, w / 2);
    }
    source = planes_.data();
    size = planes_.size();
  }
  const int stride = (ow + 15) / 16 * 16;
  if (pending_.CreateEmptyFrame(ow, oh, stride, stride / 2, stride / 2) != 0) return false;
  return TavroRTC::ConvertToI420(rawPictureType(r.type), source, x, y, r.width, r.height, size,
                                 TavroRTC::kRotateNone, &pending_) == 0;
}

bool TavroVideoInput::run() {
  // A picture or the stop sets the event; nothing else is due.
  if (wake_->Wait(TavroRTC::kEventInfinite) != TavroRTC::kEventSignaled) return true;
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
// Texture pictures are tested in mode 0 only, with their rotation.
void TavroVideoInput::resetTargetForOrientation(int width, int height, int rotation, bool texture) {
  const int mode = settings_.orientationMode ? settings_.orientationMode() : -1;
  const int tw = target_width_, th = target_height_;
  const bool upright = rotation == 0 || rotation == 180;
  const bool turned = rotation == 90 || rotation == 270;
  const bool wide = width > height, tall = width < height;
  bool swap = false;
  if (texture) {
    if (mode != 0) return;
    if (tw > th)
      swap = (tall && turned) || (wide && upright);
    else if (tw < th)
      swap = (wide && turned) || (tall && upright);
  } else if (tw > th) {
    swap = (mode == 1 && turned) || (mode == 2 && upright) || (mode == 0 && tall);
  } else if (tw < th) {
    swap = (mode == 1 && upright) || (mode == 2 && turned) || (mode == 0 && wide);
  }
  if (!swap) return;
  INPUT_TRACE(TavroRTC::kTraceStateInfo, "%s",
              texture ? "texture codec resolution reset" : "codec resolution reset");
  target_width_ = th;
  target_height_ = tw;
  if (mode == 0 && engine_) engine_->setCodecResolution(th, tw);
}

void TavroVideoInput::setScreenTarget(int width, int height) {
  if (width == target_width_ && height == target_height_) return;
  target_width_ = width;
  target_height_ = height;
  if (engine_) engine_->setCodecResolution(width, height);
}

// Pictures above the dimension's area are scaled into it at their own
// aspect ratio; the others are taken as they are (`*unchanged`).
bool TavroVideoInput::fitToScreenDimension(const TavroRTC::I420VideoFrame& frame, bool* unchanged) {
  const int w = frame.width(), h = frame.height();
  const double area = static_cast<double>(screen_width_) * screen_height_;
  *unchanged = static_cast<double>(w) * h <= area;
  if (*unchanged) {
    setScreenTarget(w & ~1, h & ~1);
    return true;
  }
  const double f = std::sqrt(area / (static_cast<double>(w) * h));
  const int tw = static_cast<int>(w * f) & ~1, th = static_cast<int>(h * f) & ~1;
  if (tw <= 0 || th <= 0) return false;
  if (tw != target_width_ || th != target_height_) {
    setScreenTarget(tw, th);
    INPUT_TRACE(TavroRTC::kTraceStateInfo, "scale frame from %dx%d to %dx%d", w, h, tw, th);
  }
  return scaleToTarget(frame, tw, th, &output_) == 0;
}

void TavroVideoInput::process(TrackVideoFrame record) {
  if (isTexture(record.type)) {
    resetTargetForOrientation(record.width, record.height, record.rotation, true);
    if (preview_) preview_->onFrame(record);
    return;
  }
  // Every record here holds the pending picture (onFrame made it so).
  const TavroRTC::I420VideoFrame& frame = pending_;
  bool unchanged = false;
  if (screen_dimension_set_ && screen_width_ > 0 && screen_height_ > 0) {
    if (!fitToScreenDimension(frame, &unchanged)) return;
  } else {
    resetTargetForOrientation(frame.width(), frame.height(), frame.rotation(), false);
    const int captureMode = settings_.captureMode ? settings_.captureMode() : 0;
    const bool cropOnly = captureMode == 0 || captureMode == 2;
    if (fitToTarget(frame, target_width_, target_height_, !cropOnly, &output_, &unchanged) != 0) return;
  }
  // A picture already at the target goes on as it is: no copy of it (a
  // whole canvas in mix mode) per frame. Nothing writes the pending picture
  // before this call returns.
  TavroRTC::I420VideoFrame* picture = unchanged ? &pending_ : &output_;
  record.width = picture->width();
  record.height = picture->height();
  record.frame = picture;
  if (engine_) {
    if (!engine_->OnCaptureFrameHook(picture)) return;
    engine_->DeliverFrame(-1, picture, 0, nullptr);
  }
  if (preview_) preview_->onFrame(record);
}

}  // namespace tavro
