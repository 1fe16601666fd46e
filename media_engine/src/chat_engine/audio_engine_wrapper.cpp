#include "chat_engine/audio_engine_wrapper.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ICMFile.h"
#include "chat_engine/audio_delay_profile.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/hooks/media_hooks.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "chat_engine/pipeline_manager.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

namespace {

constexpr int kSentPacketsWord = 30;
constexpr int kReceivedPacketsWord = 31;
constexpr int kDeviceLayerWord = 35;
constexpr int kProfileWord = 36;

void Info(const char* text) {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "%s", text);
}

// A volume or gain on 0..100 as 0..1.
float ScaleVolume(double v) {
  if (v < 0) return 0.0f;
  if (v > 100) return 1.0f;
  return static_cast<float>(v) / 100.0f;
}

template <typename T>
void ReleaseFace(T*& face) {
  if (face) face->Release();
  face = nullptr;
}

}  // namespace

AudioEngineWrapper::AudioEngineWrapper(MediaEngineContext* context, IChatEngineObserver* observer,
                                       int isCallingWaitMs)
    : context_(context),
      collection_(context ? dynamic_cast<MediaEngineParameterCollection*>(context->parameters)
                          : nullptr) {
  setChatEngineObserver(observer);
  for (int32_t& item : last_feedback_.item) item = -1;
  if (!readInt("che.audio.codec.bitrate", &send_bitrate_bps_)) send_bitrate_bps_ = 0;
  adapt_time_ms_ = nowMs();
  setExternalCapturePushBuffer(nullptr);
  setExternalRenderPullSource(nullptr);
  if (collection_) devices_.reset(new AudioDeviceControls(*collection_, *this));
  tasks_.reset(new AudioTaskQueue(this, isCallingWaitMs));
}

AudioEngineWrapper::~AudioEngineWrapper() {
  // The queue drains, then its worker stops; no task runs after this.
  tasks_.reset();
  Terminate();
  bindings_.unbind();
  if (push_ && currentExternalCapturePushBuffer() == push_.get()) setExternalCapturePushBuffer(nullptr);
  // The pull source is this engine's hardware interface, gone with it.
  if (pull_installed_) setExternalRenderPullSource(nullptr);
}

bool AudioEngineWrapper::isSet(const char* key) const {
  bool value = false;
  return context_ && readers_.readBool(context_->parameters, key, &value) && value;
}

bool AudioEngineWrapper::readInt(const char* key, int* value) const {
  return context_ && readers_.readInt(context_->parameters, key, value);
}

bool AudioEngineWrapper::writeBool(const char* key, bool value) {
  return context_ && writeBoolParameter(context_->parameters, key, value);
}

int AudioEngineWrapper::magicId() const {
  int id = 0;
  return readInt("che.audio.magicId", &id) ? id : 0;
}

void AudioEngineWrapper::setFlag(int bit, bool on) {
  int& word = getChatEngineEventData()->words[kFlagsWord];
  word = on ? (word | bit) : (word & ~bit);
}

void AudioEngineWrapper::releaseInterfaces() {
  if (devices_) devices_->setInterfaces(nullptr, nullptr, nullptr);
  ReleaseFace(video_sync_);
  ReleaseFace(network_);
  ReleaseFace(hardware_);
  ReleaseFace(volume_);
  ReleaseFace(apm_);
  ReleaseFace(codec_);
  ReleaseFace(base_);
}

// ---- lifetime -------------------------------------------------------------

