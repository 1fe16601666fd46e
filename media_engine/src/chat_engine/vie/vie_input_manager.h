// Owns one video engine's capturers: capture ids 4097 + slot (256 slots),
// creation for camera devices, capture modules and the pseudo devices,
// scoped lookup, and the camera list queries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "IVideoEngine.h"
#include "chat_engine/vie/vie_manager_base.h"
#include "modules/desktop_capture/desktop_geometry.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

class CaptureDeviceInfo;
class ProcessThread;
class VideoCaptureModule;
class ViECapturer;
class ViEFrameCallback;
class ViEFrameProviderBase;

class ViEInputManager : public ViEManagerRoot {
 public:
  static constexpr int32_t kViECaptureIdBase = 4097;
  static constexpr int32_t kViEMaxCaptureDevices = 256;
  static constexpr int32_t kViECaptureIdMax = kViECaptureIdBase + kViEMaxCaptureDevices;  // 4353
  static constexpr int32_t kViECaptureDeviceDoesNotExist = 12301;
  static constexpr int32_t kViECaptureDeviceAlreadyAllocated = 12306;
  static constexpr int32_t kViECaptureDeviceMaxNoDevicesAllocated = 12307;
  static constexpr int32_t kViECaptureDeviceUnknownError = 12310;
  static constexpr int32_t kViECaptureDeviceNoDevicesAvailable = 12312;

  ViEInputManager(const void* config, int32_t engine_id);
  ~ViEInputManager() override;

  // Once only.
  void SetModuleProcessThread(ProcessThread* module_process_thread);
  // The camera list to ask instead of the platform's (taken; null keeps it).
  void SetDeviceList(CaptureDeviceInfo* list);

  int32_t RefreshDeviceInfo();
  uint32_t NumberOfCaptureDevices();
  int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id,
                        uint32_t unique_id_length);
  int32_t NumberOfCaptureCapabilities(const char* unique_id);
  int32_t GetCaptureCapability(const char* unique_id, uint32_t number,
                               tavro::media::IVideoEngine::CaptureCapability& out);
  int32_t GetOrientation(const char* unique_id,
                         tavro::media::IVideoEngine::RotateCapturedFrame& out);
  int32_t DisplayCaptureSettingsDialogBox(const char* unique_id, const char* title,
                                          void* parent_window, uint32_t x, uint32_t y);

  int32_t CreateCaptureDevice(const char* unique_id, uint32_t unique_id_length,
                              int32_t& capture_id);
  int32_t CreateCaptureDevice(VideoCaptureModule* module, int32_t& capture_id);
  int32_t CreateExternalCaptureDevice(int32_t& capture_id, bool push);
  int32_t CreateScreenCaptureDevice(int32_t& capture_id, int64_t screen, const DesktopRect& region);
  int32_t CreateWindowCaptureDevice(int32_t& capture_id, int64_t window);
  // Waits while a scoped user holds the manager.
  int32_t DestroyCaptureDevice(int32_t capture_id);

 private:
  friend class ViEInputManagerScoped;

  ViEFrameProviderBase* ViEFrameProvider(const ViEFrameCallback* capture_observer) const;
  ViEFrameProviderBase* ViEFrameProvider(int32_t provider_id) const;
  ViECapturer* ViECapturePtr(int32_t capture_id) const;

  int32_t TraceId() const { return Trace::InstanceId(engine_id_, 0xFFFF); }
  // Under device_info_lock_.
  CaptureDeviceInfo* DeviceInfoLocked();
  // Under map_lock_: the lowest free slot's id, or -1.
  int32_t TakeFreeCaptureId();
  void ReturnCaptureId(int32_t capture_id);
  // Steps common to every creator: slot, capturer, map entry.
  int32_t AddCapturer(ViECapturer* (*make)(ViEInputManager*, int32_t, const void*),
                      const void* arg, const char* function, const char* failure,
                      int32_t& capture_id);

  const void* config_;
  int32_t engine_id_;
  std::unique_ptr<CriticalSectionWrapper> map_lock_;
  std::unique_ptr<CriticalSectionWrapper> device_info_lock_;
  std::map<int32_t, ViEFrameProviderBase*> providers_;
  std::unique_ptr<CaptureDeviceInfo> device_info_;
  bool free_capture_ids_[kViEMaxCaptureDevices];
  ProcessThread* module_process_thread_ = nullptr;
};

// Holds the manager shared while capturers found through it are used.
class ViEInputManagerScoped : public ViEManagerScopedBase {
 public:
  explicit ViEInputManagerScoped(const ViEInputManager& manager);
  ViECapturer* Capture(int32_t capture_id) const;
  ViEFrameProviderBase* FrameProvider(const ViEFrameCallback* capture_observer) const;
  ViEFrameProviderBase* FrameProvider(int32_t provider_id) const;
};

}  // namespace TavroRTC
