#include "chat_engine/chat_engine_impl.h"

#include <atomic>
#include <cstring>
#include <string>

#include "chat_engine/engine_version.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/pipeline_manager.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {
namespace {

using TavroRTC::Trace;

ChatEngineEventData g_event_data;  // zero at start
std::atomic<const ChatEngineFactories*> g_factories{nullptr};

class ParameterResult : public IParameterResult {
 public:
  explicit ParameterResult(const char* text) : text_(text ? text : "") {}
  const char* c_str() const override { return text_.c_str(); }
  int length() const override { return static_cast<int>(text_.size()); }
  void release() override { delete this; }

 private:
  std::string text_;
};

}  // namespace

ChatEngineEventData* getChatEngineEventData() { return &g_event_data; }

void setChatEngineFactories(const ChatEngineFactories* factories) { g_factories = factories; }

const ChatEngineFactories* chatEngineFactories() { return g_factories.load(); }

ChatEngineImpl::ChatEngineImpl(config::IParameterCollection* parameters)
    : parameters_(parameters), context_{parameters, this} {
  setCollectionChatEngine(parameters_, this);
  const bool allow_profiling = parameterIsTrue(parameters_, "che.video.allowProfiling");
  // The lock exists before the profiler's thread can ask for the text.
  if (allow_profiling) profiling_lock_ = std::make_unique<std::mutex>();
  profiler_ = std::make_unique<TavroRTC::Profiler>(this, allow_profiling);
  const ChatEngineFactories* f = chatEngineFactories();
  if (f && f->createStreamingModule) streaming_.reset(f->createStreamingModule(this));
  if (streaming_) streaming_->SetLargeGroupCall(collectionLargeGroupCall(parameters_));
}

ChatEngineImpl::~ChatEngineImpl() {
  terminate();
  streaming_.reset();
  profiler_.reset();  // its thread reads toString until here
  setCollectionChatEngine(parameters_, nullptr);
}

void ChatEngineImpl::release() { delete this; }

IAudioEngineWrapper* ChatEngineImpl::createAudioWrapper() {
  const ChatEngineFactories* f = chatEngineFactories();
  if (!f || !f->createAudioEngineWrapper) return nullptr;
  return f->createAudioEngineWrapper(&context_, observer_);
}

void ChatEngineImpl::deleteAudioWrapper() {
  if (audio_) {
    audio_->Terminate();
    delete audio_;
    audio_ = nullptr;
  }
}

int ChatEngineImpl::init(IChatEngineObserver* observer) {
  observer_ = observer;
  if (!audio_) {
    audio_ = createAudioWrapper();
    if (!audio_) return -1;
  }
  writeIntParameter(parameters_, "che.audio.adm.active", -1);
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "engine git commit version:%s and branch:%s", kEngineRevision, "(no");
  return audio_->Init();
}

int ChatEngineImpl::initVideo() {
  if (init_video_done_) return -1;
  init_video_done_ = true;
  if (parameterIsTrue(parameters_, "che.audio.bssOn")) {
    deleteAudioWrapper();
    audio_ = createAudioWrapper();
    if (!audio_) return -1;
    audio_->Init();
  }
  {
    std::unique_lock<std::mutex> lock;
    if (profiling_lock_) lock = std::unique_lock<std::mutex>(*profiling_lock_);
    const ChatEngineFactories* f = chatEngineFactories();
    if (!video_ && f && f->createVideoEngine) {
      video_ = f->createVideoEngine(&parameters_, observer_,
                                    audio_ ? audio_->getVideoSync() : nullptr);
    }
  }
  if (!video_) return -2;
  if (audio_) audio_->setStereo(true);
  if (streaming_) streaming_->ApplyLargeGroupMode(video_);
  const int result = video_->Init();
  if (streaming_) streaming_->StartThread();
  return result;
}

int ChatEngineImpl::terminate() {
  if (streaming_) streaming_->Release();
  std::unique_lock<std::mutex> lock;
  if (profiling_lock_) lock = std::unique_lock<std::mutex>(*profiling_lock_);
  if (video_) {
    video_->terminate();
    delete video_;
    video_ = nullptr;
  }
  deleteAudioWrapper();
  return 0;
}

int ChatEngineImpl::startAudioCall(const void* callSettings) {
  if (!audio_) return -1;
  audio_->updateSettings(callSettings);
  return audio_->startCall();
}

int ChatEngineImpl::stopCall() {
  int result = -1;
  if (audio_) {
    result = audio_->stopCall();
    audio_->resetAudioSettings();
  }
  if (parameterIsTrue(parameters_, "che.audio.new_avsync_method")) {
    PipelineManager::SetAvSyncBaseTime(0);
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "AVSYNC: InitBeginMillisecondTimestamp in stopCall");
  }
  return result;
}

int ChatEngineImpl::isInCall() { return audio_ ? audio_->isCalling() : 0; }

int ChatEngineImpl::setParameters(const char*) { return -1; }

int ChatEngineImpl::getParameters(const char* query, char* result, int* length) {
  const ChatEngineFactories* f = chatEngineFactories();
  if (!f || !f->getParameters) return -1;
  return f->getParameters(this, query, result, length);
}

int ChatEngineImpl::getEngineEvents(ChatEngineEventData& events) {
  memcpy(&events, getChatEngineEventData(), sizeof(ChatEngineEventData));
  return 0;
}

int ChatEngineImpl::getParameter(const char* key, const char* args, IParameterResult** result) {
  const ChatEngineFactories* f = chatEngineFactories();
  if (!f || !f->getParameter || result == nullptr) return -1;
  const char* text = nullptr;
  const int r = f->getParameter(this, key, args, &text);
  if (r != 0) return r;  // the caller's holder stays as it was
  IParameterResult* fresh = new ParameterResult(text);
  if (*result && *result != fresh) (*result)->release();
  *result = fresh;
  return 0;
}

void ChatEngineImpl::notifyWebPeerJoined(int value) {
  if (video_) video_->notifyWebPeerJoined(value != 0);
  if (audio_) audio_->notifyWebPeerJoined(value != 0);
}

void ChatEngineImpl::notifyPeerCount(int count) {
  if (video_) video_->notifyPeerCount(count);
  if (audio_) audio_->notifyPeerCount(count);
}

// Capability negotiation belongs to the audio side's capability Part, not
// built here: nothing to offer, nothing accepted.
int ChatEngineImpl::getEngineCapabilities(char* buffer, int* length) {
  if (buffer && length && *length > 0) buffer[0] = '\0';
  if (length) *length = 0;
  return -1;
}

int ChatEngineImpl::setEngineCapabilities(const char*) { return -1; }

const char* ChatEngineImpl::toString() {
  std::unique_lock<std::mutex> lock;
  if (profiling_lock_) lock = std::unique_lock<std::mutex>(*profiling_lock_);
  text_ = "{";
  if (video_) {
    text_ += "\"videoEngine\":";
    const char* inner = video_->toString();
    text_ += inner ? inner : "";
  }
  text_ += "}";
  return text_.c_str();
}

}  // namespace media
}  // namespace tavro