int AudioEngineWrapper::Init() {
  if (engine_) return 0;
  if (isSet("che.audio.new_avsync_method")) {
    PipelineManager::SetAvSyncBaseTime(0);
    Info("AVSYNC: InitBeginMillisecondTimestamp");
  }
  engine_ = TavroRTC::AudioEngine::Create(context_);
  if (!engine_) return -1;
  base_ = TavroRTC::ChEBase::GetInterface(engine_);
  if (base_) codec_ = TavroRTC::ChECodec::GetInterface(engine_);
  if (codec_) apm_ = TavroRTC::ChEAudioProcessing::GetInterface(engine_);
  if (apm_) volume_ = TavroRTC::ChEVolumeControl::GetInterface(engine_);
  if (volume_) hardware_ = TavroRTC::ChEHardware::GetInterface(engine_);
  if (hardware_) network_ = TavroRTC::ChENetwork::GetInterface(engine_);
  if (network_) video_sync_ = TavroRTC::VoEVideoSync::GetInterface(engine_);
  if (!video_sync_) {
    releaseInterfaces();
    TavroRTC::AudioEngine::Delete(engine_);
    engine_ = nullptr;
    return -1;
  }
  const int mode = collection_ ? collection_->engineMode : 1;
  const bool liveBroadcast = collection_ && collection_->liveNotCommunication;
  applied_engine_mode_ = mode == 1   ? (liveBroadcast                       ? 2
                                        : isSet("che.audio.audienceMode") ? 3
                                                                          : 1)
                         : mode == 2 ? 4
                         : mode == 0 ? 0
                                     : mode;
  base_->registerJitterStatisticsCallBack(static_cast<TavroRTC::JitterStatisticsCallBack*>(this));
  base_->RegisterAudioEngineObserver(static_cast<TavroRTC::AudioEngineObserver*>(this));
  if (base_->Init(isSet("che.audio.use.dualmic")) != 0) return -1;
  if (devices_) devices_->setInterfaces(base_, apm_, hardware_);
  codec_switch_ms_ = -1;
  if (collection_) bindings_.bindAudioParameters(*collection_, *this);
  Info("Audio Engine Init success");
  return 0;
}

int AudioEngineWrapper::Terminate() {
  if (context_) writeIntParameter(context_->parameters, "che.audio.adm.active", -1);
  if (!engine_) return 0;
  apm_->StopDebugRecording();
  base_->StopAudioFileRecording();
  base_->StopNearendRecording();
  base_->StopFarendRecording();
  base_->Terminate();
  releaseInterfaces();
  TavroRTC::AudioEngine::Delete(engine_);
  engine_ = nullptr;
  return 0;
}

int AudioEngineWrapper::registerAudioTransport(IAudioTransport* transport) {
  audio_transport_ = transport;
  return 0;
}
int AudioEngineWrapper::deregisterAudioTransport() {
  audio_transport_ = nullptr;
  return 0;
}
int AudioEngineWrapper::registerJitterStatistics(IJitterStatistics* statistics) {
  setJitterListener(statistics);
  return 0;
}
int AudioEngineWrapper::deregisterJitterStatistics() {
  setJitterListener(nullptr);
  return 0;
}
int AudioEngineWrapper::registerEngineObserver(IChatEngineObserver* observer) {
  setChatEngineObserver(observer);
  return 0;
}
int AudioEngineWrapper::deregisterEngineObserver() {
  setChatEngineObserver(nullptr);
  return 0;
}

int AudioEngineWrapper::removeRemoteUsers() { return base_ ? base_->RemoveAllRemoteUsers() : -1; }

// ---- tasks ----------------------------------------------------------------

int AudioEngineWrapper::runTask(TASK_TYPE type, int argument) {
  switch (type) {
    case AudioTaskQueue::START_CALL:
      return startCallNow();
    case AudioTaskQueue::APPLY_ENGINE_MODE:
      return applyEngineModeNow(argument);
    case AudioTaskQueue::APPLY_ROUTING:
      return applyRoutingNow(argument);
    case AudioTaskQueue::RESTART_ENGINE:
      return restartNow();
  }
  return -1;
}

int AudioEngineWrapper::startCall() { return tasks_->post(AudioTaskQueue::START_CALL); }

int AudioEngineWrapper::isCalling() {
  tasks_->waitForTasks();  // gives up with its own warning after the bound
  return in_call_ ? 1 : 0;
}

int AudioEngineWrapper::restartAudio(bool restart) {
  if (!restart) return -22;
  return tasks_->post(AudioTaskQueue::RESTART_ENGINE);
}

int AudioEngineWrapper::applyEngineMode(int mode) {
  return tasks_->post(AudioTaskQueue::APPLY_ENGINE_MODE, mode);
}

int AudioEngineWrapper::setRouting(int routing) {
  return tasks_->post(AudioTaskQueue::APPLY_ROUTING, routing);
}

// ---- the call -------------------------------------------------------------

