// The media engine front's entry points that the recorder service calls,
// implemented by the scripted engine. Each hook is one process-wide slot:
// registering again replaces it, null clears it, nothing registered is freed.
#include "media_front.h"

#include <atomic>

#include "media_engine_api.h"

namespace tavro {
namespace scripted {
namespace {

std::atomic<tavro::media::IVideoFrameObserver*> g_videoObserver(nullptr);
std::atomic<tavro::media::IAudioFrameObserver*> g_audioObserver(nullptr);
std::atomic<TavroRTC::ICMFileObserver*> g_fileObserver(nullptr);

}  // namespace

tavro::media::IVideoFrameObserver* CurrentVideoFrameObserver() { return g_videoObserver.load(); }
tavro::media::IAudioFrameObserver* CurrentAudioFrameObserver() { return g_audioObserver.load(); }
TavroRTC::ICMFileObserver* CurrentFileObserver() { return g_fileObserver.load(); }

}  // namespace scripted
}  // namespace tavro

extern "C" {

int registerVideoFrameObserver(tavro::media::IVideoFrameObserver* observer) {
  tavro::scripted::g_videoObserver.store(observer);
  return 0;
}

int registerAudioFrameObserver(tavro::media::IAudioFrameObserver* observer) {
  tavro::scripted::g_audioObserver.store(observer);
  return 0;
}

int RegisterICMFileObserver(TavroRTC::ICMFileObserver* observer) {
  tavro::scripted::g_fileObserver.store(observer);
  return 0;
}

// Version texts say plainly that this is the scripted engine.
const char* getChatEngineSourceVersion() { return "scripted"; }
const char* getChatEngineVersion() { return "2.6.19.1-scripted"; }
const char* getChatEngineVersionEx(int* build) {
  if (build) *build = 161;
  return getChatEngineVersion();
}

}  // extern "C"
