#include "modules/audio_device/include/audio_device_timer.h"

#include <atomic>
#include <mutex>

namespace TavroRTC {

namespace {
std::mutex g_mutex;
AudioDeviceTimerEventFactory g_factory = nullptr;
void* g_context = nullptr;
}  // namespace

void SetAudioDeviceTimerEventFactory(AudioDeviceTimerEventFactory factory, void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = factory;
  g_context = factory ? context : nullptr;
}

EventWrapper* CreateAudioDeviceTimerEvent() {
  AudioDeviceTimerEventFactory factory;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    factory = g_factory;
    context = g_context;
  }
  return factory ? factory(context) : EventWrapper::Create();
}

}  // namespace TavroRTC