int AudioEngineWrapper::startCallNow() {
  if (!engine_ || in_call_) return -1;
  call_requested_ = true;
  if (isSet("che.disable.audio")) {
    setFlag(kManuallyDisabled, true);
    Info("Audio is manually disabled");
    return 0;
  }
  call_started_ = true;
  setFlag(kManuallyDisabled, false);

  setCodecByIndex(codec_index_);
  TavroRTC::CodecInst codec{};
  int frequency = 16000;
  if (codec_->GetCodec(codec_index_, codec) == 0) frequency = codec.plfreq;
  codec_->SetREDStatus(red_enabled_);
  if (network_) network_->RegisterChETransport(this);
  base_->StartReceive();
  apm_->PresetAPMWorkingSampleRate(frequency);
  base_->StartPlayout();

  capture_allowed_ = !collection_ || collection_->applicationMode != 6;
  if ((capture_allowed_ || isSet("che.audio.external_device")) &&
      isSet("che.audio.enable.recording.device")) {
    base_->StartSend();
    raiseEngineEvent(14);
  }
  in_call_ = true;
  int route = 0;
  if (base_->QueryLoudspeakerStatus(route) < 0) route = 1;
  setRouting(route);
  if (isSet("che.audio.enable.md")) apm_->EnableNearEndMusicDetection(true);
  int frames = 0;
  if (readInt("che.audio.frame.number", &frames) && frames > 1) {
    int interleave = 0;
    const bool known = readInt("che.audio.interleave.number", &interleave);
    if (!(known && interleave < 0)) setMultiFrameInterleave(frames, known ? interleave : 0);
  }
  int layer = 0;
  if (hardware_->GetAudioDeviceLayer(layer) == 0)
    getChatEngineEventData()->words[kDeviceLayerWord] = layer;
  if (collection_)
    getChatEngineEventData()->words[kProfileWord] =
        collection_->audioProfileConfig * 16 + collection_->audioProfileScenario;
  codec_->StartAudioFileRecord();
  restarting_ = false;
  return 0;
}

int AudioEngineWrapper::stopCall() {
  if (!engine_ || !isCalling()) return -1;
  call_started_ = false;
  base_->ForEachRemoteUser();
  if (!restarting_) {
    codec_->StopAudioFileRecord();
    base_->StopAudioMixing();
    base_->ClearSoundEffects();
    base_->StopRecapPlaying();
    apm_->StopDebugRecording();
  }
  if (isSet("che.audio.enable.recording.device")) {
    base_->StopSend();
    if (capture_allowed_) raiseEngineEvent(15);
  }
  base_->StopReceive();
  base_->StopPlayout();
  setEchoControlMode(5);
  int ns = 0;
  if (!readInt("che.audio.ns.aggressiveness", &ns)) ns = 0;
  apm_->SetNsStatus(false, ns);
  if (network_) network_->DeRegisterChETransport();
  in_call_ = false;
  return 0;
}

int AudioEngineWrapper::restartNow() {
  if (!in_call_) return 0;
  restarting_ = true;
  base_->ForEachRemoteUser();
  stopCall();
  base_->Terminate();
  base_->Init(isSet("che.audio.use.dualmic"));
  setCodecByIndex(0);
  return startCallNow();
}

int AudioEngineWrapper::disableAudio(bool disable) {
  if (disable == disabled_) return 0;
  disabled_ = disable;
  if (devices_) devices_->setDisabled(disable);
  if (!base_) return 0;
  if (disable && call_requested_ && call_started_) {
    const int result = stopCall();
    base_->FlushFrameQueues();
    base_->ResetSendEncoder();
    if (magicId() == 810) base_->Terminate();
    return result;
  }
  if (!disable && call_requested_ && !call_started_) {
    base_->ForEachRemoteUser();
    writeBool("che.audio.enable.recording.device", true);
    if (magicId() == 810) base_->Init(isSet("che.audio.use.dualmic"));
    return startCall();
  }
  return 0;
}

int AudioEngineWrapper::pauseAudio(bool pause) {
  if (!base_) return 0;
  if (pause) {
    if (!in_call_ || paused_) return 0;
    paused_ = true;
    const int result = stopCall();
    return magicId() == 810 ? base_->Terminate() : result;
  }
  if (in_call_ || !paused_) return 0;
  base_->ForEachRemoteUser();
  paused_ = false;
  if (magicId() == 810) base_->Init(isSet("che.audio.use.dualmic"));
  return startCall();
}

// ---- packets --------------------------------------------------------------

