#include "modules/video_capture/include/device_info_base.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

// Releases a shared hold taken earlier, on every path.
struct SharedHold {
  RWLockWrapper* lock;
  ~SharedHold() { lock->UnlockShared(); }
};

}  // namespace

CaptureDeviceInfoBase::CaptureDeviceInfoBase(int32_t id)
    : id_(id), api_lock_(RWLockWrapper::CreateRWLock()) {}

CaptureDeviceInfoBase::~CaptureDeviceInfoBase() {
  capabilities_.clear();
  delete[] last_used_device_name_;
}

bool CaptureDeviceInfoBase::IsLastUsedDevice(const char* name) const {
  const size_t length = strlen(name);
  return last_used_device_name_ != nullptr && length == last_used_device_name_length_ &&
         strncasecmp(name, last_used_device_name_, length) == 0;
}

void CaptureDeviceInfoBase::SetLastUsedDeviceName(const char* name) {
  delete[] last_used_device_name_;
  last_used_device_name_length_ = static_cast<uint32_t>(strlen(name));
  last_used_device_name_ = new char[last_used_device_name_length_ + 1];
  memcpy(last_used_device_name_, name, last_used_device_name_length_ + 1);
}

int32_t CaptureDeviceInfoBase::LockTableFor(const char* name, bool* rebuilt, int32_t* built) {
  *rebuilt = false;
  api_lock_->LockShared();
  if (IsLastUsedDevice(name)) return 0;
  api_lock_->UnlockShared();
  api_lock_->LockExclusive();
  *built = BuildCapabilityTable(name);
  api_lock_->UnlockExclusive();
  if (*built == -1) return -1;
  *rebuilt = true;
  api_lock_->LockShared();
  return 0;
}

int32_t CaptureDeviceInfoBase::CapabilityCount(const char* device_unique_id) {
  if (device_unique_id == nullptr) return -1;
  bool rebuilt = false;
  int32_t built = 0;
  if (LockTableFor(device_unique_id, &rebuilt, &built) == -1) return -1;
  const int32_t result = rebuilt ? built : static_cast<int32_t>(capabilities_.size());
  api_lock_->UnlockShared();
  return result;
}

int32_t CaptureDeviceInfoBase::GetCapability(const char* device_unique_id, uint32_t number,
                                             VideoCaptureCapability& out) {
  if (device_unique_id == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_,
               "deviceUniqueIdUTF8 parameter not set in call to GetCapability");
    return -1;
  }
  bool rebuilt = false;
  int32_t built = 0;
  if (LockTableFor(device_unique_id, &rebuilt, &built) == -1) return -1;
  SharedHold held{api_lock_.get()};
  if (number >= capabilities_.size()) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_,
               "deviceCapabilityNumber %d is invalid in call to GetCapability",
               static_cast<int>(number));
    return -1;
  }
  auto item = capabilities_.find(static_cast<int32_t>(number));
  if (item == capabilities_.end()) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_,
               "Failed to find capability number %d of %d possible", static_cast<int>(number),
               static_cast<int>(capabilities_.size()));
    return -1;
  }
  if (!item->second) return -1;
  out = *item->second;
  return 0;
}

int32_t CaptureDeviceInfoBase::GetOrientation(const char*, int32_t& rotation) {
  rotation = 0;
  return 0;
}

