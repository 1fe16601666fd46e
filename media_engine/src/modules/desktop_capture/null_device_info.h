// The camera list of this platform: it has no cameras.
#pragma once

#include <cstdint>

#include "modules/video_capture/include/device_info_base.h"

namespace TavroRTC {

class NullDeviceInfo : public CaptureDeviceInfoBase {
 public:
  explicit NullDeviceInfo(int32_t id) : CaptureDeviceInfoBase(id) {}

  int32_t RefreshDevices() override { return 0; }
  uint32_t DeviceCount() override { return 0; }
  int32_t GetDeviceName(uint32_t, char*, uint32_t, char*, uint32_t, char*, uint32_t) override {
    return -1;
  }
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t,
                                          uint32_t) override {
    return -1;
  }
  int32_t DevicesAvailable() override { return -1; }
  int32_t InitDeviceList() override { return 0; }
  // Records no device name, so every query asks again and finds nothing.
  int32_t BuildCapabilityTable(const char*) override { return 0; }
};

// The camera list the capture factory hands out.
CaptureDeviceInfo* CreateNullDeviceInfo(int32_t id);

}  // namespace TavroRTC