int AudioEngineWrapper::receiveAudioPacket(unsigned int uid, const unsigned char* data,
                                           unsigned short length, int payloadType,
                                           unsigned int timestamp, unsigned short sequence) {
  if (dtx_mode_ != 0 && !isSet("che.audio.live_for_comm") &&
      (!collection_ || collection_->engineMode == 1))
    setDtxMode(0);
  if (isSet("che.audio.use_raw_stream")) {
    if (TavroRTC::ICMFileObserver* files = currentICMFileObserver())
      return files->InsertRawAudioPacket(uid, data, length, payloadType, timestamp, sequence);
  }
  getChatEngineEventData()->words[kReceivedPacketsWord] = received_packets_;
  ++received_packets_;
  return network_ ? network_->ReceivedRawPacket(uid, data, length, payloadType, timestamp,
                                                sequence)
                  : -1;
}

int AudioEngineWrapper::receiveAudioPacket(unsigned int uid, const unsigned char* data,
                                           int length, int payloadType, unsigned int timestamp,
                                           int sequence) {
  return receiveAudioPacket(uid, data, static_cast<unsigned short>(length), payloadType, timestamp,
                            static_cast<unsigned short>(sequence));
}

int AudioEngineWrapper::SendPacket(const unsigned char* data, int length, unsigned char codec,
                                   uint16_t frameType, unsigned int timestamp) {
  IAudioTransport* transport = audio_transport_;
  if (!transport) return -1;
  bandwidthSwitch();
  getChatEngineEventData()->words[kSentPacketsWord] = sent_packets_;
  ++sent_packets_;
  if (isSet("che.audio.mute_me") || isSet("che.disable.audio")) return 0;
  int flag = 1;
  if (dtx_mode_ == 2) {
    if (frameType == 0) return transport->sendAudioFrame(nullptr, 0, codec, 0, timestamp);
    flag = frameType == 2 ? 0 : frameType;
  }
  return transport->sendAudioFrame(data, length, codec, flag, timestamp);
}

// ---- statistics in the interface's own records ------------------------------

int AudioEngineWrapper::OnJitterStatistics(int uid,
                                           const IJitterStatistics::JitterStatistics& stats) {
  TavroRTC::JitterStatisticsReport r{};
  r.networkDelay = stats.networkDelay;
  r.lossRate = stats.lossRate;
  r.jitterBufferDelay = stats.jitterBufferDelay;
  r.reportValue = stats.reportValue;
  r.reportBase = stats.reportBase;
  r.reportCurrent = stats.reportCurrent;
  r.jitterCounter1 = stats.jitterCounter1;
  r.reportAge = stats.reportAge;
  r.jitterCounter2 = stats.jitterCounter2;
  r.jitterCounter3 = stats.jitterCounter3;
  r.jitterCounter4 = stats.jitterCounter4;
  r.jitterCounter5 = stats.jitterCounter5;
  r.jitterCounter6 = stats.jitterCounter6;
  r.reportDataA = stats.reportDataA;
  r.reportDataB = stats.reportDataB;
  r.numChannels = stats.numChannels;
  r.receivedSampleRate = stats.receivedSampleRate;
  r.receivedBitrate = stats.receivedBitrate;
  r.frozenTime = stats.frozenTime;
  return AudioEngineCallbacks::OnJitterStatistics(uid, r);
}

int AudioEngineWrapper::OnSpeakersReport(const IJitterStatistics::SpeakerInfo* speakers,
                                         int count, int totalVolume) {
  TavroRTC::SpeakerVolume copy[kMaxSpeakers] = {};
  const int n = !speakers || count < 0 ? 0 : count > kMaxSpeakers ? kMaxSpeakers : count;
  for (int i = 0; i < n; ++i) copy[i] = {speakers[i].uid, speakers[i].volume};
  return AudioEngineCallbacks::OnSpeakersReport(copy, n, totalVolume);
}

int AudioEngineWrapper::OnLocalStats(const IJitterStatistics::LocalStats& stats) {
  TavroRTC::LocalAudioSendStats copy{stats.numChannels, stats.sentSampleRate, stats.sentBitrate};
  return AudioEngineCallbacks::OnLocalStats(copy);
}

// ---- codec and call settings (the least the call start needs) --------------

void AudioEngineWrapper::setAudioFallback(bool enable) {
  if (base_) base_->SetAudioFallback(enable);
}

void AudioEngineWrapper::setUplinkPercent(int percent) {
  if (base_) base_->SetUplinkPercent(percent);
}
// ---- device operations ------------------------------------------------------

