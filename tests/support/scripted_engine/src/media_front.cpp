// The media engine front's version entry points as the scripted engine
// answers them; its frame and file observers are the engine's own hook slots.
#include "media_front.h"

#include "chat_engine/hooks/media_hooks.h"
#include "media_engine_api.h"

// The hook slots themselves are the media engine's (media_hooks).
namespace tavro {
namespace scripted {

tavro::media::IVideoFrameObserver* CurrentVideoFrameObserver() {
  return tavro::media::currentVideoFrameObserver();
}
tavro::media::IAudioFrameObserver* CurrentAudioFrameObserver() {
  return tavro::media::currentAudioFrameObserver();
}
TavroRTC::ICMFileObserver* CurrentFileObserver() { return tavro::media::currentICMFileObserver(); }

}  // namespace scripted
}  // namespace tavro

extern "C" {

// Version texts say plainly that this is the scripted engine.
const char* getChatEngineSourceVersion() { return "scripted"; }
const char* getChatEngineVersion() { return "2.6.19.1-scripted"; }
const char* getChatEngineVersionEx(int* build) {
  if (build) *build = 161;
  return getChatEngineVersion();
}

}  // extern "C"
