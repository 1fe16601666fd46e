#include "chat_engine/vie/vie_input_manager.h"

#include <cstring>

#include "chat_engine/vie/vie_capturer.h"
#include "chat_engine/vie/vie_frame_callback.h"
#include "modules/video_capture/include/video_capture_factory.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr int32_t kLastCameraId = 4351;  // 0x10FF: the duplicate check's range
constexpr uint32_t kMaxUniqueIdLength = 1024;
constexpr uint32_t kMaxNameLength = 512;

struct ByName {
  const char* name;
  uint32_t length;
};

struct ScreenSelection {
  int64_t screen;
  const DesktopRect* region;
};

}  // namespace

ViEInputManager::ViEInputManager(const void* config, int32_t engine_id)
    : config_(config),
      engine_id_(engine_id),
      map_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      device_info_lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "%s", "ViEInputManager");
  for (bool& free_id : free_capture_ids_) free_id = true;
}

ViEInputManager::~ViEInputManager() {
  Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "%s", "~ViEInputManager");
  for (auto& entry : providers_) delete entry.second;
  providers_.clear();
  device_info_.reset();
}

void ViEInputManager::SetModuleProcessThread(ProcessThread* module_process_thread) {
  TAVRO_ASSERT_AT(!module_process_thread_, "!module_process_thread_", __FILE__, __LINE__);
  module_process_thread_ = module_process_thread;
}

void ViEInputManager::SetDeviceList(CaptureDeviceInfo* list) {
  if (!list) return;
  CriticalSectionScoped cs(device_info_lock_.get());
  device_info_.reset(list);
}

CaptureDeviceInfo* ViEInputManager::DeviceInfoLocked() {
  if (!device_info_) device_info_.reset(VideoCaptureFactory::CreateDeviceList(TraceId()));
  TAVRO_ASSERT_AT(device_info_ != nullptr, "capture_device_info_", __FILE__, __LINE__);
  return device_info_.get();
}

int32_t ViEInputManager::RefreshDeviceInfo() {
  CriticalSectionScoped cs(device_info_lock_.get());
  return DeviceInfoLocked()->RefreshDevices();
}

uint32_t ViEInputManager::NumberOfCaptureDevices() {
  CriticalSectionScoped cs(device_info_lock_.get());
  return DeviceInfoLocked()->DeviceCount();
}

int32_t ViEInputManager::GetDeviceName(uint32_t index, char* name, uint32_t name_length,
                                       char* unique_id, uint32_t unique_id_length) {
  CriticalSectionScoped cs(device_info_lock_.get());
  return DeviceInfoLocked()->GetDeviceName(index, name, name_length, unique_id, unique_id_length,
                                           nullptr, 0);
}

int32_t ViEInputManager::NumberOfCaptureCapabilities(const char* unique_id) {
  CriticalSectionScoped cs(device_info_lock_.get());
  return DeviceInfoLocked()->CapabilityCount(unique_id);
}

int32_t ViEInputManager::GetCaptureCapability(const char* unique_id, uint32_t number,
                                              tavro::media::IVideoEngine::CaptureCapability& out) {
  CriticalSectionScoped cs(device_info_lock_.get());
  VideoCaptureCapability capability;
  const int32_t result = DeviceInfoLocked()->GetCapability(unique_id, number, capability);
  if (result == 0) {
    out.width = capability.width;
    out.height = capability.height;
    out.max_frame_rate = capability.max_frame_rate;
    out.raw_type = capability.raw_type;
    out.codec_type = capability.codec_type;
    out.expected_delay_ms = capability.expected_delay_ms;
    out.interlaced = capability.interlaced;
  }
  return result;
}

int32_t ViEInputManager::GetOrientation(const char* unique_id,
                                        tavro::media::IVideoEngine::RotateCapturedFrame& out) {
  CriticalSectionScoped cs(device_info_lock_.get());
  int32_t rotation = -1;
  const int32_t result = DeviceInfoLocked()->GetOrientation(unique_id, rotation);
  using Engine = tavro::media::IVideoEngine;
  switch (rotation) {
    case 0: out = Engine::RotateCapturedFrame_0; break;
    case 5: out = Engine::RotateCapturedFrame_90; break;
    case 10: out = Engine::RotateCapturedFrame_180; break;
    case 15: out = Engine::RotateCapturedFrame_270; break;
    default: break;
  }
  return result;
}

int32_t ViEInputManager::DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title,
                                                         void* parent_window, uint32_t x,
                                                         uint32_t y) {
  CriticalSectionScoped cs(device_info_lock_.get());
  return DeviceInfoLocked()->DisplayCaptureSettingsDialogBox(unique_id, title, parent_window, x, y);
}

int32_t ViEInputManager::TakeFreeCaptureId() {
  for (int32_t slot = 0; slot < kViEMaxCaptureDevices; ++slot) {
    if (free_capture_ids_[slot]) {
      free_capture_ids_[slot] = false;
      return kViECaptureIdBase + slot;
    }
  }
  return -1;
}

