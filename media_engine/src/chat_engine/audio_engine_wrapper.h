// The media engine's audio front: creates the chat engine's audio engine and
// holds its seven sub-interfaces, starts and stops the audio call, moves
// encoded packets both ways, runs heavy reconfigurations on "AudioAsyncTask"
// and hands the engine's callbacks on to the registered observers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "IAudioEngineWrapper.h"
#include "IChatEngine.h"
#include "chat_engine/audio_device_controls.h"
#include "chat_engine/audio_engine/che_interfaces.h"
#include "chat_engine/audio_engine_callbacks.h"
#include "chat_engine/audio_parameter_bindings.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/audio_io_slots.h"
#include "chat_engine/audio_parameter_target.h"
#include "chat_engine/audio_task_queue.h"
#include "modules/audio_device/audio_buffer_ex.h"

namespace tavro {
namespace media {

struct MediaEngineContext;
class MediaEngineParameterCollection;

class AudioEngineWrapper : public IAudioEngineWrapper,
                           public TavroRTC::ChETransport,
                           public AudioEngineCallbacks,
                           private IAudioParameterTarget,
                           private AudioDeviceControls::Host,
                           private AudioTaskQueue::Runner {
 public:
  using TASK_TYPE = AudioTaskQueue::TASK_TYPE;
  // The engine event record's flag word and bits the wrapper writes.
  static constexpr int kFlagsWord = 34;
  static constexpr int kManuallyDisabled = 0x400;

  // isCallingWaitMs bounds the isCalling wait (tests shorten it).
  AudioEngineWrapper(MediaEngineContext* context, IChatEngineObserver* observer,
                     int isCallingWaitMs = AudioTaskQueue::kMaxWaitMs);
  ~AudioEngineWrapper() override;

  int Init() override;
  int Terminate() override;
  int registerAudioTransport(IAudioTransport* transport) override;
  int deregisterAudioTransport() override;
  int receiveAudioPacket(unsigned int uid, const unsigned char* data, unsigned short length,
                         int payloadType, unsigned int timestamp,
                         unsigned short sequence) override;
  int receiveAudioPacket(unsigned int uid, const unsigned char* data, int length, int payloadType,
                         unsigned int timestamp, int sequence) override;
  int registerJitterStatistics(IJitterStatistics* statistics) override;
  int deregisterJitterStatistics() override;
  int registerEngineObserver(IChatEngineObserver* observer) override;
  int deregisterEngineObserver() override;
  int startCall() override;
  int stopCall() override;
  int isCalling() override;
  int isCallInterrupted() override { return callInterrupted() ? 1 : 0; }
  int removeRemoteUsers() override;
  int restartAudio(bool restart) override;
  int disableAudio(bool disable) override;
  int pauseAudio(bool pause) override;
  int numOfCodecs() override;
  int getCodecDescription(int index, char* buffer, int size) override;
  int setCodecByIndex(int index) override;
  int setCodecByName(const char* name, bool force) override;
  int setMultiFrameInterleave(int frames, int interleave) override;
  int getMultiFrameInterleaveStatus(int& frames, int& interleave) override;
  int setRedStatus(bool enable) override;
  int setDtxMode(int mode) override;
  int getSendPayloadType() override;
  void setAudioFallback(bool enable) override;
  int setEchoControlMode(int mode) override {
    apm_config_mode_ = mode;
    return devices_ ? devices_->setEchoControlMode(mode) : 0;
  }
  int setRouting(int routing) override;
  int setAgcEnabled(bool enable) override;
  int setNsEnabled(bool enable) override;
  int setRecordingDeviceEnabled(bool on) override;
  int applyDeviceDelayProfile(int modelId, int routing) override;
  int setDejitterMaximumPlayoutDelay(int delayMs) override {
    return devices_ ? devices_->setDejitterMaximumPlayoutDelay(delayMs) : 0;
  }
  int setDejitterMinimumPlayoutDelay(int delayMs) override {
    return devices_ ? devices_->setDejitterMinimumPlayoutDelay(delayMs) : 0;
  }
  int setDejitterMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) override {
    return devices_ ? devices_->setDejitterMaxPlayoutDelayWithUid(uid, delayMs) : 0;
  }
  int setDejitterMinPlayoutDelayWithUid(unsigned int uid, int delayMs) override {
    return devices_ ? devices_->setDejitterMinPlayoutDelayWithUid(uid, delayMs) : 0;
  }
  int setExternalJitterInfo(unsigned int uid, int delayMs, int minimumDelayMs,
                            bool apply) override {
    return devices_ ? devices_->setExternalJitterInfo(uid, delayMs, minimumDelayMs, apply) : 0;
  }
  int getPlayoutTimestamp(unsigned int uid, unsigned int* timestamp) override {
    return devices_ ? devices_->getPlayoutTimestamp(uid, timestamp) : 1;
  }
  int getFixedValue() override { return 15; }
  int setMuteStatus(bool muted) override;
  int setSpeakerphone(bool on) override;
  int setGameSoundSuppression(bool* needed) override;
  int applyEngineMode(int mode) override;
  int updateSettings(const void* callSettings) override;
  void resetAudioSettings() override;
  void setStereo(bool stereo) override;
  TavroRTC::VoEVideoSync* getVideoSync() override { return video_sync_; }
  void notifyWebPeerJoined(bool joined) override;
  void notifyPeerCount(int count) override;
  int switchServerMode(bool mosaic) override;
  int setSendBitrate(int bps) override;
  int specifyCodec(const char* name) override;
  int overrideApm(int type, bool enable) override;
  int setExternalCapturePush(bool on) override;
  int setExternalRenderPull(bool on) override;
  int setLoopbackRecording(bool enable) override;
  int onSetCaptureRawAudioFormat(const char* json) override;
  int onSetRenderRawAudioFormat(const char* json) override;
  int setMuteOutput(bool muted) override;
  int setRecordSignalVolume(int volume) override;
  int setPlayoutSignalVolume(int volume) override;
  int setPlayoutUidVolume(unsigned int uid, int volume) override;
  int setVolumeIndication(int intervalMs, int smooth) override;
  int stopRecording() override;
  int adaptMultiFrame(const AudioUplinkFeedback& feedback, int frames, int interleave) override;
  int setPeerAudioMuteStatus(unsigned int uid, bool muted) override {
    return devices_ ? devices_->setPeerAudioMuteStatus(uid, muted) : 0;
  }
  int flushPeerDejitterBuffer(unsigned int uid) override {
    return devices_ ? devices_->flushPeerDejitterBuffer(uid) : 0;
  }
  int flushPeerDejitterBufferThen(unsigned int uid, std::function<void()> done) override {
    if (devices_) return devices_->flushPeerDejitterBufferThen(uid, std::move(done));
    if (done) done();
    return 0;
  }
  void setUplinkPercent(int percent) override;
  int applyVurQosStat(int value0, int level, int value2, int frames, int interleave) override;
  void setAudioVurQosStatForACM(bool enable) override;

