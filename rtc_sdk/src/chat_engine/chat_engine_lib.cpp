#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"

namespace tavro {
namespace rtc {
namespace {

void fillFromLinkedEngine(ChatEngineLib& lib) {
  lib.createChatEngine = &::createChatEngine;
  lib.createParameterCollection = &::createParameterCollection;
  lib.createTraceService = &::createTraceService;
  lib.findChatEngineProfile = &::findChatEngineProfile;
  lib.getChatEngineVersionEx = &::getChatEngineVersionEx;
  lib.userManagerPendingView = &::userManagerPendingView;
  lib.userManagerBindUserView = &::userManagerBindUserView;
  lib.userManagerClearRemoteUserViews = &::userManagerClearRemoteUserViews;
  lib.userManagerClearUserViews = &::userManagerClearUserViews;
  lib.registerVideoRenderFactory = &::registerVideoRenderFactory;
  lib.registerAudioFrameObserver = &::registerAudioFrameObserver;
  lib.pushAudioFrameDeprecated = &::pushAudioFrameDeprecated;
  lib.pushAudioFrame = &::pushAudioFrame;
  lib.pullAudioFrame = &::pullAudioFrame;
  lib.pushEncodedVideoImage = &::pushEncodedVideoImage;
  lib.registerVideoFrameObserver = &::registerVideoFrameObserver;
  lib.getChatEngineSourceVersion = &::getChatEngineSourceVersion;
  lib.validateVideoParameters = &::validateVideoParameters;
  lib.registerVideoSource = &::registerVideoSource;
  lib.registerVideoSourceEx = &::registerVideoSourceEx;
}

void (*g_filler)(ChatEngineLib&) = nullptr;

// Programs that link the adapter write their RTC log through the media engine.
const bool kTraceInstalled = (installMediaEngineTrace(), true);

}  // namespace

media::ITraceService* ChatEngineLib::s_traceService = nullptr;

ChatEngineLib& ChatEngineLib::instance() {
  static ChatEngineLib lib;
  return lib;
}

bool ChatEngineLib::bind() {
  ChatEngineLib& lib = instance();
  if (lib.loadOnce) {
    lib.loadOnce = false;
    commons::log(commons::LOG_FILTER_INFO, "[che] Loading chat engine");
    if (g_filler)
      g_filler(lib);
    else
      fillFromLinkedEngine(lib);
    if (lib.getChatEngineVersionEx) {
      int build = 0;
      const char* version = lib.getChatEngineVersionEx(&build);
      commons::log(commons::LOG_FILTER_INFO, "[che] Chat engine ver %s build %d loaded", version ? version : "",
                   build);
    }
  }
  return isBound();
}

bool ChatEngineLib::isBound() { return instance().createChatEngine != nullptr; }

void ChatEngineLib::resetForTesting(void (*filler)(ChatEngineLib&)) {
  instance() = ChatEngineLib();
  g_filler = filler;
}

}  // namespace rtc
}  // namespace tavro
