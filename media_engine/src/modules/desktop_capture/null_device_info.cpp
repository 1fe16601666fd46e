#include "modules/desktop_capture/null_device_info.h"

namespace TavroRTC {

CaptureDeviceInfo* CreateNullDeviceInfo(int32_t id) { return new NullDeviceInfo(id); }

}  // namespace TavroRTC
