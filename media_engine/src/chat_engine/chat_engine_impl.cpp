#include "chat_engine/chat_engine_impl.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "chat_engine/engine_version.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/pipeline_manager.h"
#include "modules/utility/interface/json_text.h"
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

namespace {

const EngineCapabilityItem kEngineModes[] = {
    {0, "COMMUNICATION"}, {1, "BROADCASTING"}, {2, "UNIFIED_COMMUNICATION"}, {3, "SKAR"}};
const EngineCapabilityItem kAudioCodecs[] = {
    {0, "L16"},    {1, "G722"},     {2, "OPUS"},  {3, "OPUS2ch"},  {4, "SILK"}, {5, "ZELA"},
    {6, "AACLC"},  {7, "AACLC2ch"}, {8, "HEAAC"}, {9, "HEAAC2ch"}, {10, "JC1"}};
const EngineCapabilityItem kVideoCodecs[] = {
    {0, "EVP"}, {1, "VP8"}, {2, "E264"}, {3, "H264"}, {4, "H265"}};
const EngineCapabilityItem kVideoFeatures[] = {
    {0, "INTRAREQUEST"}, {1, "FESK"}, {2, "HIGHPROFILE"}};
const EngineCapabilityItem kVideoFec[] = {{0, "NONE"}, {1, "ULP"}, {2, "RS"}};
const EngineCapabilityItem kInterop[] = {{0, "WEBINTEROP"}};

bool HasItem(const EngineCapabilities& map, uint8_t kind, uint8_t id) {
  auto it = map.find(kind);
  if (it == map.end()) return false;
  for (const EngineCapabilityItem& item : it->second) {
    if (item.id == id) return true;
  }
  return false;
}

// The index of a codec in the wrapper's list, read from its descriptions
// ("<name> Freq:..."); -1 when absent.
int FindCodecIndex(IAudioEngineWrapper* audio, const char* name) {
  const int count = audio->numOfCodecs();
  const size_t n = strlen(name);
  for (int i = 0; i < count; ++i) {
    char text[128] = {0};
    if (audio->getCodecDescription(i, text, sizeof text) != 0) continue;
    if (strncmp(text, name, n) == 0 && text[n] == ' ') return i;
  }
  return -1;
}

}  // namespace

int ChatEngineImpl::getEngineCapabilities(EngineCapabilities& capabilities) {
  capabilities.clear();
  std::vector<EngineCapabilityItem>& modes = capabilities[0];
  modes.assign(kEngineModes, kEngineModes + 3);
  std::vector<EngineCapabilityItem>& audio = capabilities[1];
  if (audio_) audio.assign(kAudioCodecs, kAudioCodecs + 10);
  std::vector<EngineCapabilityItem>& video = capabilities[2];
  std::vector<EngineCapabilityItem>& features = capabilities[3];
  std::vector<EngineCapabilityItem>& fec = capabilities[4];
  std::vector<EngineCapabilityItem>& interop = capabilities[5];
  if (video_) {
    video.assign(kVideoCodecs, kVideoCodecs + 4);
    if (parameterIsTrue(parameters_, "che.video.h265_dec_enable")) video.push_back(kVideoCodecs[4]);
    const bool intra = parameterIsTrue(parameters_, "che.video.cap_intra_request");
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "Engine Capability: Intra Request=%d", intra ? 1 : 0);
    writeBoolParameter(parameters_, "che.video.cap_intra_request_neg", intra);
    if (intra) features.push_back(kVideoFeatures[0]);
    features.push_back(kVideoFeatures[2]);
    fec.assign(kVideoFec, kVideoFec + 3);
    interop.assign(kInterop, kInterop + 1);
  }
  return 0;
}

int ChatEngineImpl::setEngineCapabilities(const EngineCapabilities& negotiated) {
  if (audio_) {
    const int profile = collectionProfileConfiguration(parameters_);
    if ((profile == 3 || profile == 5) && !HasItem(negotiated, 1, 3)) {
      const int index = FindCodecIndex(audio_, "AACLC_2ch");
      if (index >= 0) audio_->setCodecByIndex(index);
    }
  }
  if (video_) video_->updateCodecRequest(HasItem(negotiated, 2, 4) ? 2 : 1);
  if (HasItem(negotiated, 3, 0)) return 0;
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "Engine Capability: Intra Request turned off by negotiation");
  writeBoolParameter(parameters_, "che.video.cap_intra_request_neg", false);
  if (video_) video_->disableIntraRequest();
  return 0;
}

const char* ChatEngineImpl::toString() {
  std::unique_lock<std::mutex> lock;
  if (profiling_lock_) lock = std::unique_lock<std::mutex>(*profiling_lock_);
  cJSON* state = cJSON_CreateObject();
  if (video_) {
    const char* inner = video_->toString();
    TavroRTC::AddJsonTextMember(state, "videoEngine", inner ? inner : "");
  }
  text_ = TavroRTC::TakeJsonText(state);
  return text_.c_str();
}

}  // namespace media
}  // namespace tavro