  // ChETransport and the interface's own entry.
  int SendPacket(const unsigned char* data, int length, unsigned char codec, uint16_t frameType,
                 unsigned int timestamp) override;

  // The interface's statistics entries, in its own record types.
  using AudioEngineCallbacks::OnJitterStatistics;
  using AudioEngineCallbacks::OnLocalStats;
  using AudioEngineCallbacks::OnSpeakersReport;
  int OnJitterStatistics(int uid, const IJitterStatistics::JitterStatistics& stats) override;
  int OnJitterStatisticsByPkt(int uid, long* values, unsigned short* counts) override {
    return AudioEngineCallbacks::OnJitterStatisticsByPkt(uid, values, counts);
  }
  int OnRecapStatistics(unsigned char* data, int length) override {
    return AudioEngineCallbacks::OnRecapStatistics(data, length);
  }
  int OnSpeakersReport(const IJitterStatistics::SpeakerInfo* speakers, int count,
                       int totalVolume) override;
  int OnActiveSpeaker(unsigned int uid) override {
    return AudioEngineCallbacks::OnActiveSpeaker(uid);
  }
  int OnLocalStats(const IJitterStatistics::LocalStats& stats) override;

  // The interface's observer entries.
  using AudioEngineCallbacks::onEngineEvent;
  void onEngineEvent(int code) override { AudioEngineCallbacks::onEngineEvent(code, 0); }
  void onEngineError(int code) override { AudioEngineCallbacks::onEngineError(code); }
  void onEngineWarning(int code) override { AudioEngineCallbacks::onEngineWarning(code); }
  void onAudioDeviceStateChange(const char* deviceId, int state, int type) override {
    AudioEngineCallbacks::onAudioDeviceStateChange(deviceId, state, type);
  }
  void onAudioCurrentDeviceChange(const char* deviceId, const char* deviceName, int state,
                                  int type) override {
    AudioEngineCallbacks::onAudioCurrentDeviceChange(deviceId, deviceName, state, type);
  }
  void onEngineCallback6() override {}
  void onCallStateChanged(bool interrupted) override {
    AudioEngineCallbacks::onCallStateChanged(interrupted);
  }
  void onEngineStatus(int category, int code) override {
    AudioEngineCallbacks::onEngineStatus(category, code);
  }
  void onRouteChanged(int route) override { applyRouteChange(route); }
  void onAudioEffectFinished(int soundId) override {
    AudioEngineCallbacks::onAudioEffectFinished(soundId);
  }
  void onAudioPlayerDestroyed(unsigned int uid, bool destroyed) override {
    AudioEngineCallbacks::onAudioPlayerDestroyed(uid, destroyed);
  }
  void onAudioFrameFrozen(unsigned int uid, bool frozen) override {
    AudioEngineCallbacks::onAudioFrameFrozen(uid, frozen);
  }
  void onFirstRemoteAudioDecoded(unsigned int uid) override {
    AudioEngineCallbacks::onFirstRemoteAudioDecoded(uid);
  }
  void onLocalAudioStateChanged(int state, int reason) override {
    AudioEngineCallbacks::onLocalAudioStateChanged(state, reason);
  }

