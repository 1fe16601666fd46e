#include "media_engine/capture_fakes.h"

#include <cstdio>
#include <cstring>

namespace tavro {
namespace me_test {

SyntheticCaptureModule* SyntheticCaptureModule::Create(int32_t id) {
  return new SyntheticCaptureModule(id);
}

int32_t SyntheticCaptureModule::Release() {
  const int32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

void SyntheticCaptureModule::SetDataCallback(TavroRTC::CaptureDataCallback& callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback_ = &callback;
}

void SyntheticCaptureModule::ClearDataCallback() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback_ = nullptr;
}

int32_t SyntheticCaptureModule::Start(const TavroRTC::VideoCaptureCapability& capability) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  capability_ = capability;
  if (refuse_start) return -1;
  started_ = true;
  return 0;
}

int32_t SyntheticCaptureModule::Stop() {
  if (refuse_stop) return -1;
  started_ = false;
  return 0;
}

TavroRTC::VideoCaptureCapability SyntheticCaptureModule::started_capability() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return capability_;
}

int32_t SyntheticCaptureModule::SetRotation(int32_t degrees) {
  if (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    rotation_ = degrees;
  }
  return 0;
}

int32_t SyntheticCaptureModule::CaptureNext(int64_t capture_time_ms) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!started_ || callback_ == nullptr) return -1;
  const int w = capability_.width, h = capability_.height;
  if (w <= 0 || h <= 0 || frame_.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2) != 0) {
    return -1;
  }
  const int n = pictures_.load();
  uint8_t* y = frame_.buffer(TavroRTC::kYPlane);
  const int sy = frame_.stride(TavroRTC::kYPlane);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      y[row * sy + col] = static_cast<uint8_t>(col + row + n * 4);
    }
  }
  y[0] = static_cast<uint8_t>(n);
  memset(frame_.buffer(TavroRTC::kUPlane), 128, frame_.allocated_size(TavroRTC::kUPlane));
  memset(frame_.buffer(TavroRTC::kVPlane), 128, frame_.allocated_size(TavroRTC::kVPlane));
  return Deliver(capture_time_ms);
}

int32_t SyntheticCaptureModule::IncomingFrame(uint8_t* buffer, int32_t length,
                                              const TavroRTC::VideoCaptureCapability& info,
                                              int64_t capture_time) {
  const int w = info.width, h = info.height;
  if (buffer == nullptr || info.raw_type != 0 || w <= 0 || h <= 0) return -1;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (length < w * h + 2 * cw * ch) return -1;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (callback_ == nullptr) return -1;
  if (frame_.CreateFrame(w * h, buffer, cw * ch, buffer + w * h, cw * ch,
                         buffer + w * h + cw * ch, w, h, w, cw, cw) != 0) {
    return -1;
  }
  return Deliver(capture_time);
}

int32_t SyntheticCaptureModule::IncomingPlanarFrame(const TavroRTC::PushedI420Picture& picture,
                                                    int64_t capture_time) {
  const int w = picture.width, h = picture.height;
  if (!picture.y_plane || !picture.u_plane || !picture.v_plane || w == 0 || h == 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (callback_ == nullptr) return -1;
  const int ch = (h + 1) / 2;
  if (frame_.CreateFrame(picture.y_pitch * h, picture.y_plane, picture.u_pitch * ch,
                         picture.u_plane, picture.v_pitch * ch, picture.v_plane, w, h,
                         picture.y_pitch, picture.u_pitch, picture.v_pitch) != 0) {
    return -1;
  }
  return Deliver(capture_time);
}

// Caller holds mutex_; the picture goes out on the calling thread.
int32_t SyntheticCaptureModule::Deliver(int64_t capture_time_ms) {
  frame_.set_render_time_ms(capture_time_ms);
  frame_.set_rotation(rotation_);
  ++pictures_;
  callback_->OnIncomingCapturedFrame(id_, frame_);
  return 0;
}

int32_t NamedCameraList::GetDeviceName(uint32_t index, char* name, uint32_t name_length,
                                       char* unique_id, uint32_t unique_id_length, char*,
                                       uint32_t) {
  if (index >= devices_.size() || !name || !unique_id || name_length == 0 ||
      unique_id_length == 0)
    return -1;
  std::snprintf(name, name_length, "%s", devices_[index].first.c_str());
  std::snprintf(unique_id, unique_id_length, "%s", devices_[index].second.c_str());
  return 0;
}

}  // namespace me_test
}  // namespace tavro
