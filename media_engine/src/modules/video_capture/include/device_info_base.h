// The shared part of every camera list: one device's capability table,
// rebuilt when a query names another device, and the matching rules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "modules/video_capture/include/video_capture.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavroRTC {

// One product's capture delays: up to 40 (width, height, delay) triples.
struct DelayValue {
  int32_t width;
  int32_t height;
  int32_t delay;
};
constexpr int kNoOfDelayValues = 40;
struct DelayValues {
  const char* product_id;
  DelayValue delay_values[kNoOfDelayValues];
};

class CaptureDeviceInfoBase : public CaptureDeviceInfo {
 public:
  explicit CaptureDeviceInfoBase(int32_t id);
  ~CaptureDeviceInfoBase() override;

  int32_t CapabilityCount(const char* device_unique_id) override;
  int32_t GetCapability(const char* device_unique_id, uint32_t number,
                        VideoCaptureCapability& out) override;
  int32_t GetOrientation(const char* device_unique_id, int32_t& rotation) override;
  int32_t FindBestCapability(const char* device_unique_id, const VideoCaptureCapability& requested,
                             VideoCaptureCapability& resulting) override;

 protected:
  // For lists that know their cameras: 120 when the product is unknown,
  // never above 270.
  int32_t ExpectedCaptureDelay(const DelayValues* table, uint32_t table_length,
                               const char* product_id, uint32_t width, uint32_t height);
  // For BuildCapabilityTable: the device the table now holds.
  void SetLastUsedDeviceName(const char* name);

  int32_t id_;
  std::map<int32_t, std::unique_ptr<VideoCaptureCapability>> capabilities_;
  std::unique_ptr<RWLockWrapper> api_lock_;
  char* last_used_device_name_ = nullptr;
  uint32_t last_used_device_name_length_ = 0;

 private:
  // Takes api_lock_ shared; rebuilds the table first when `name` is another
  // device. On -1 nothing is held; `built` holds the build's result.
  int32_t LockTableFor(const char* name, bool* rebuilt, int32_t* built);
  bool IsLastUsedDevice(const char* name) const;
};

}  // namespace TavroRTC