void ViEInputManager::ReturnCaptureId(int32_t capture_id) {
  if (capture_id >= kViECaptureIdBase && capture_id < kViECaptureIdBase + kViEMaxCaptureDevices) {
    free_capture_ids_[capture_id - kViECaptureIdBase] = true;
  }
}

int32_t ViEInputManager::AddCapturer(ViECapturer* (*make)(ViEInputManager*, int32_t, const void*),
                                     const void* arg, const char* function, const char* failure,
                                     int32_t& capture_id) {
  const int32_t new_id = TakeFreeCaptureId();
  if (new_id == -1) {
    Trace::Add(kTraceError, kTraceVideo, TraceId(),
               "%s: Maximum supported number of capture devices already in use", function);
    return kViECaptureDeviceMaxNoDevicesAllocated;
  }
  ViECapturer* capturer = make(this, new_id, arg);
  if (capturer == nullptr) {
    ReturnCaptureId(new_id);
    Trace::AddString(kTraceError, kTraceVideo, TraceId(), failure);
    return kViECaptureDeviceUnknownError;
  }
  auto existing = providers_.find(new_id);
  if (existing != providers_.end()) delete existing->second;
  providers_[new_id] = capturer;
  capture_id = new_id;
  return 0;
}

int32_t ViEInputManager::CreateCaptureDevice(const char* unique_id, uint32_t unique_id_length,
                                             int32_t& capture_id) {
  CriticalSectionScoped cs(map_lock_.get());
  for (auto& entry : providers_) {
    if (entry.first < kViECaptureIdBase || entry.first > kLastCameraId) continue;
    ViECapturer* capturer = static_cast<ViECapturer*>(entry.second);
    TAVRO_ASSERT_AT(capturer != nullptr, "vie_capture", __FILE__, __LINE__);
    const char* name = capturer->CurrentDeviceName();
    if (name == nullptr) return kViECaptureDeviceDoesNotExist;
    if (strncmp(name, unique_id, strlen(name)) == 0) return kViECaptureDeviceAlreadyAllocated;
  }
  {
    CriticalSectionScoped device_cs(device_info_lock_.get());
    CaptureDeviceInfo* info = DeviceInfoLocked();
    if (info->DevicesAvailable() == 0) return kViECaptureDeviceNoDevicesAvailable;
    bool found = false;
    const uint32_t count = info->DeviceCount();
    for (uint32_t index = 0; index < count; ++index) {
      if (unique_id_length > kMaxUniqueIdLength) return -1;
      char found_name[kMaxNameLength] = {0};
      char found_unique_id[kMaxUniqueIdLength] = {0};
      info->GetDeviceName(index, found_name, kMaxNameLength, found_unique_id, kMaxUniqueIdLength,
                          nullptr, 0);
      if (strncmp(unique_id, found_unique_id, strlen(unique_id)) == 0) {
        Trace::Add(kTraceDebug, kTraceVideo, TraceId(),
                   "%s:%d Capture device was found by unique ID: %s. Returning",
                   "CreateCaptureDevice", 278, unique_id);
        found = true;
        break;
      }
    }
    if (!found) {
      Trace::Add(kTraceDebug, kTraceVideo, TraceId(),
                 "%s:%d Capture device NOT found by unique ID: %s. Returning",
                 "CreateCaptureDevice", 286, unique_id);
      return kViECaptureDeviceDoesNotExist;
    }
  }
  char failure[Trace::kMessageBufferSize];
  snprintf(failure, sizeof(failure), "%s: Could not create capture module for %s",
           "CreateCaptureDevice", unique_id);
  const ByName by_name{unique_id, unique_id_length};
  return AddCapturer(
      [](ViEInputManager* self, int32_t id, const void* arg) {
        const ByName* n = static_cast<const ByName*>(arg);
        return ViECapturer::CreateViECapture(self->config_, id, self->engine_id_, n->name,
                                             n->length, self->module_process_thread_);
      },
      &by_name, "CreateCaptureDevice", failure, capture_id);
}

int32_t ViEInputManager::CreateCaptureDevice(VideoCaptureModule* module, int32_t& capture_id) {
  CriticalSectionScoped cs(map_lock_.get());
  return AddCapturer(
      [](ViEInputManager* self, int32_t id, const void* arg) {
        return ViECapturer::CreateViECapture(
            self->config_, id, self->engine_id_,
            const_cast<VideoCaptureModule*>(static_cast<const VideoCaptureModule*>(arg)),
            self->module_process_thread_);
      },
      module, "CreateCaptureDevice", "CreateCaptureDevice: Could attach capture module.",
      capture_id);
}

