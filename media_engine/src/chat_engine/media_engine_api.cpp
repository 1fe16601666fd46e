// The media engine's C entry points (the hook slots live in media_hooks and
// validateVideoParameters in video_params).
#include "media_engine_api.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "chat_engine/audio_io_slots.h"
#include "chat_engine/chat_engine_impl.h"
#include "chat_engine/collection_apm_context.h"
#include "chat_engine/engine_version.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/participant/participant_manager.h"
#include "chat_engine/pipeline_manager.h"
#include "modules/audio_device/audio_buffer_ex.h"
#include "modules/audio_device/include/audio_device_mgr.h"
#include "system_wrappers/interface/trace.h"

#ifndef TAVRO_ENGINE_REVISION
#define TAVRO_ENGINE_REVISION "0000000"
#endif

namespace tavro {
namespace media {

const char kEngineVersion[] = "2.6.19.1" TAVRO_ENGINE_REVISION;
const char kEngineRevision[] = TAVRO_ENGINE_REVISION;

namespace {

using TavroRTC::Trace;
constexpr TavroRTC::TraceModule kEntryModule = static_cast<TavroRTC::TraceModule>(19);

std::atomic<TavroRTC::CAudioBufferEx*> g_push_buffer{nullptr};
std::atomic<TavroRTC::ChEHardware*> g_pull_source{nullptr};
// A push or pull in flight holds its lock shared: replacing the slot waits
// for it, so the engine may free what the slot held once it is cleared.
std::shared_mutex g_push_lock;
std::shared_mutex g_pull_lock;
std::atomic<ParameterCollectionCreator> g_collection_creator{nullptr};

std::mutex g_sps_lock;
unsigned char g_sps_pps[256];
int g_sps_pps_length = 0;

int NoOp(void*) { return 0; }

void Attach(VideoSource* source, bool extended) {
  PipelineManager& manager = PipelineManager::Instance();
  manager.attachSource(source, extended);
  if (source != nullptr) {
    source->deliver = &PipelineManager::Deliver;
    source->aux = &NoOp;
    source->context = &manager;
  }
}

}  // namespace

void setExternalCapturePushBuffer(TavroRTC::CAudioBufferEx* buffer) {
  std::unique_lock<std::shared_mutex> guard(g_push_lock);
  g_push_buffer = buffer;
}
TavroRTC::CAudioBufferEx* currentExternalCapturePushBuffer() { return g_push_buffer.load(); }
void setExternalRenderPullSource(TavroRTC::ChEHardware* source) {
  std::unique_lock<std::shared_mutex> guard(g_pull_lock);
  g_pull_source = source;
}
TavroRTC::ChEHardware* currentExternalRenderPullSource() { return g_pull_source.load(); }
void setParameterCollectionCreator(ParameterCollectionCreator creator) {
  g_collection_creator = creator;
}

int storedSps264(unsigned char* out, int capacity) {
  std::lock_guard<std::mutex> lock(g_sps_lock);
  const int n = g_sps_pps_length < capacity ? g_sps_pps_length : capacity;
  if (out && n > 0) memcpy(out, g_sps_pps, static_cast<size_t>(n));
  return g_sps_pps_length;
}

}  // namespace media
}  // namespace tavro

using namespace tavro::media;

extern "C" {

tavro::config::IParameterCollection* createParameterCollection(
    tavro::base::ConfigEngine* configEngine) {
  if (configEngine == nullptr) return nullptr;
  ParameterCollectionCreator creator = g_collection_creator.load();
  return creator ? creator(configEngine) : nullptr;
}

IChatEngine* createChatEngine(tavro::config::IParameterCollection* parameters, void*, void*) {
  if (parameters == nullptr) return nullptr;
  return new ChatEngineImpl(parameters);
}

const char* findChatEngineProfile(const char* deviceName) {
  if (deviceName != nullptr && deviceName[0] != '\0') {
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "found 'NULL' device: '%s'", deviceName);
  }
  return nullptr;
}

const char* getChatEngineVersionEx(int* build) {
  if (build != nullptr) *build = kEngineBuildNumber;
  return kEngineVersion;
}

const char* getChatEngineVersion() { return kEngineVersion; }

const char* getChatEngineSourceVersion() { return kEngineVersion + strlen("2.6.19.1"); }

void registerVideoSource(VideoSource* source) {
  Trace::Add(TavroRTC::kTraceError, kEntryModule, 0, "registerVideoSource begin ,src = %p ",
             static_cast<void*>(source));
  Attach(source, false);
  Trace::Add(TavroRTC::kTraceError, kEntryModule, 0, "registerVideoSource end ,src = %p ",
             static_cast<void*>(source));
}

