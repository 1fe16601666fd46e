// Creates the capture modules and the camera device list of this platform.
#pragma once

#include <cstdint>

#include "modules/video_capture/include/video_capture.h"

namespace TavroRTC {

class VideoCaptureFactory {
 public:
  // The device name is not kept: no camera exists here.
  static VideoCaptureModule* Create(int32_t id, const char* device_unique_id);
  static VideoCaptureModule* CreateExternal(int32_t id, CapturePushInput*& push);
  static CaptureDeviceInfo* CreateDeviceList(int32_t id);
};

}  // namespace TavroRTC
