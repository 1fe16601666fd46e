// The video engine's capturer as the input manager sees it: a picture source
// over a capture module. The video engine installs the maker; without one no
// capturer can be made.
#pragma once

#include <cstdint>

#include "chat_engine/vie/vie_frame_provider_base.h"
#include "modules/desktop_capture/desktop_geometry.h"
#include "modules/video_capture/include/video_capture.h"

namespace TavroRTC {

class ProcessThread;

class ViECapturer : public ViEFrameProviderBase,
                    public CaptureDataCallback,
                    public CaptureFeedbackCallback {
 public:
  // `config` is the engine configuration, handed through unread.
  class Maker {
   public:
    virtual ~Maker() = default;
    // device_name null: external input.
    virtual ViECapturer* Create(const void* config, int32_t capture_id, int32_t engine_id,
                                const char* device_name, uint32_t name_length,
                                ProcessThread* process_thread) = 0;
    virtual ViECapturer* Create(const void* config, int32_t capture_id, int32_t engine_id,
                                VideoCaptureModule* module, ProcessThread* process_thread) = 0;
  };
  // Process-wide; null removes it.
  static void InstallMaker(Maker* maker);

  // Null when no maker is installed or it fails.
  static ViECapturer* CreateViECapture(const void* config, int32_t capture_id, int32_t engine_id,
                                       const char* device_name, uint32_t name_length,
                                       ProcessThread* process_thread);
  static ViECapturer* CreateViECapture(const void* config, int32_t capture_id, int32_t engine_id,
                                       VideoCaptureModule* module, ProcessThread* process_thread);

  ViECapturer(int32_t capture_id, int32_t engine_id) : ViEFrameProviderBase(capture_id, engine_id) {}

  // The capture module's device name; null for the modules of this platform.
  virtual const char* CurrentDeviceName() const = 0;
  virtual int32_t SelectScreen(int64_t screen_id, const DesktopRect& region) = 0;
  virtual int32_t SelectWindow(int64_t window_id) = 0;
};

}  // namespace TavroRTC