void registerVideoSourceEx(VideoSource* source) { Attach(source, true); }

int pushEncodedVideoImage() { return 0; }

int Set264SPSPPS(const unsigned char* data, int length) {
  std::lock_guard<std::mutex> lock(g_sps_lock);
  int n = length < 0 ? 0 : (length > 256 ? 256 : length);
  if (data == nullptr) n = 0;
  if (n > 0) memcpy(g_sps_pps, data, static_cast<size_t>(n));
  g_sps_pps_length = n;
  return 0;
}

void userManagerPendingView(void*, void* window, unsigned int uid) {
  Trace::Add(TavroRTC::kTraceStateInfo, kEntryModule, 0, "[API] %s: user %u window %lld",
             "userManagerPendingView", uid, static_cast<long long>(reinterpret_cast<intptr_t>(window)));
  if (tavro::ParticipantManager* table = tavro::ParticipantManager::Instance()) {
    table->PendingView(uid, window);
  }
}

void userManagerBindUserView(unsigned int uid, void* window, int mode, void* context) {
  Trace::Add(TavroRTC::kTraceStateInfo, kEntryModule, 0, "[API] %s: user %u mode %d window %lld",
             "userManagerBindUserView", uid, mode,
             static_cast<long long>(reinterpret_cast<intptr_t>(window)));
  if (tavro::ParticipantManager* table = tavro::ParticipantManager::Instance()) {
    table->BindUserView(uid, window, mode, context);
  }
}

void userManagerClearRemoteUserViews() {
  Trace::Add(TavroRTC::kTraceStateInfo, kEntryModule, 0, "[API] %s",
             "userManagerClearRemoteUserViews");
  if (tavro::ParticipantManager* table = tavro::ParticipantManager::Instance()) {
    table->ClearRemoteUserViews();
  }
}

void userManagerClearUserViews(void*) {
  Trace::Add(TavroRTC::kTraceStateInfo, kEntryModule, 0, "[API] %s", "userManagerClearUserViews");
  if (tavro::ParticipantManager* table = tavro::ParticipantManager::Instance()) {
    table->ClearUserViews();
  }
}

// The ring refuses a frame it would read past; one of another rate would
// play at the wrong speed.
int pushAudioFrame(IAudioFrameObserver::AudioFrame* frame) {
  std::shared_lock<std::shared_mutex> inUse(g_push_lock);
  TavroRTC::CAudioBufferEx* buffer = g_push_buffer.load();
  if (frame == nullptr || buffer == nullptr || frame->buffer == nullptr) return -1;
  const int rate = buffer->sampleRate();
  if (rate > 0 && frame->samplesPerSec != rate) return -1;
  return buffer->pushAudioFrame(*frame, false);
}

// Mode 0's legacy buffer never gets a format (so every push would answer
// -10), yet its existence would silence the playback observer for good: it
// is not created.
int pushAudioFrameDeprecated(MEDIA_SOURCE_TYPE type, IAudioFrameObserver::AudioFrame* frame,
                             bool) {
  if (type == AUDIO_RECORDING_SOURCE) return pushAudioFrame(frame);
  if (type == AUDIO_PLAYOUT_SOURCE) return frame == nullptr ? 0 : -10;
  return -2;
}

int pullAudioFrame(IAudioFrameObserver::AudioFrame* frame) {
  std::shared_lock<std::shared_mutex> inUse(g_pull_lock);
  TavroRTC::ChEHardware* source = g_pull_source.load();
  if (source == nullptr || frame == nullptr || frame->buffer == nullptr) return -1;
  return source->pullAudioFrameExtDevice(frame->samples, frame->bytesPerSample, frame->channels,
                                         frame->samplesPerSec, frame->buffer, &frame->renderTimeMs,
                                         &frame->avsyncType);
}

}  // extern "C"

// The collection's reference to its chat engine is cleared as the entry
// point's contract says; the manager reads the collection through a context
// it owns.
TavroRTC::AudioDeviceMgr* createAudioDeviceMgr(tavro::config::IParameterCollection* parameters) {
  if (parameters == nullptr) return nullptr;
  setCollectionChatEngine(parameters, nullptr);
  return TavroRTC::CreateAudioDeviceMgrImpl(
      std::unique_ptr<TavroRTC::ApmEngineContext>(new tavro::media::CollectionApmContext(parameters)));
}
