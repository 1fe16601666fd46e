#include "modules/video_capture/include/video_capture_factory.h"

#include "modules/desktop_capture/null_device_info.h"
#include "modules/video_capture/source/video_capture_impl.h"

namespace TavroRTC {

VideoCaptureModule* VideoCaptureFactory::Create(int32_t id, const char*) {
  return videocapturemodule::VideoCaptureImpl::CreateRefCounted(id);
}

VideoCaptureModule* VideoCaptureFactory::CreateExternal(int32_t id, CapturePushInput*& push) {
  videocapturemodule::VideoCaptureImpl* module =
      videocapturemodule::VideoCaptureImpl::CreateRefCounted(id);
  push = module;
  return module;
}

CaptureDeviceInfo* VideoCaptureFactory::CreateDeviceList(int32_t id) {
  return CreateNullDeviceInfo(id);
}

}  // namespace TavroRTC