  // State the tests read.
  TavroRTC::AudioEngine* engine() const { return engine_; }
  bool inCall() const { return in_call_; }
  bool callRequested() const { return call_requested_; }
  bool callStarted() const { return call_started_; }
  int receivedPackets() const { return received_packets_; }
  int sentPackets() const { return sent_packets_; }
  int appliedEngineMode() const { return applied_engine_mode_; }
  int dtxMode() const { return dtx_mode_; }
  int codecIndex() const { return codec_index_; }
  bool musicCodec() const { return music_codec_; }
  int64_t codecSwitchMs() const { return codec_switch_ms_; }
  int sendBitrateBps() const { return send_bitrate_bps_; }
  int routing() const { return routing_; }
  int processingRouting() const { return processing_routing_; }
  int apmConfigMode() const { return apm_config_mode_; }
  bool howlingAllowed() const { return howling_allowed_; }
  int findCodecIndex(const char* name) const;
  int defaultCodecIndex();
  // A codec request that a latch or the bandwidth hold refused.
  static constexpr int kCodecRefused = -4;
  // How long the bandwidth switch holds the low-rate codec at least.
  static constexpr int64_t kSwitchHoldMs = 12000;
  static constexpr size_t kPushBufferBytes = 131072;
  // The mixed file's and the effects' state (-1 without an engine).
  int getMixingFileLengthMs();
  int getMixingFilePlayedMs();
  int getMixingFilePosition();
  int getFileAsPlayoutVolume();
  int getFileAsPlayoutPublishVolume();
  int getRecordSignalVolume();
  float getEffectsVolume();
  int aecDelayOffset() const { return aec_delay_offset_; }
  bool paused() const { return paused_; }
  bool disabled() const { return disabled_; }
  // The parameter target as the bindings reach it.
  IAudioParameterTarget& parameterTarget() { return *this; }
  // The route's device profile into the "che." keys; 0.
  int configureAudioEngineRoute(int route);
  // What the parameter helper queries (null before Init or without them).
  TavroRTC::ChEHardware* hardwareInterface() const { return hardware_; }
  TavroRTC::ChECodec* codecInterface() const { return codec_; }
  TavroRTC::ChEAudioProcessing* processingInterface() const { return apm_; }
  TavroRTC::ChEBase* baseInterface() const { return base_; }
  MediaEngineParameterCollection* collection() const { return collection_; }
  // The largest jitter-buffer metric the engine reports.
  static constexpr int kJitterBufferMaxMetric = 15;