int AudioEngineWrapper::configureAudioEngineRoute(int route) {
  return devices_ ? devices_->configureAudioEngineRoute(route) : 0;
}

int AudioEngineWrapper::setPlaybackDevice(const char* deviceId) {
  return devices_ ? devices_->setPlayoutDevice(deviceId, false) : -1;
}

int AudioEngineWrapper::setRecordingDevice(const char* deviceId) {
  return devices_ ? devices_->setRecordingDevice(deviceId, false) : -1;
}

int AudioEngineWrapper::setExternalDevice(bool enable) {
  return devices_ ? devices_->setExternalDevice(enable) : 0;
}

int AudioEngineWrapper::setRecordingDeviceEnabled(bool on) {
  return devices_ ? devices_->setRecordingDeviceEnabled(on) : -1;
}

int AudioEngineWrapper::applyDeviceDelayProfile(int modelId, int) {
  if (collection_) aec_delay_offset_ = chooseDeviceDelayOffset(*collection_, modelId);
  return 0;
}

// ---- parameter handlers -----------------------------------------------------

int AudioEngineWrapper::startRecapPlaying() { return base_ ? base_->StartRecapPlaying() : 0; }
int AudioEngineWrapper::stopRecording() { return base_ ? base_->StopAudioFileRecording() : -1; }
int AudioEngineWrapper::stopNearendRecording() {
  return base_ ? base_->StopNearendRecording() : -1;
}
int AudioEngineWrapper::stopFarendRecording() { return base_ ? base_->StopFarendRecording() : -1; }
int AudioEngineWrapper::stopDebugRecording() {
  if (apm_) apm_->StopDebugRecording();
  if (base_) base_->StopDebugWriter();
  return 0;
}
int AudioEngineWrapper::startDebugRecording(const char* path) {
  if (apm_) apm_->StartDebugRecording(path ? path : "");
  return 0;
}
int AudioEngineWrapper::startRecording(const char* path, int quality) {
  return base_ ? base_->StartAudioFileRecording(path, quality) : -1;
}
int AudioEngineWrapper::startNearendRecording(const char* path) {
  return base_ ? base_->StartNearendRecording(path) : -1;
}
int AudioEngineWrapper::startFarendRecording(const char* path) {
  return base_ ? base_->StartFarendRecording(path) : -1;
}

// ---- device tests ------------------------------------------------------------

int AudioEngineWrapper::startRecordIntro(const char* path, int sampleRate, int durationMs) {
  if (!engine_) return -1;
  const int r = base_->InitTest(false);
  if (r != 0) {
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceChatEngine, -1,
               "AudioEngine startRecordIntro  failed, ret = %d", r);
    return r;
  }
  base_->StartTestRecording(path, sampleRate, durationMs);
  base_->StartTestSend(2147483647);
  return 0;
}