int32_t CaptureDeviceInfoBase::FindBestCapability(const char* device_unique_id,
                                                  const VideoCaptureCapability& requested,
                                                  VideoCaptureCapability& resulting) {
  if (device_unique_id == nullptr) return -1;
  bool rebuilt = false;
  int32_t built = 0;
  if (LockTableFor(device_unique_id, &rebuilt, &built) == -1) return -1;

  int32_t best_width = 0, best_height = 0, best_frame_rate = 0;
  int32_t best_raw_type = 99, best_codec_type = 7;
  int32_t best_index = -1;
  bool missing = false;
  const int32_t size = static_cast<int32_t>(capabilities_.size());
  for (int32_t i = 0; i < size; ++i) {
    auto item = capabilities_.find(i);
    if (item == capabilities_.end() || !item->second) {
      missing = true;
      break;
    }
    const VideoCaptureCapability& cap = *item->second;
    const int32_t dW = cap.width - requested.width;
    const int32_t dH = cap.height - requested.height;
    const int32_t dF = cap.max_frame_rate - requested.max_frame_rate;
    const int32_t bW = best_width - requested.width;
    const int32_t bH = best_height - requested.height;
    const int32_t bF = best_frame_rate - requested.max_frame_rate;
    auto take = [&]() {
      best_width = cap.width;
      best_height = cap.height;
      best_frame_rate = cap.max_frame_rate;
      best_raw_type = cap.raw_type;
      best_codec_type = cap.codec_type;
      best_index = i;
    };
    if (!((dH >= 0 && dH <= std::abs(bH) && dW >= 0) || (bH < 0 && dH >= bH))) continue;
    if (dH != bH) {
      if (cap.codec_type == requested.codec_type) take();
      continue;
    }
    if (!((dW >= 0 && dW <= std::abs(bW)) || (bW < 0 && dW >= bW))) continue;
    if (dW != bW) {
      if (cap.codec_type == requested.codec_type) take();
      continue;
    }
    if (!((dF >= 0 && dF <= bF) || (bF < 0 && dF >= bF))) continue;
    if (bF >= 0 || bF == dF) {
      if (best_raw_type != requested.raw_type && requested.raw_type != 99 &&
          (cap.raw_type == requested.raw_type || cap.raw_type == 0 || cap.raw_type == 1 ||
           cap.raw_type == 2)) {
        best_raw_type = cap.raw_type;
        best_codec_type = cap.codec_type;
        best_index = i;
      }
      if (cap.width == requested.width && cap.height == requested.height &&
          cap.max_frame_rate >= requested.max_frame_rate &&
          cap.codec_type == requested.codec_type && best_codec_type != requested.codec_type) {
        best_codec_type = cap.codec_type;
        best_index = i;
      }
    } else if (cap.codec_type == requested.codec_type) {
      take();
    }
  }
  Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_,
             "Best camera format: Width %d, Height %d, Frame rate %d, Color format %d",
             best_width, best_height, best_frame_rate, best_raw_type);
  int32_t result = -1;
  if (!missing && best_index >= 0) {
    auto item = capabilities_.find(best_index);
    if (item != capabilities_.end() && item->second) {
      resulting = *item->second;
      result = best_index;
    }
  }
  api_lock_->UnlockShared();
  return result;
}

int32_t CaptureDeviceInfoBase::ExpectedCaptureDelay(const DelayValues* table,
                                                    uint32_t table_length,
                                                    const char* product_id, uint32_t width,
                                                    uint32_t height) {
  int32_t delay = 120;
  for (uint32_t device = 0; table && product_id && device < table_length; ++device) {
    if (table[device].product_id == nullptr ||
        strncmp(product_id, table[device].product_id, 512) != 0) {
      continue;
    }
    int32_t best_width = 0, best_height = 0, best_delay = -1;
    for (int n = 0; n < kNoOfDelayValues; ++n) {
      const DelayValue& value = table[device].delay_values[n];
      const int32_t dW = value.width - static_cast<int32_t>(width);
      const int32_t dH = value.height - static_cast<int32_t>(height);
      const int32_t bW = best_width - static_cast<int32_t>(width);
      const int32_t bH = best_height - static_cast<int32_t>(height);
      if (!((dH >= 0 && dH <= std::abs(bH)) || (bH < 0 && dH >= bH))) continue;
      if (dH != bH) {
        best_width = value.width;
        best_height = value.height;
        best_delay = value.delay;
        continue;
      }
      if (!((dW >= 0 && dW <= std::abs(bW)) || (bW < 0 && dW >= bW))) continue;
      if (dW != bW) {
        best_width = value.width;
        best_height = value.height;
        best_delay = value.delay;
      }
    }
    if (best_delay >= 0) delay = best_delay;
    break;
  }
  if (delay > 270) {
    Trace::Add(kTraceWarning, kTraceVideoCapture, id_,
               "Expected capture delay too high. %dms, will use %d", delay, 270);
    delay = 270;
  }
  return delay;
}

}  // namespace TavroRTC