 private:
  // AudioEngineCallbacks
  int applyRouteChange(int route) override { return setRouting(route); }
  // AudioDeviceControls::Host
  // The device profile of the route, written before the audio mode is read.
  void applyAudioRoute(int route) override { configureAudioEngineRoute(route); }
  void raiseEngineEvent(int code) override { AudioEngineCallbacks::onEngineEvent(code, 0); }
  // AudioTaskQueue::Runner
  int runTask(TASK_TYPE type, int argument) override;

  int startCallNow();
  int restartNow();
  int applyEngineModeNow(int mode);
  int applyRoutingNow(int routing);
  int guardedPolicy(int index, bool force);
  int codecPolicy(int index, bool force);
  int profileChoice();
  int applyOpusProfile(int config);
  void bandwidthSwitch();
  void setApplicationMode();
  int64_t nowMs() const;
  bool writeInt(const char* key, int value);
  bool readBoolKey(const char* key) const;
  int nsLevel() const;
  void releaseInterfaces();
  // Through slot readers: a received packet reads two keys.
  bool isSet(const char* key) const;
  bool readInt(const char* key, int* value) const;
  bool writeBool(const char* key, bool value);
  int magicId() const;
  void setFlag(int bit, bool on);

  // IAudioParameterTarget (the rows the bound keys reach).
  int startRecapPlaying() override;
  int stopNearendRecording() override;
  int stopFarendRecording() override;
  int stopDebugRecording() override;
  int stopFileAsPlayout() override;
  int pauseFileAsPlayout(bool pause) override;
  int setFileAsPlayoutReplace(bool replace) override;
  int stopRecordIntro() override;
  int stopPlayoutIntro() override;
  int stopPlaybackDeviceTest() override;
  int stopRecordingDeviceTest() override;
  int stopAudioDeviceLoopbackTest() override;
  int setBssStatus(bool on) override;
  int enableBuiltInAec(bool) override { return -1; }
  int setVoiceOverMode(bool on) override;
  int setBweStatus(bool on) override;
  int setTransientStatus(bool on) override;
  int setListeningEnhancement(bool on) override;
  int keepLoopbackDeviceName(const char* name) override;
  int keepLoopbackCaptureDeviceName(const char* name) override;
  int setExternalDevice(bool enable) override;
  int storeAppConfigFlag(bool on) override {
    headset_monitoring_ = on;
    return -1;
  }
  int setHeadsetMonitoringParameter(int) override { return -1; }
  int setPlaybackDevice(const char* deviceId) override;
  int setRecordingDevice(const char* deviceId) override;
  int setMicrophoneVolume(int volume) override;
  int getMicrophoneVolume(int& volume) override;
  int setSpeakerVolume(int volume) override;
  int getSpeakerVolume(int& volume) override;
  int setMicrophoneMute(bool muted) override;
  int getMicrophoneMute(bool& muted) override;
  int setSpeakerMute(bool muted) override;
  int getSpeakerMute(bool& muted) override;
  int setRecapInterval(int interval) override;
  int startRecordingDeviceTest(int indicationMs) override;
  int startAudioDeviceLoopbackTest(int indicationMs) override;
  int startPlaybackDeviceTest(const char* path) override;
  int setFileAsPlayoutVolume(int volume) override;
  int setFileAsPlayoutPublishVolume(int volume) override;
  int setCaptureRawAudioInterval(int ms) override;
  int setRenderRawAudioInterval(int ms) override;
  int startRecording(const char* path, int quality) override;
  int startNearendRecording(const char* path) override;
  int startFarendRecording(const char* path) override;
  int startDebugRecording(const char* path) override;
  int startRecordIntro(const char* path, int sampleRate, int durationMs) override;
  int startPlayoutIntro(const char* path, int bitrate) override;
  int setMixingFilePosition(int ms) override;
  int stopAllEffects() override;
  int pauseAllEffects() override;
  int resumeAllEffects() override;
  int stopEffect(int soundId) override;
  int unloadEffect(int soundId) override { return stopEffect(soundId); }
  int pauseEffect(int soundId) override;
  int resumeEffect(int soundId) override;
  int setEffectsVolume(double volume) override;
  int adjustEffectVolume(int soundId, double gain) override;
  int playEffect(int soundId, const char* path, int loopCount, bool send2far, double pitch,
                 double pan, double gain) override;
  int preloadEffect(int soundId, const char* path) override;
  int placeSoundPosition(unsigned int uid, double pan, double gain) override;
  int setMorphPitchShift(int value) override;
  int setMorphReverb(int key, int value) override;
  int setMorphEqualization(int index, int gain) override;
  int setMorphVoiceChanger(int preset) override;
  int setMorphReverbPreset(int preset) override;
  int startFileAsPlayout(const char* path, int cycle, bool publish, bool replace) override;
  int startFileAsRecord(const char* path, int loop) override;
  int setCaptureRawAudioFormat(const void* node) override;
  int setRenderRawAudioFormat(const void* node) override;
  int setMixedRawAudioFormat(int sampleRate, int samplesPerCall) override;
  int setMinMicrophoneVolume(int volume) override;
  // Device tests may run only on an initialised engine outside a call.
  bool deviceTestAllowed() const { return engine_ && !in_call_; }
  int rawFormat(const void* node, bool render);

