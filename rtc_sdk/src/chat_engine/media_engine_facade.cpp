#include "rtc_sdk/src/chat_engine/media_engine_facade.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/trace_service.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"

namespace tavro {
namespace rtc {
namespace {

ChatEngineLib& lib() { return ChatEngineLib::instance(); }

// The application's handler as the media engine's trace callback.
class MediaLogCallback final : public LogCallback, public media::ITraceCallback {
 public:
  explicit MediaLogCallback(IRtcEngineEventHandlerEx* handler) : LogCallback(handler) {}
  void Print(int level, const char* text, int length) override { LogCallback::Print(level, text, length); }
};

// The RTC log's way into the media engine's process-wide trace service.
// Log lines come from every thread while the log's open and close replace
// the service, so each call holds the service in use and a stop waits for
// the calls in flight before it releases the service.
class MediaEngineTrace : public ITraceForwarder {
 public:
  bool running() const override { return service_.load() != nullptr; }

  int startLogService(const char* path, int32_t size) override {
    return start([&](media::ITraceService& s, unsigned filter) { return s.startLogService(path, size, filter); });
  }

  int startLogService(media::ITraceCallback* callback) {
    return start([&](media::ITraceService& s, unsigned filter) { return s.startLogService(callback, filter); });
  }

  void stopLogService() override {
    std::lock_guard<std::mutex> guard(startLock_);
    media::ITraceService* service = service_.exchange(nullptr);
    ChatEngineLib::s_traceService = nullptr;
    if (!service) return;
    // A call on this very thread (a callback closing the log) cannot finish first.
    while (users_.load() > t_using) std::this_thread::yield();
    service->stopLogService();
    service->release();
  }

  int logToExternal(uint32_t level, int module, int instance, const char* text) override {
    InUse use(*this);
    if (!use.service) return 0;
    use.service->log(static_cast<int>(level), module, instance, text);
    return 1;
  }

  void flushLogFile() override {
    InUse use(*this);
    if (use.service) use.service->flushLogFile();
  }

  void setLogFile(const char* path, int32_t size) override {
    InUse use(*this);
    if (use.service) use.service->setLogFile(path, size);
  }

  void setLogFileSize(int32_t size) override {
    InUse use(*this);
    if (use.service) use.service->setLogFileSize(size);
  }

  void setLogFilter(uint32_t mask) override {
    InUse use(*this);
    if (use.service) use.service->setLogFilter(mask);
  }

  int getLogFileName(char* buffer) override {
    InUse use(*this);
    if (!use.service || !buffer) return -1;
    return use.service->getLogFileName(buffer);
  }

  LogCallback* createTraceCallback(IRtcEngineEventHandlerEx* handler) override {
    if (!handler) return nullptr;
    std::unique_ptr<MediaLogCallback> callback(new MediaLogCallback(handler));
    InUse use(*this);
    if (!use.service) return nullptr;
    {
      std::lock_guard<std::mutex> guard(callbacksLock_);
      callbacks_.insert(callback.get());
    }
    use.service->setTraceCallback(callback.get());
    return callback.release();
  }

  bool destroyTraceCallback(LogCallback* callback) override {
    MediaLogCallback* mine = nullptr;
    {
      std::lock_guard<std::mutex> guard(callbacksLock_);
      for (MediaLogCallback* c : callbacks_)
        if (static_cast<LogCallback*>(c) == callback) mine = c;
      if (!mine) return false;
      callbacks_.erase(mine);
    }
    {
      // The trace waits for a line being delivered before it lets go.
      InUse use(*this);
      if (use.service) use.service->setTraceCallback(nullptr);
    }
    delete mine;
    return true;
  }

 private:
  struct InUse {
    explicit InUse(MediaEngineTrace& owner) : owner(owner) {
      ++owner.users_;
      ++t_using;
      service = owner.service_.load();
    }
    ~InUse() {
      --t_using;
      --owner.users_;
    }
    MediaEngineTrace& owner;
    media::ITraceService* service = nullptr;
  };

  template <typename Start>
  int start(Start startService) {
    std::lock_guard<std::mutex> guard(startLock_);
    if (service_.load()) return 1;
    if (!ChatEngineLib::bind() || !lib().createTraceService) return 0;
    media::ITraceService* service = lib().createTraceService();
    if (!service) return 0;
    const int answer =
        startService(*service, commons::log_config::enabled_filters.load(std::memory_order_relaxed));
    ChatEngineLib::s_traceService = service;
    service_ = service;
    return answer;
  }

  std::mutex startLock_;
  std::atomic<media::ITraceService*> service_{nullptr};
  std::atomic<int> users_{0};
  static thread_local int t_using;
  std::mutex callbacksLock_;
  std::set<MediaLogCallback*> callbacks_;
};

thread_local int MediaEngineTrace::t_using = 0;

// Never destroyed: log lines may come while the process exits.
MediaEngineTrace& mediaEngineTrace() {
  static MediaEngineTrace* trace = new MediaEngineTrace();
  return *trace;
}

}  // namespace

void installMediaEngineTrace() { installTraceForwarder(&mediaEngineTrace()); }

int StartLogService(media::ITraceCallback* callback) { return mediaEngineTrace().startLogService(callback); }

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

int RegisterVideoSource(VideoSource* source) {
  ChatEngineLib::bind();  // an application may switch its source on before joining
  if (!lib().registerVideoSource) return -7;
  lib().registerVideoSource(source);
  return 0;
}

int RegisterVideoSourceEx(VideoSource* source) {
  ChatEngineLib::bind();  // an application may switch its source on before joining
  if (!lib().registerVideoSourceEx) return -7;
  lib().registerVideoSourceEx(source);
  return 0;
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