int AudioEngineWrapper::stopRecordIntro() {
  if (!engine_) return -1;
  base_->StopTestRecording();
  base_->StopTestSend();
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::startPlayoutIntro(const char* path, int bitrate) {
  if (!deviceTestAllowed() || base_->InitTest(true) != 0) return -1;
  return base_->StartTestPlayout(path, bitrate);
}

int AudioEngineWrapper::stopPlayoutIntro() {
  if (!deviceTestAllowed()) return -1;
  base_->StopTestPlayout(true);
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::startRecordingDeviceTest(int indicationMs) {
  if (!deviceTestAllowed() || indicationMs < 0 || base_->InitTest(false) != 0) return -1;
  base_->StartTestSend(indicationMs);
  return 0;
}

int AudioEngineWrapper::stopRecordingDeviceTest() {
  if (!deviceTestAllowed()) return -1;
  base_->StopTestSend();
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::startPlaybackDeviceTest(const char* path) {
  if (!deviceTestAllowed() || base_->InitTest(true) != 0) return -1;
  return base_->StartTestPlayout(path, -1);
}

int AudioEngineWrapper::stopPlaybackDeviceTest() {
  if (!deviceTestAllowed()) return -1;
  base_->StopTestPlayout(false);
  base_->TerminateTest();
  return 0;
}

int AudioEngineWrapper::startAudioDeviceLoopbackTest(int indicationMs) {
  if (!engine_ || indicationMs < 0) return -1;
  if (collection_) collection_->loopbackTest = true;
  if (in_call_) return 0;
  setVolumeIndication(indicationMs, 3);
  return startCall();
}

int AudioEngineWrapper::stopAudioDeviceLoopbackTest() {
  if (!engine_) return -1;
  if (collection_) collection_->loopbackTest = false;
  return in_call_ ? stopCall() : 0;
}

int AudioEngineWrapper::setRecapInterval(int interval) {
  if (interval < 0) return -1;
  return base_ ? base_->SetRecapFunctionEnable(interval != 0) : 0;
}

// ---- the mixed file -------------------------------------------------------------

int AudioEngineWrapper::startFileAsPlayout(const char* path, int cycle, bool publish,
                                           bool replace) {
  if (!path || !*path) return -22;
  if (!engine_) return -1;
  if (cycle == 0) return 0;
  return base_->StartRenderFarendAudioFile(path, cycle, publish, replace);
}

int AudioEngineWrapper::stopFileAsPlayout() {
  if (!engine_) return -1;
  base_->StopRenderFarendAudioFile();
  base_->ClearFarendAudioFileQueue();
  return 0;
}

int AudioEngineWrapper::pauseFileAsPlayout(bool pause) {
  if (!engine_) return -1;
  base_->PauseRenderFarendAudioFile(pause);
  return 0;
}

int AudioEngineWrapper::setFileAsPlayoutReplace(bool replace) {
  if (!engine_) return -1;
  base_->SetRenderFarendAudioFileReplace(replace);
  return 0;
}

// The engine takes both volumes in percent and limits them to 0..100.
int AudioEngineWrapper::setFileAsPlayoutVolume(int volume) {
  if (!engine_) return -1;
  base_->SetRenderFarendAudioFileVolume(volume);
  return 0;
}

int AudioEngineWrapper::setFileAsPlayoutPublishVolume(int volume) {
  if (!engine_) return -1;
  base_->SetRenderFarendAudioFilePublishVolume(volume);
  return 0;
}

int AudioEngineWrapper::setMixingFilePosition(int ms) {
  return engine_ ? base_->SetRenderFarendAudioFilePosition(ms) : -1;
}

int AudioEngineWrapper::getMixingFileLengthMs() {
  return engine_ ? base_->GetRenderFarendAudioFileDuration() : -1;
}
int AudioEngineWrapper::getMixingFilePlayedMs() {
  return engine_ ? base_->GetRenderFarendAudioFilePlayedMs() : -1;
}
int AudioEngineWrapper::getMixingFilePosition() {
  return engine_ ? base_->GetRenderFarendAudioFilePosition() : -1;
}
int AudioEngineWrapper::getFileAsPlayoutVolume() {
  return engine_ ? base_->GetRenderFarendAudioFileVolume() : -1;
}
int AudioEngineWrapper::getFileAsPlayoutPublishVolume() {
  return engine_ ? base_->GetRenderFarendAudioFilePublishVolume() : -1;
}

int AudioEngineWrapper::startFileAsRecord(const char* path, int loop) {
  if (!path || !*path) return -22;
  if (!engine_) return -1;
  if (loop == 0) return 0;
  return base_->StartFileAsRecordedInput(path, loop);
}

// ---- effects and voice morphing ---------------------------------------------

int AudioEngineWrapper::playEffect(int soundId, const char* path, int loopCount, bool send2far,
                                   double pitch, double pan, double gain) {
  if (!path || !*path) return -22;
  if (!engine_) return -1;
  // A loop count of n plays n + 1 times; negative counts loop for ever.
  const int loops = loopCount >= 0 ? loopCount + 1 : loopCount;
  return base_->PlayEffect(soundId, path, loops, send2far, static_cast<float>(pitch),
                           static_cast<float>(pan), static_cast<float>(gain) / 100.0f);
}

int AudioEngineWrapper::preloadEffect(int soundId, const char* path) {
  return engine_ ? base_->PreloadEffect(soundId, path) : -1;
}

int AudioEngineWrapper::stopEffect(int soundId) {
  if (!engine_) return -1;
  base_->StopEffect(soundId);
  return 0;
}
int AudioEngineWrapper::pauseEffect(int soundId) {
  if (!engine_) return -1;
  base_->PauseEffect(soundId);
  return 0;
}
int AudioEngineWrapper::resumeEffect(int soundId) {
  if (!engine_) return -1;
  base_->ResumeEffect(soundId);
  return 0;
}
int AudioEngineWrapper::stopAllEffects() {
  if (!engine_) return -1;
  base_->StopAllEffects();
  return 0;
}
int AudioEngineWrapper::pauseAllEffects() {
  if (!engine_) return -1;
  base_->PauseAllEffects();
  return 0;
}
int AudioEngineWrapper::resumeAllEffects() {
  if (!engine_) return -1;
  base_->ResumeAllEffects();
  return 0;
}

int AudioEngineWrapper::setEffectsVolume(double volume) {
  if (!engine_) return -1;
  base_->SetEffectsVolume(ScaleVolume(volume));
  return 0;
}

float AudioEngineWrapper::getEffectsVolume() { return engine_ ? base_->GetEffectsVolume() : -1.0f; }

int AudioEngineWrapper::adjustEffectVolume(int soundId, double gain) {
  if (!engine_) return -1;
  base_->SetVolumeOfEffect(soundId, ScaleVolume(gain));
  return 0;
}

int AudioEngineWrapper::placeSoundPosition(unsigned int uid, double pan, double gain) {
  writeBool("che.audio.enable_sound_position", true);
  if (!engine_) return -1;
  const float p = pan < -1.0 ? -1.0f : pan > 1.0 ? 1.0f : static_cast<float>(pan);
  base_->SetSoundPosition(uid, p, ScaleVolume(gain));
  return 0;
}

int AudioEngineWrapper::setMorphPitchShift(int value) {
  if (isSet("che.audio.morph.earsback") || !apm_) return -1;
  return apm_->setNearEndAudioEffectPitchShift(value);
}
int AudioEngineWrapper::setMorphReverb(int key, int value) {
  if (isSet("che.audio.morph.earsback") || !apm_) return -1;
  return apm_->setNearEndAudioEffectReverb(key, value);
}
int AudioEngineWrapper::setMorphEqualization(int index, int gain) {
  if (isSet("che.audio.morph.earsback") || !apm_) return -1;
  return apm_->setNearEndAudioEffectEQ(index, gain);
}
int AudioEngineWrapper::setMorphVoiceChanger(int preset) {
  return apm_ ? apm_->setNearEndAudioVoiceChanger(preset) : -1;
}
int AudioEngineWrapper::setMorphReverbPreset(int preset) {
  return apm_ ? apm_->setNearEndAudioReverbPreset(preset) : -1;
}

int AudioEngineWrapper::keepLoopbackDeviceName(const char* name) {
  if (collection_) collection_->writeString("che.audio.loopback.deviceName", name ? name : "");
  return 0;
}
int AudioEngineWrapper::keepLoopbackCaptureDeviceName(const char* name) {
  if (collection_)
    collection_->writeString("che.audio.loopback.captureDeviceName", name ? name : "");
  return 0;
}

int AudioEngineWrapper::setMuteStatus(bool muted) {
  if (apm_) apm_->EnableExceptionDetection(muted ? 0 : (howling_allowed_ ? 1 : 0));
  if (base_) base_->SetMuteStatus(muted);
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "setMuteStatus, muted: %s",
             muted ? "On" : "Off");
  return 0;
}

int AudioEngineWrapper::setMuteOutput(bool muted) {
  if (base_) base_->SetMuteOutput(muted);
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "setMuteOutput, muted: %s",
             muted ? "true" : "false");
  return 0;
}

int AudioEngineWrapper::setRecordSignalVolume(int volume) {
  if (volume < 0 || !apm_) return -1;
  return apm_->SetRecordSignalMultiplier(static_cast<float>(volume));
}

int AudioEngineWrapper::getRecordSignalVolume() {
  float multiplier = 0;
  if (!apm_ || apm_->GetRecordSignalMultiplier(multiplier) != 0) return -1;
  return static_cast<int>(multiplier);
}

int AudioEngineWrapper::setPlayoutSignalVolume(int volume) {
  if (volume < 0 || !engine_) return -1;
  return base_->SetPlayoutSignalVolume(volume);
}

int AudioEngineWrapper::setPlayoutUidVolume(unsigned int uid, int volume) {
  if (volume < 0 || !engine_) return -1;
  return base_->SetUserPlayoutVolume(uid, volume);
}

int AudioEngineWrapper::setVolumeIndication(int intervalMs, int smooth) {
  if (!base_ || intervalMs < 0 || smooth < 0 || smooth > 10) return 0;
  return base_->SetVolumeReportEnable(intervalMs, smooth);
}

int AudioEngineWrapper::setBssStatus(bool on) {
  bss_on_ = on && stereo_;
  if (!isCalling()) return -1;
  if (apm_) apm_->SetBssStatus(bss_on_);
  return 0;
}

int AudioEngineWrapper::setVoiceOverMode(bool on) {
  if (!apm_) return 0;
  if (on) apm_->EnableVoiceDetection(true);
  apm_->SetNearendPitchSmootherStatus(on);
  return 0;
}

int AudioEngineWrapper::setBweStatus(bool on) { return base_ ? base_->SetBweEnable(on) : 0; }
int AudioEngineWrapper::setTransientStatus(bool on) {
  return apm_ ? apm_->SetNearendTransSuppStatus(on) : 0;
}
int AudioEngineWrapper::setListeningEnhancement(bool on) {
  return apm_ ? apm_->SetDownlinkCompressionStatus(on) : 0;
}

int AudioEngineWrapper::setSpeakerphone(bool on) {
  if (!isCalling()) return -1;
  return hardware_ ? hardware_->SetLoudspeakerStatus(on) : 0;
}

// The volume keys start at -1 (not set): negative values are not applied.
int AudioEngineWrapper::setMicrophoneVolume(int v) {
  return hardware_ && v >= 0 ? hardware_->SetMicrophoneVolume(v) : -1;
}
int AudioEngineWrapper::getMicrophoneVolume(int& v) {
  return hardware_ ? hardware_->GetMicrophoneVolume(v) : -1;
}
int AudioEngineWrapper::setSpeakerVolume(int v) {
  return hardware_ && v >= 0 ? hardware_->SetSpeakerVolume(v) : -1;
}
int AudioEngineWrapper::setMinMicrophoneVolume(int v) {
  return hardware_ && v >= 0 ? hardware_->SetMinMicrophoneVolume(v) : -1;
}
int AudioEngineWrapper::getSpeakerVolume(int& v) {
  return hardware_ ? hardware_->GetSpeakerVolume(v) : -1;
}
int AudioEngineWrapper::setMicrophoneMute(bool m) {
  return hardware_ ? hardware_->SetMicrophoneMute(m) : -1;
}
int AudioEngineWrapper::getMicrophoneMute(bool& m) {
  return hardware_ ? hardware_->GetMicrophoneMute(m) : -1;
}
int AudioEngineWrapper::setSpeakerMute(bool m) {
  return hardware_ ? hardware_->SetSpeakerMute(m) : -1;
}
int AudioEngineWrapper::getSpeakerMute(bool& m) {
  return hardware_ ? hardware_->GetSpeakerMute(m) : -1;
}

int AudioEngineWrapper::setExternalCapturePush(bool on) {
  if (!on) {
    if (push_ && currentExternalCapturePushBuffer() == push_.get()) setExternalCapturePushBuffer(nullptr);
    return 0;
  }
  if (!push_) {
    push_.reset(new TavroRTC::CAudioBufferEx());
    FormatPushBuffer();
  }
  setExternalCapturePushBuffer(push_.get());
  return 0;
}

void AudioEngineWrapper::FormatPushBuffer() {
  push_->resize(kPushBufferBytes);
  push_->setFormat(capture_channels_, capture_rate_);
}

int AudioEngineWrapper::setExternalRenderPull(bool on) {
  if (!on) {
    setExternalRenderPullSource(nullptr);
    pull_installed_ = false;
  }
  return 0;
}

int AudioEngineWrapper::setCaptureRawAudioInterval(int ms) {
  return base_ ? base_->SetCaptureRawAudioInterval(ms) : -1;
}
int AudioEngineWrapper::setRenderRawAudioInterval(int ms) {
  return base_ ? base_->SetRenderRawAudioInterval(ms) : -1;
}
int AudioEngineWrapper::setMixedRawAudioFormat(int sampleRate, int samplesPerCall) {
  return base_ ? base_->SetMixedRawAudioFormat(sampleRate, samplesPerCall) : -1;
}

IAudioEngineWrapper* createAudioEngineWrapper(MediaEngineContext* context,
                                              IChatEngineObserver* observer) {
  return new AudioEngineWrapper(context, observer);
}

}  // namespace media
}  // namespace tavro
