#include "rtc_sdk/src/chat_engine/media_engine_facade.h"

#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"

namespace tavro {
namespace rtc {
namespace {

ChatEngineLib& lib() { return ChatEngineLib::instance(); }

}  // namespace

IMediaEngineContext* IMediaEngineContext::create() { return new MediaEngineContextImpl(); }

const char* FindChatEngineProfile(const char* device) {
  return lib().findChatEngineProfile ? lib().findChatEngineProfile(device) : nullptr;
}

const char* GetChatEngineVersion(int* build) {
  if (!lib().getChatEngineVersionEx) return "";
  const char* version = lib().getChatEngineVersionEx(build);
  return version ? version : "";
}

const char* GetChatEngineSourceVersion() {
  return lib().getChatEngineSourceVersion ? lib().getChatEngineSourceVersion() : "unknown";
}

int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory* factory) {
  return lib().registerVideoRenderFactory ? lib().registerVideoRenderFactory(factory) : -7;
}

int RegisterAudioFrameObserver(media::IAudioFrameObserver* observer) {
  return lib().registerAudioFrameObserver ? lib().registerAudioFrameObserver(observer) : -7;
}

int PushAudioFrame(media::MEDIA_SOURCE_TYPE type, media::IAudioFrameObserver::AudioFrame* frame, bool wrap) {
  return lib().pushAudioFrameDeprecated ? lib().pushAudioFrameDeprecated(type, frame, wrap) : -7;
}

int PushAudioFrame(media::IAudioFrameObserver::AudioFrame* frame) {
  return lib().pushAudioFrame ? lib().pushAudioFrame(frame) : -7;
}

int PullAudioFrame(media::IAudioFrameObserver::AudioFrame* frame) {
  return lib().pullAudioFrame ? lib().pullAudioFrame(frame) : -7;
}

int RegisterVideoFrameObserver(media::IVideoFrameObserver* observer) {
  return lib().registerVideoFrameObserver ? lib().registerVideoFrameObserver(observer) : -7;
}

int ValidateVideoParameters(int& width, int& height, int& frameRate, int& bitrate, bool isCommunication,
                            config::IParameterCollection* parameters) {
  if (!lib().validateVideoParameters) return -7;
  return lib().validateVideoParameters(&width, &height, &frameRate, &bitrate, isCommunication, parameters);
}

int pendingUserView(void* reserved, void* view, unsigned int uid) {
  if (!lib().userManagerPendingView) return -7;
  lib().userManagerPendingView(reserved, view, uid);
  return 0;
}

int bindUserView(unsigned int uid, void* view, int mode, void* context) {
  if (!lib().userManagerBindUserView) return -7;
  lib().userManagerBindUserView(uid, view, mode, context);
  return 0;
}

int clearRemoteUserViews() {
  if (!lib().userManagerClearRemoteUserViews) return -7;
  lib().userManagerClearRemoteUserViews();
  return 0;
}

int clearUserViews(void* view) {
  if (!lib().userManagerClearUserViews) return -7;
  lib().userManagerClearUserViews(view);
  return 0;
}

config::IParameterCollection* createMediaEngineParameters(base::ConfigEngine& registry) {
  return lib().createParameterCollection ? lib().createParameterCollection(&registry) : nullptr;
}

}  // namespace rtc
}  // namespace tavro
