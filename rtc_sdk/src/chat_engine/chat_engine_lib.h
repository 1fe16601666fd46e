// The process-wide table of the media engine's entry points. The engine is
// linked into the program, so binding stores the linked functions; there is
// no library handle to open.
#pragma once

#include "IChatEngine.h"
#include "IMediaFrameObserver.h"
#include "media_engine_api.h"

namespace tavro {
namespace rtc {

struct ChatEngineLib {
  typedef media::IChatEngine* (*CreateChatEngine)(config::IParameterCollection*, void*, void*);
  typedef config::IParameterCollection* (*CreateParameterCollection)(base::ConfigEngine*);
  typedef media::ITraceService* (*CreateTraceService)();
  typedef const char* (*FindChatEngineProfile)(const char*);
  typedef const char* (*GetChatEngineVersionEx)(int*);
  typedef void (*UserManagerPendingView)(void*, void*, unsigned int);
  typedef void (*UserManagerBindUserView)(unsigned int, void*, int, void*);
  typedef void (*UserManagerClearRemoteUserViews)();
  typedef void (*UserManagerClearUserViews)(void*);
  typedef int (*RegisterVideoRenderFactory)(media::IExternalVideoRenderFactory*);
  typedef int (*RegisterAudioFrameObserver)(media::IAudioFrameObserver*);
  typedef int (*PushAudioFrameDeprecated)(media::MEDIA_SOURCE_TYPE, media::IAudioFrameObserver::AudioFrame*,
                                          bool);
  typedef int (*PushAudioFrame)(media::IAudioFrameObserver::AudioFrame*);
  typedef int (*PullAudioFrame)(media::IAudioFrameObserver::AudioFrame*);
  typedef int (*PushEncodedVideoImage)();
  typedef int (*RegisterVideoFrameObserver)(media::IVideoFrameObserver*);
  typedef const char* (*GetChatEngineSourceVersion)();
  typedef int (*ValidateVideoParameters)(int*, int*, int*, int*, bool, config::IParameterCollection*);
  typedef void (*RegisterVideoSource)(VideoSource*);

  bool loadOnce = true;
  void* handle = nullptr;  // stays empty: the engine is linked in
  CreateChatEngine createChatEngine = nullptr;
  CreateParameterCollection createParameterCollection = nullptr;
  CreateTraceService createTraceService = nullptr;
  FindChatEngineProfile findChatEngineProfile = nullptr;
  GetChatEngineVersionEx getChatEngineVersionEx = nullptr;
  UserManagerPendingView userManagerPendingView = nullptr;
  UserManagerBindUserView userManagerBindUserView = nullptr;
  UserManagerClearRemoteUserViews userManagerClearRemoteUserViews = nullptr;
  UserManagerClearUserViews userManagerClearUserViews = nullptr;
  RegisterVideoRenderFactory registerVideoRenderFactory = nullptr;
  RegisterAudioFrameObserver registerAudioFrameObserver = nullptr;
  PushAudioFrameDeprecated pushAudioFrameDeprecated = nullptr;
  PushAudioFrame pushAudioFrame = nullptr;
  PullAudioFrame pullAudioFrame = nullptr;
  PushEncodedVideoImage pushEncodedVideoImage = nullptr;
  RegisterVideoFrameObserver registerVideoFrameObserver = nullptr;
  GetChatEngineSourceVersion getChatEngineSourceVersion = nullptr;
  ValidateVideoParameters validateVideoParameters = nullptr;
  RegisterVideoSource registerVideoSource = nullptr;
  RegisterVideoSource registerVideoSourceEx = nullptr;

  // The process-wide trace service; null until a log service starts.
  static media::ITraceService* s_traceService;

  // The one table of the process.
  static ChatEngineLib& instance();
  // Binds the table the first time (later calls store nothing); whether the
  // table is bound, that is, whether createChatEngine is set.
  static bool bind();
  static bool isBound();

  // Tests: forget the binding (load-once set again) and bind later through
  // `filler` instead of the linked engine (null: the linked engine again).
  static void resetForTesting(void (*filler)(ChatEngineLib&));
};

}  // namespace rtc
}  // namespace tavro