  MediaEngineContext* context_;
  mutable ParameterReaderSet readers_;  // isSet and readInt
  MediaEngineParameterCollection* collection_;
  std::atomic<bool> in_call_{false};
  int codec_index_ = 0;
  bool red_enabled_ = false;
  int frames_per_packet_ = 1;
  int interleave_ = 0;
  int routing_ = -1;
  bool bss_on_ = false;
  bool howling_allowed_ = true;
  bool disabled_ = false;
  bool paused_ = false;
  bool call_started_ = false;
  bool call_requested_ = false;
  bool capture_allowed_ = true;
  std::atomic<int> dtx_mode_{0};
  bool stereo_ = false;
  int applied_engine_mode_ = 0;
  bool restarting_ = false;
  bool headset_monitoring_ = false;
  int received_packets_ = 0;
  int sent_packets_ = 0;
  int64_t codec_switch_ms_ = -1;
  int last_network_type_ = 2;
  bool music_codec_ = false;
  int send_bitrate_bps_ = 0;
  AudioUplinkFeedback last_feedback_{};
  int64_t adapt_time_ms_ = 0;
  int hold_seconds_ = 1;
  int bad_history_ = 0;
  int fec_level_ = 0;
  int apm_config_mode_ = 5;
  bool aec_on_ = false;
  bool agc_on_ = false;
  bool ns_on_ = false;
  int processing_routing_ = -1;
  int aec_delay_offset_ = 0;
  int audio_mode_ = 3;
  int record_source_ = 7;
  int record_sample_rate_ = 0;
  bool builtin_aec_ = false;
  bool howling_control_ = true;
  bool pull_installed_ = false;
  TavroRTC::AudioEngine* engine_ = nullptr;
  TavroRTC::ChEBase* base_ = nullptr;
  TavroRTC::ChECodec* codec_ = nullptr;
  TavroRTC::ChEAudioProcessing* apm_ = nullptr;
  TavroRTC::ChEVolumeControl* volume_ = nullptr;
  TavroRTC::ChEHardware* hardware_ = nullptr;
  TavroRTC::ChENetwork* network_ = nullptr;
  TavroRTC::VoEVideoSync* video_sync_ = nullptr;
  std::atomic<IAudioTransport*> audio_transport_{nullptr};
  std::unique_ptr<AudioDeviceControls> devices_;  // null without the "che." collection
  AudioParameterBindings bindings_;
  // Last: the worker runs tasks on the members above, so it stops first.
  std::unique_ptr<AudioTaskQueue> tasks_;
  // The external-capture push buffer, installed while pushing is on; its
  // format is the capture raw format.
  std::unique_ptr<TavroRTC::CAudioBufferEx> push_;
  // Empties the push buffer and gives it the capture raw format.
  void FormatPushBuffer();
  int capture_rate_ = 0;
  int capture_channels_ = 0;
};

// The chat engine object's factory for its audio front.
IAudioEngineWrapper* createAudioEngineWrapper(MediaEngineContext* context,
                                              IChatEngineObserver* observer);

}  // namespace media
}  // namespace tavro
