// Free functions through which the RTC core reaches the media engine outside
// the adapter object: each forwards to an entry of the bound table and
// answers a fixed value while that entry is missing.
#pragma once

#include "IMediaFrameObserver.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/trace_service.h"

namespace tavro {
namespace base {
class ConfigEngine;
}  // namespace base
namespace rtc {

// The record a media-engine context hands out under its lock.
struct chat_engine_context_t {
  void* context = nullptr;
};

class IMediaEngineContext {
 public:
  virtual ~IMediaEngineContext() = default;
  // 0 with `record` filled and held until unlockContext.
  virtual int lockContext(chat_engine_context_t& record) = 0;
  virtual int unlockContext(chat_engine_context_t& record) = 0;
  // The built-in context; the caller owns it.
  static IMediaEngineContext* create();
};

// The built-in context: it has no record to give, so both answer -4.
class MediaEngineContextImpl : public IMediaEngineContext {
 public:
  int lockContext(chat_engine_context_t&) override { return -4; }
  int unlockContext(chat_engine_context_t&) override { return -4; }

 private:
  [[maybe_unused]] long state_[5] = {0, 0, 0, 0, 0};
};

// The RTC log's functions of rtc_sdk/src/base/trace_service.h reach the
// media engine's trace service from here once the adapter is linked. This
// form starts that trace with a callback in place of a file: 1 when a trace
// already runs, 0 without the table's entry.
int StartLogService(media::ITraceCallback* callback);
// Makes the RTC log write through the media engine's trace; the table's
// unit does it before main in every program that links the adapter.
void installMediaEngineTrace();

// Null without the entry.
const char* FindChatEngineProfile(const char* device);
// The empty text without the entry.
const char* GetChatEngineVersion(int* build);
// "unknown" without the entry.
const char* GetChatEngineSourceVersion();

// -7 without the entry.
int RegisterVideoRenderFactory(media::IExternalVideoRenderFactory* factory);
int RegisterAudioFrameObserver(media::IAudioFrameObserver* observer);
int PushAudioFrame(media::MEDIA_SOURCE_TYPE type, media::IAudioFrameObserver::AudioFrame* frame, bool wrap);
int PushAudioFrame(media::IAudioFrameObserver::AudioFrame* frame);
int PullAudioFrame(media::IAudioFrameObserver::AudioFrame* frame);
int RegisterVideoFrameObserver(media::IVideoFrameObserver* observer);
// The external video source (null leaves external-source mode): 0, or -7.
int RegisterVideoSource(VideoSource* source);
int RegisterVideoSourceEx(VideoSource* source);
// The correction mask, or -7.
int ValidateVideoParameters(int& width, int& height, int& frameRate, int& bitrate, bool isCommunication,
                            config::IParameterCollection* parameters);
// 0, or -7 without the entry.
int pendingUserView(void* reserved, void* view, unsigned int uid);
int bindUserView(unsigned int uid, void* view, int mode, void* context);
int clearRemoteUserViews();
int clearUserViews(void* view);
// Null without the entry.
config::IParameterCollection* createMediaEngineParameters(base::ConfigEngine& registry);

}  // namespace rtc
}  // namespace tavro
