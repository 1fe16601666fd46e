#include "chat_engine/vie/vie_capturer.h"

#include <atomic>

namespace TavroRTC {

namespace {
std::atomic<ViECapturer::Maker*> g_maker{nullptr};
}  // namespace

void ViECapturer::InstallMaker(Maker* maker) { g_maker.store(maker); }

ViECapturer* ViECapturer::CreateViECapture(const void* config, int32_t capture_id,
                                           int32_t engine_id, const char* device_name,
                                           uint32_t name_length, ProcessThread* process_thread) {
  Maker* maker = g_maker.load();
  return maker ? maker->Create(config, capture_id, engine_id, device_name, name_length,
                               process_thread)
               : nullptr;
}

ViECapturer* ViECapturer::CreateViECapture(const void* config, int32_t capture_id,
                                           int32_t engine_id, VideoCaptureModule* module,
                                           ProcessThread* process_thread) {
  Maker* maker = g_maker.load();
  return maker ? maker->Create(config, capture_id, engine_id, module, process_thread) : nullptr;
}

}  // namespace TavroRTC