int32_t ViEInputManager::CreateExternalCaptureDevice(int32_t& capture_id, bool push) {
  CriticalSectionScoped cs(map_lock_.get());
  static const char kExternalPush[] = "External Push";
  const ByName by_name{push ? kExternalPush : nullptr,
                       push ? static_cast<uint32_t>(sizeof(kExternalPush) - 1) : 0};
  return AddCapturer(
      [](ViEInputManager* self, int32_t id, const void* arg) {
        const ByName* n = static_cast<const ByName*>(arg);
        return ViECapturer::CreateViECapture(self->config_, id, self->engine_id_, n->name,
                                             n->length, self->module_process_thread_);
      },
      &by_name, "CreateExternalCaptureDevice",
      "CreateExternalCaptureDevice: Could not create capture module for external capture.",
      capture_id);
}

int32_t ViEInputManager::CreateScreenCaptureDevice(int32_t& capture_id, int64_t screen,
                                                   const DesktopRect& region) {
  CriticalSectionScoped cs(map_lock_.get());
  const ScreenSelection selection{screen, &region};
  return AddCapturer(
      [](ViEInputManager* self, int32_t id, const void* arg) {
        static const char kScreen[] = "Screen Capture";
        ViECapturer* capturer = ViECapturer::CreateViECapture(
            self->config_, id, self->engine_id_, kScreen, sizeof(kScreen) - 1,
            self->module_process_thread_);
        const ScreenSelection* s = static_cast<const ScreenSelection*>(arg);
        if (capturer) capturer->SelectScreen(s->screen, *s->region);
        return capturer;
      },
      &selection, "CreateScreenCaptureDevice",
      "CreateScreenCaptureDevice: Could not create capture module for screen capture.",
      capture_id);
}

int32_t ViEInputManager::CreateWindowCaptureDevice(int32_t& capture_id, int64_t window) {
  CriticalSectionScoped cs(map_lock_.get());
  return AddCapturer(
      [](ViEInputManager* self, int32_t id, const void* arg) {
        static const char kWindow[] = "Window Capture";
        ViECapturer* capturer = ViECapturer::CreateViECapture(
            self->config_, id, self->engine_id_, kWindow, sizeof(kWindow) - 1,
            self->module_process_thread_);
        if (capturer) capturer->SelectWindow(*static_cast<const int64_t*>(arg));
        return capturer;
      },
      &window, "CreateWindowCaptureDevice",
      "CreateWindowCaptureDevice: Could not create capture module for window capture.",
      capture_id);
}

int32_t ViEInputManager::DestroyCaptureDevice(int32_t capture_id) {
  ViEFrameProviderBase* doomed = nullptr;
  {
    ViEManagerWriteScope write(this);
    CriticalSectionScoped cs(map_lock_.get());
    auto entry = capture_id >= kViECaptureIdBase && capture_id <= kViECaptureIdMax
                     ? providers_.find(capture_id)
                     : providers_.end();
    if (entry == providers_.end()) {
      Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s(capture_id: %d) - No such capture device id",
                 "DestroyCaptureDevice", capture_id);
      return -1;
    }
    doomed = entry->second;
    const int callbacks = doomed->NumberOfRegisteredFrameCallbacks();
    if (callbacks > 0) {
      Trace::Add(kTraceWarning, kTraceVideo, TraceId(),
                 "%s(capture_id: %d) - %u registered callbacks when destroying capture device",
                 "DestroyCaptureDevice", capture_id, static_cast<unsigned>(callbacks));
    }
    providers_.erase(entry);
    ReturnCaptureId(capture_id);
  }
  delete doomed;
  return 0;
}

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(
    const ViEFrameCallback* capture_observer) const {
  TAVRO_ASSERT_AT(capture_observer != nullptr, "capture_observer", __FILE__, __LINE__);
  CriticalSectionScoped cs(map_lock_.get());
  for (const auto& entry : providers_) {
    if (entry.second->IsFrameCallbackRegistered(capture_observer)) return entry.second;
  }
  return nullptr;
}

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(int32_t provider_id) const {
  CriticalSectionScoped cs(map_lock_.get());
  auto entry = providers_.find(provider_id);
  return entry == providers_.end() ? nullptr : entry->second;
}

ViECapturer* ViEInputManager::ViECapturePtr(int32_t capture_id) const {
  if (capture_id < kViECaptureIdBase || capture_id > kViECaptureIdMax) return nullptr;
  return static_cast<ViECapturer*>(ViEFrameProvider(capture_id));
}

ViEInputManagerScoped::ViEInputManagerScoped(const ViEInputManager& manager)
    : ViEManagerScopedBase(manager) {}

ViECapturer* ViEInputManagerScoped::Capture(int32_t capture_id) const {
  return static_cast<const ViEInputManager*>(vie_manager_)->ViECapturePtr(capture_id);
}

ViEFrameProviderBase* ViEInputManagerScoped::FrameProvider(
    const ViEFrameCallback* capture_observer) const {
  return static_cast<const ViEInputManager*>(vie_manager_)->ViEFrameProvider(capture_observer);
}

ViEFrameProviderBase* ViEInputManagerScoped::FrameProvider(int32_t provider_id) const {
  return static_cast<const ViEInputManager*>(vie_manager_)->ViEFrameProvider(provider_id);
}

}  // namespace TavroRTC
