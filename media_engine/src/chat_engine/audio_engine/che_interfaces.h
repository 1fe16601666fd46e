// The chat engine audio as the media engine front calls it: the audio
// engine, its seven sub-interfaces, its observer, statistics and transport
// faces and the codec record. The chat engine audio implements them and
// installs the engine's creator; the front reaches everything through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "modules/audio_coding/main/acm2/codec_inst.h"

namespace tavro {
namespace media {
struct MediaEngineContext;
}  // namespace media
}  // namespace tavro

namespace TavroRTC {

class TraceCallback;
struct Config;

// Fourteen callbacks in slot order, then the destructor pair.
class AudioEngineObserver {
 public:
  virtual void onEngineEvent(int code, int argument) = 0;
  virtual void onEngineError(int code) = 0;
  virtual void onEngineWarning(int code) = 0;
  virtual void onAudioDeviceStateChange(const char* deviceId, int state, int type) = 0;
  virtual void onAudioCurrentDeviceChange(const char* deviceId, const char* deviceName,
                                          int state, int type) = 0;
  virtual void onEngineCallback6() = 0;
  virtual void onCallStateChanged(bool interrupted) = 0;
  virtual void onEngineStatus(int category, int code) = 0;
  // The device module's own five-argument event.
  virtual void onDeviceEvent(int a, int b, int c, int d, int e) = 0;
  virtual void onAudioEffectFinished(int soundId) = 0;
  virtual void onAudioPlayerDestroyed(unsigned int uid, bool destroyed) = 0;
  virtual void onAudioFrameFrozen(unsigned int uid, bool frozen) = 0;
  virtual void onFirstRemoteAudioDecoded(unsigned int uid) = 0;
  virtual void onLocalAudioStateChanged(int state, int reason) = 0;
  // After the fourteen: a user's audio codec has no decoder here.
  virtual void onRemoteAudioUndecodable(unsigned int /*uid*/, const char* /*codec*/) {}
  virtual ~AudioEngineObserver() {}
};

// The per-user receive record as the engine reports it: two 16-bit values,
// four 32-bit values, nine 16-bit values, four 32-bit values.
struct JitterStatisticsReport {
  uint16_t networkDelay;
  uint16_t lossRate;
  int32_t jitterBufferDelay;
  int32_t reportValue;
  int32_t reportBase;
  int32_t reportCurrent;
  int16_t jitterCounter1;
  int16_t reportAge;
  int16_t jitterCounter2;
  int16_t jitterCounter3;
  int16_t jitterCounter4;
  int16_t jitterCounter5;
  uint16_t jitterCounter6;
  uint16_t reportDataA;
  int16_t reportDataB;
  int32_t numChannels;
  int32_t receivedSampleRate;
  int32_t receivedBitrate;
  int32_t frozenTime;
};

struct SpeakerVolume {
  uint32_t uid;
  int32_t volume;
};

struct LocalAudioSendStats {
  int32_t numChannels;
  int32_t sentSampleRate;
  int32_t sentBitrate;
};

// Six reports in slot order, no destructor entries.
class JitterStatisticsCallBack {
 public:
  virtual int OnJitterStatistics(int uid, const JitterStatisticsReport& report) = 0;
  virtual int OnJitterStatisticsByPkt(int uid, long* values, unsigned short* counts) = 0;
  virtual int OnRecapStatistics(unsigned char* data, int length) = 0;
  virtual int OnSpeakersReport(const SpeakerVolume* speakers, int count, int totalVolume) = 0;
  virtual int OnActiveSpeaker(unsigned int uid) = 0;
  virtual int OnLocalStats(const LocalAudioSendStats& stats) = 0;

 protected:
  ~JitterStatisticsCallBack() {}
};

// The send side's packet output.
class RtpTransport;

class ChETransport {
 public:
  virtual int SendPacket(const unsigned char* data, int length, unsigned char codec,
                         uint16_t frameType, unsigned int timestamp) = 0;
  virtual ~ChETransport() {}
};

class ChEBase;
class ChECodec;
class ChEAudioProcessing;
class ChEVolumeControl;
class ChEHardware;
class ChENetwork;
class VoEVideoSync;

// The engine hands out each sub-interface with one reference taken.
class AudioEngine {
 public:
  using Creator = AudioEngine* (*)(tavro::media::MediaEngineContext* context);

  // Null when no creator is installed or creation fails.
  static AudioEngine* Create(tavro::media::MediaEngineContext* context) {
    Creator creator = creatorSlot();
    return creator ? creator(context) : nullptr;
  }
  // The engine over the caller's configuration, which must outlive it
  // (defined with the engine object; null without the engine's modules).
  static AudioEngine* Create(const Config& config);
  // Gives the creator's reference back and clears the caller's pointer;
  // false for a null engine.
  static bool Delete(AudioEngine*& engine) {
    if (!engine) return false;
    engine->DeleteByOwner();
    engine = nullptr;
    return true;
  }
  // The chat engine audio installs its creator; null removes it.
  static void SetCreator(Creator creator) { creatorSlot() = creator; }

  // The media-engine trace as the engine's users set it up (defined with
  // the engine object).
  static int SetTraceFilter(unsigned int filter);
  static int SetTraceFile(const char* fileNameUTF8, bool addFileCounter);
  static int SetTraceCallback(TraceCallback* callback);

  virtual ~AudioEngine() {}
  virtual ChEBase* base() = 0;
  virtual ChECodec* codec() = 0;
  virtual ChEAudioProcessing* audioProcessing() = 0;
  virtual ChEVolumeControl* volumeControl() = 0;
  virtual ChEHardware* hardware() = 0;
  virtual ChENetwork* network() = 0;
  virtual VoEVideoSync* videoSync() = 0;

 protected:
  // A reference-counted engine lives on while sub-interfaces are held.
  virtual void DeleteByOwner() { delete this; }

 private:
  static Creator& creatorSlot() {
    static Creator creator = nullptr;
    return creator;
  }
};

// Every sub-interface: GetInterface(engine) takes a reference (null without
// an engine), Release gives it back.
#define TAVRO_CHE_INTERFACE(Class, accessor)                              \
 public:                                                                  \
  static Class* GetInterface(AudioEngine* engine) {                       \
    return engine ? engine->accessor() : nullptr;                         \
  }                                                                       \
  virtual int Release() = 0;                                              \
                                                                          \
 protected:                                                               \
  virtual ~Class() {}                                                     \
                                                                          \
 public:

class ChEBase {
  TAVRO_CHE_INTERFACE(ChEBase, base)
  virtual int Init(bool dualMic) = 0;
  virtual int Terminate() = 0;
  virtual int RegisterAudioEngineObserver(AudioEngineObserver* observer) = 0;
  virtual int registerJitterStatisticsCallBack(JitterStatisticsCallBack* callback) = 0;
  virtual int StartReceive() = 0;
  virtual int StopReceive() = 0;
  virtual int StartPlayout() = 0;
  virtual int StopPlayout() = 0;
  virtual int StartSend() = 0;
  virtual int StopSend() = 0;
  virtual int QueryLoudspeakerStatus(int& route) = 0;
  virtual int RemoveAllRemoteUsers() = 0;
  virtual void ForEachRemoteUser() = 0;
  virtual void FlushFrameQueues() = 0;
  virtual int ResetSendEncoder() = 0;
  virtual void SetAudioFallback(bool enable) = 0;
  virtual int SetAudioRouting(int routing) = 0;
  virtual int SetDtxMode(int mode) = 0;
  virtual int SetDualChannelProcessing(bool enable) = 0;
  virtual int SetMultiFrameInterleave(int frames, int interleave) = 0;
  virtual int GetMultiFrameInterleaveStatus(int& frames, int& interleave) = 0;
  virtual int SetOpusMaxPayloadBytes(int bytes) = 0;
  virtual int SetSendCodecRate(int bps) = 0;
  virtual int GetSendCodecRate() = 0;
  virtual void SetUplinkPercent(int percent) = 0;
  virtual void SetAudioVurQosStat(bool enable) = 0;
  virtual int UplinkFecDecision(int value0, int level, int value2, int frames,
                                int interleave) = 0;
  virtual int StereoUplinkFecDecision(int value0, int level, int value2, int frames,
                                      int interleave) = 0;
  virtual int StopAudioMixing() = 0;
  virtual int ClearSoundEffects() = 0;
  virtual int StopRecapPlaying() = 0;
  // The three file recorders.
  virtual int StopAudioFileRecording() = 0;
  virtual int StopNearendRecording() = 0;
  virtual int StopFarendRecording() = 0;
  virtual int SetMuteOutput(bool muted) = 0;
  virtual int SetDejitterMaximumPlayoutDelay(unsigned int uid, int delayMs) = 0;
  virtual int SetDejitterMinimumPlayoutDelay(unsigned int uid, int delayMs) = 0;
  virtual int SetExternalJitterInfo(unsigned int uid, int delayMs, bool apply) = 0;
  virtual int SetRemoteUserMute(unsigned int uid, bool muted) = 0;
  virtual int FlushUserJitterBuffer(unsigned int uid) = 0;
  // A leaving user's flush that never waits for the playout clock; done runs
  // once its audio is out (on the clock's thread while it pulls).
  virtual int FlushUserJitterBufferThen(unsigned int uid, std::function<void()> done) {
    const int rc = FlushUserJitterBuffer(uid);
    if (done) done();
    return rc;
  }
  // -1 when the user has no audio player.
  virtual int GetPlayoutTimestamp(unsigned int uid, unsigned int& timestamp) = 0;
  virtual int DeRegisterAudioEngineObserver() = 0;
  virtual int deRegisterJitterStatisticsCallBack() = 0;
  // At least 1024 bytes.
  virtual int GetVersion(char* version) = 0;
  virtual int LastError() = 0;
  // Samples per raw capture delivery; at least 80.
  virtual int SetCaptureRawAudioInterval(int samples) = 0;
  // Output mixer switches; -1 with the last error set when it refuses.
  virtual int StartRecapPlaying() = 0;
  virtual int SetBweEnable(bool enable) = 0;
  virtual int SetRecapFunctionEnable(bool enable) = 0;
  // Also sets the send-level report period (off below 10 ms).
  virtual int SetVolumeReportEnable(int intervalMs, int smooth) = 0;
  virtual int ResetSendTimestamp() = 0;
  // Raw audio formats: rate, channels 1 or 2, mode 0 to 2.
  virtual int SetCaptureRawAudioFormat(int sampleRate, int channels, int mode) = 0;
  virtual int SetRenderRawAudioFormat(int sampleRate, int channels, int mode) = 0;
  // At least 80.
  virtual int SetRenderRawAudioInterval(int samples) = 0;
  virtual int SetMixedRawAudioFormat(int sampleRate, int samples) = 0;
  virtual int DisableSendLevelReport(bool disable) = 0;
  // Call recording to 32 kHz mono WAV files: 0, or -1 for a null name; a
  // name ending "aac" records nothing.
  virtual int StartAudioFileRecording(const char* fileName, int quality) = 0;
  virtual int StartNearendRecording(const char* fileName) = 0;
  virtual int StartFarendRecording(const char* fileName) = 0;
  // The file as playout and the sound effects of the output mixer. Without
  // an audio file reader every start answers -1 (error 701 reported).
  virtual int StartRenderFarendAudioFile(const char* fileName, int cycles, bool forward, bool replace) = 0;
  virtual void StopRenderFarendAudioFile() = 0;
  virtual void PauseRenderFarendAudioFile(bool paused) = 0;
  virtual void SetRenderFarendAudioFileReplace(bool replace) = 0;
  virtual void SetRenderFarendAudioFileVolume(int volume) = 0;
  virtual float SetRenderFarendAudioFilePublishVolume(int volume) = 0;
  virtual int GetRenderFarendAudioFilePublishVolume() = 0;
  virtual int GetRenderFarendAudioFileVolume() = 0;
  virtual int GetRenderFarendAudioFileDuration() = 0;
  virtual int GetRenderFarendAudioFilePlayedMs() = 0;
  virtual int SetRenderFarendAudioFilePosition(int positionMs) = 0;
  virtual int GetRenderFarendAudioFilePosition() = 0;
  virtual int PlayEffect(int soundId, const char* fileName, int loops, bool sendToFar, float pitch, float pan, float gain) = 0;
  virtual void StopEffect(int soundId) = 0;
  virtual void StopAllEffects() = 0;
  virtual int PreloadEffect(int soundId, const char* fileName) = 0;
  virtual void UnloadEffect(int soundId) = 0;
  virtual void PauseEffect(int soundId) = 0;
  virtual void PauseAllEffects() = 0;
  virtual void ResumeEffect(int soundId) = 0;
  virtual void ResumeAllEffects() = 0;
  virtual float GetEffectsVolume() = 0;
  virtual void SetEffectsVolume(float volume) = 0;
  virtual void SetVolumeOfEffect(int soundId, float gain) = 0;
  virtual void SetSoundPosition(unsigned int uid, float pan, float gain) = 0;
  // The device test: the device runs without a call, its audio callback
  // being the engine's test engine.
  virtual int InitTest(bool playout) = 0;
  virtual int TerminateTest() = 0;
  virtual int StartTestSend(int levelPeriodMs) = 0;
  virtual int StopTestSend() = 0;
  virtual int StartTestPlayout(const char* path, int bitrate) = 0;
  virtual int StopTestPlayout(bool stopFile) = 0;
  virtual int StartTestRecording(const char* name, int sampleRate, int durationMs) = 0;
  virtual int StopTestRecording() = 0;
  // Closes the debug writer the debug recording opened.
  virtual int StopDebugWriter() = 0;
  // The local send mute as the front last set it.
  virtual int SetMuteStatus(bool muted) = 0;
  // Playout volumes on 0..100 and above: all users, one user.
  virtual int SetPlayoutSignalVolume(int volume) = 0;
  virtual int SetUserPlayoutVolume(unsigned int uid, int volume) = 0;
  virtual int ClearFarendAudioFileQueue() = 0;
  // A file in place of the recorded input, loop times.
  virtual int StartFileAsRecordedInput(const char* fileName, int loop) = 0;
  // The jitter buffer's playout mode (1..3, else 0) and the on-hold state
  // (mode 0 both sides, 1 sending, 2 playing; state only). -1 from an
  // engine without them.
  virtual int SetDejitterPlayoutMode(int /*mode*/) { return -1; }
  virtual int GetDejitterPlayoutMode(int& /*mode*/) { return -1; }
  virtual int SetOnHoldStatus(bool /*enable*/, int /*mode*/) { return -1; }
  virtual int GetOnHoldStatus(bool& /*enabled*/, int& /*mode*/) { return -1; }
  // To one user's (or every user's) coding-module receiver; an unknown uid
  // or an engine without users: nothing.
  virtual void SetUserReceiverOption(unsigned int /*uid*/, bool /*flag*/) {}
  virtual void NotifyUserReceiver(unsigned int /*uid*/) {}
  virtual void NotifyAllUserReceivers() {}
};

class ChECodec {
  TAVRO_CHE_INTERFACE(ChECodec, codec)
  virtual int NumOfCodecs() = 0;
  // -1 past the end of the list.
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(const CodecInst& codec) = 0;
  virtual int GetSendCodec(CodecInst& codec) = 0;
  // The codec of the last received packet.
  virtual int GetRecCodec(CodecInst& codec) = 0;
  // mode 1..3; anything else is mode 0.
  virtual int SetVADStatus(bool enable, int mode, bool disableDTX) = 0;
  virtual int GetVADStatus(bool& enabled, int& mode, bool& disabledDTX) = 0;
  virtual int SetDtxMode(int mode) = 0;
  virtual int SetREDStatus(bool enable) = 0;
  // 1 when on, 0 when off.
  virtual int GetREDStatus(bool& enabled) = 0;
  // startAudioRecord/stopAudioRecord of the engine's own recorded stream.
  virtual int StartAudioFileRecord() = 0;
  virtual int StopAudioFileRecord() = 0;
};

class FarendVadObserver {
 public:
  virtual ~FarendVadObserver() {}
  virtual void OnFarendVad(int channel, int vadDecision) = 0;
};

struct AgcConfig {
  int16_t targetLeveldBOv;
  int16_t digitalCompressionGaindB;
  bool limiterEnable;
};

class ChEAudioProcessing {
  TAVRO_CHE_INTERFACE(ChEAudioProcessing, audioProcessing)
  virtual int EnableNearEndMusicDetection(bool enable) = 0;
  virtual int EnableExceptionDetection(int setting) = 0;
  virtual int SetHowlingControl(bool enable) = 0;
  virtual int EnableVoiceDetection(bool enable) = 0;
  virtual int PresetAPMWorkingSampleRate(int hz) = 0;
  virtual int SetAECMMode(int route, bool comfortNoise, int magicId) = 0;
  virtual int SetAecOptions(bool newFilter, bool hardwareApm, int delayOffset,
                            int aggressiveness) = 0;
  virtual int SetAgcConfig(const AgcConfig& config) = 0;
  virtual int SetAgcStatus(bool enable, int mode) = 0;
  virtual int GetAgcStatus(bool& enabled, int& mode) = 0;
  virtual int SetAPMMagicIDRouting(int magicId, int routing) = 0;
  virtual int SetBssStatus(bool enable) = 0;
  virtual int SetBssTargetAngle(float angle) = 0;
  virtual int SetBssMicrophoneSpacing(float spacing) = 0;
  virtual int SetBssDoaTrackingStatus(bool enable) = 0;
  virtual int SetEcMetricsStatus(bool enable) = 0;
  virtual int SetDelayOffsetMs(int ms) = 0;
  virtual int EnableAutoDelayOffset(bool enable) = 0;
  // mode 3 acoustic echo canceller, 4 mobile echo control, 0 off.
  virtual int SetEcStatus(bool enable, int mode) = 0;
  virtual int GetEcStatus(bool& enabled, int& mode) = 0;
  // Not supported on this platform: always -1.
  virtual int EnableDriftCompensation(bool enable) = 0;
  // level 0..3; GetNsStatus reports it as mode 3..6.
  virtual int SetNsStatus(bool enable, int level) = 0;
  virtual int GetNsStatus(bool& enabled, int& mode) = 0;
  virtual int SetDownlinkCompressionStatus(bool enable) = 0;
  virtual int SetNearendTransSuppStatus(bool enable) = 0;
  virtual int SetNearendPitchSmootherStatus(bool enable) = 0;
  virtual int SetRecordSignalMultiplier(float multiplier) = 0;
  virtual int GetRecordSignalMultiplier(float& multiplier) = 0;
  virtual int StartDebugRecording(const char* path) = 0;
  virtual int StopDebugRecording() = 0;
  virtual int GetBssStatus(bool& enabled) = 0;
  virtual int GetNearendTransSuppStatus(bool& enabled) = 0;
  virtual int GetAgcConfig(AgcConfig& config) = 0;
  virtual bool DriftCompensationEnabled() = 0;
  virtual int DelayOffsetMs() = 0;
  virtual bool AutoDelayOffsetEnabled() = 0;
  virtual int EnableHighPassFilter(bool enable) = 0;
  virtual bool IsHighPassFilterEnabled() = 0;
  virtual int GetEcMetricsStatus(bool& enabled) = 0;
  virtual int GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) = 0;
  virtual int GetEcDelayMetrics(int& median, int& std) = 0;
  virtual bool IsNearEndMusicDetection() = 0;
  virtual int EnableNearEndAudioEffect(bool enable) = 0;
  virtual int setNearEndAudioEffectPitchShift(int percent) = 0;
  virtual int setNearEndAudioEffectReverb(int key, int value) = 0;
  virtual int setNearEndAudioEffectEQ(int band, int gain) = 0;
  virtual int setNearEndAudioVoiceChanger(int preset) = 0;
  virtual int setNearEndAudioReverbPreset(int preset) = 0;
  virtual int SetTypingDetectionStatus(bool enable) = 0;
  virtual int GetTypingDetectionStatus(bool& enabled) = 0;
  // Typing detection beyond the switch is not supported: both answer -1.
  virtual int TimeSinceLastTyping(int& seconds) = 0;
  virtual int SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold,
                                           int penaltyDecay, int typeEventDelay) = 0;
  virtual int EnableStereoChannelSwapping(bool enable) = 0;
  virtual bool IsStereoChannelSwappingEnabled() = 0;
  // Not supported: both answer -1.
  virtual int RegisterFarendVadObserver(FarendVadObserver& observer) = 0;
  virtual int DeRegisterFarendVadObserver() = 0;
};

// Volumes on a 0..255 scale, converted to the device's own.
class ChEVolumeControl {
  TAVRO_CHE_INTERFACE(ChEVolumeControl, volumeControl)
  virtual int SetSpeakerVolume(int volume) = 0;
  virtual int GetSpeakerVolume(int& volume) = 0;
  virtual int SetSystemOutputMute(bool enable) = 0;
  virtual int GetSystemOutputMute(bool& enabled) = 0;
  virtual int SetMicVolume(int volume) = 0;
  virtual int GetMicVolume(int& volume) = 0;
  virtual int SetInputMute(bool enable) = 0;
  virtual int GetInputMute(bool& enabled) = 0;
  virtual int SetSystemInputMute(bool enable) = 0;
  virtual int GetSystemInputMute(bool& enabled) = 0;
  virtual int GetSpeechInputLevel(int& level) = 0;
  virtual int GetSpeechOutputLevel(int& level) = 0;
  virtual int GetSpeechInputLevelFullRange(int& level) = 0;
  virtual int GetSpeechOutputLevelFullRange(int& level) = 0;
  virtual int SetChannelOutputVolumeScaling(float scaling) = 0;
  virtual int GetChannelOutputVolumeScaling(float& scaling) = 0;
  virtual int SetOutputVolumePan(float left, float right) = 0;
  virtual int GetOutputVolumePan(float& left, float& right) = 0;
};

// Device enumeration and selection, the device layer, device-unit volumes.
class ChEHardware {
  TAVRO_CHE_INTERFACE(ChEHardware, hardware)
  virtual int GetNumOfRecordingDevices(int& devices) = 0;
  virtual int GetNumOfPlayoutDevices(int& devices) = 0;
  // name and guid hold 128 bytes; guid may be null.
  virtual int GetRecordingDeviceName(int index, char* name, char* guid) = 0;
  virtual int GetPlayoutDeviceName(int index, char* name, char* guid) = 0;
  virtual int GetRecordingDeviceStatus(bool& isAvailable) = 0;
  virtual int GetPlayoutDeviceStatus(bool& isAvailable) = 0;
  // index -1 and -2: the platform's default and default communication
  // device. Recording or playout that was running restarts on the new
  // device unless skipRestart.
  virtual int SetRecordingDevice(int index, int recordingChannel, bool flag, bool skipRestart) = 0;
  virtual int SetRecordingDevice(const char* id, int recordingChannel, bool flag,
                                 bool skipRestart) = 0;
  virtual int SetPlayoutDevice(int index, bool skipRestart) = 0;
  virtual int SetPlayoutDevice(const char* id, bool skipRestart) = 0;
  // The current device's name into 128 bytes.
  virtual int GetCurrentRecordingDevice(char* name) = 0;
  virtual int GetCurrentPlayoutDevice(char* name) = 0;
  // Only before Init.
  virtual int SetAudioDeviceLayer(int layer) = 0;
  virtual int GetAudioDeviceLayer(int& layer) = 0;
  virtual int EnableExternalDevice(bool enable) = 0;
  virtual int ResetAudioDevice() = 0;
  virtual int SetLoudspeakerStatus(bool on) = 0;
  virtual int SetAudioMode(int mode) = 0;
  virtual int SetMicrophoneVolume(int volume) = 0;
  virtual int GetMicrophoneVolume(int& volume) = 0;
  virtual int SetSpeakerVolume(int volume) = 0;
  virtual int GetSpeakerVolume(int& volume) = 0;
  virtual int SetMicrophoneMute(bool muted) = 0;
  virtual int GetMicrophoneMute(bool& muted) = 0;
  virtual int SetSpeakerMute(bool muted) = 0;
  virtual int GetSpeakerMute(bool& muted) = 0;
  // Played-out audio of the external render device (samples over all
  // channels); the audio device's own result.
  virtual int pullAudioFrameExtDevice(int samples, int bytesPerSample, int channels,
                                      int sampleRate, void* buffer, long long* renderTimeMs,
                                      int* avsyncType) = 0;
  // Two 128-byte descriptions of the current device; neither may be null.
  virtual int GetCurrentRecordingDeviceInfo(char* a, char* b) = 0;
  virtual int GetCurrentPlayoutDeviceInfo(char* a, char* b) = 0;
  virtual int GetCurrentRecordingDeviceType(int* type) = 0;
  virtual int GetCurrentPlayoutDeviceType(int* type) = 0;
  // Reads the device's minimum into a copy of the argument; sets nothing.
  virtual int SetMinMicrophoneVolume(int volume) = 0;
  virtual int SetSetApplicationVolume(int volume) = 0;
  virtual int ApplicationVolume(int& volume) = 0;
  virtual int SetApplicationMute(bool enable) = 0;
  virtual int ApplicationMute(bool& enabled) = 0;
  virtual int SetMicrophoneBoost(float boost) = 0;
  virtual int MicrophoneBoost(float* maximum, float* minimum, float* step, float* level) = 0;
  virtual int GetCPULoad(int& loadPercent) = 0;
  // Not supported: always -1.
  virtual int AudioDeviceControl(int a, int b, int c) = 0;
  virtual int GetLoudspeakerStatus(bool& enabled) = 0;
  virtual int SetRecordingSampleRate(unsigned int samplesPerSec) = 0;
  virtual int RecordingSampleRate(unsigned int& samplesPerSec) = 0;
  virtual int SetPlayoutSampleRate(unsigned int samplesPerSec) = 0;
  virtual int PlayoutSampleRate(unsigned int& samplesPerSec) = 0;
  virtual bool BuiltInAECIsAvailable() = 0;
  virtual int EnableBuiltInAEC(bool enable) = 0;
  virtual bool BuiltInAECIsEnabled() = 0;
  virtual int GetAudioMode() = 0;
};

class ChENetwork {
  TAVRO_CHE_INTERFACE(ChENetwork, network)
  virtual int SetExternalTransport(RtpTransport* transport) = 0;
  virtual int DeRegisterExternalTransport() = 0;
  virtual int RegisterChETransport(ChETransport* transport) = 0;
  virtual int DeRegisterChETransport() = 0;
  // 12..1292 bytes.
  virtual int ReceivedRTPPacket(const void* data, int length) = 0;
  // At least 4 bytes.
  virtual int ReceivedRTCPPacket(const void* data, int length) = 0;
  // One engine audio packet of a remote user, at least 3 bytes.
  virtual int ReceivedRawPacket(unsigned int uid, const unsigned char* data, int length,
                                int payloadType, unsigned int timestamp,
                                unsigned short sequence) = 0;
};

class VoEVideoSync {
  TAVRO_CHE_INTERFACE(VoEVideoSync, videoSync)
  // Video-driven audio bitrate control; (-1, -1) switches it off. -1 when
  // the engine is not initialised.
  virtual int SetAudioBitrateControl(int a, int b) = 0;
  // The user's jitter-buffer and playout delays in ms; 0 on success, -1
  // from an engine that keeps no per-user estimate.
  virtual int GetDelayEstimate(unsigned int /*uid*/, int* /*jitterDelayMs*/,
                               int* /*playoutDelayMs*/) {
    return -1;
  }
  // Per-user playout questions and settings; -1 from an engine without them
  // (and for an unknown uid).
  virtual int GetPlayoutBufferSize(int& /*bufferMs*/) { return -1; }
  virtual int SetMinimumPlayoutDelay(unsigned int /*uid*/, int /*delayMs*/) { return -1; }
  virtual int SetInitialPlayoutDelay(unsigned int /*uid*/, int /*delayMs*/) { return -1; }
  virtual int GetLeastRequiredDelayMS(unsigned int /*uid*/) { return -1; }
  virtual int SetInitTimestamp(unsigned int /*uid*/, uint32_t /*timestamp*/) { return -1; }
  virtual int SetInitSequenceNumber(unsigned int /*uid*/, int16_t /*sequence*/) { return -1; }
  virtual int GetPlayoutTimestamp(unsigned int /*uid*/, uint32_t& /*timestamp*/) { return -1; }
  virtual int GetNTP(unsigned int /*uid*/, int* /*a*/, int* /*b*/) { return -1; }
  virtual int GetUserDelayValue(unsigned int /*uid*/, int* /*value*/) { return -1; }
  virtual int GetLastPacketTime(unsigned int /*uid*/, uint64_t* /*ms*/) { return -1; }
  virtual int SetAudioBandwidth(int /*value*/) { return -1; }

  // Set by the video side once it reports A/V sync; false when the object
  // is made and never cleared.
  void SetAvSyncFlag() { av_sync_flag_.store(true); }
  bool AvSyncFlag() const { return av_sync_flag_.load(); }

 private:
  std::atomic<bool> av_sync_flag_{false};
};

#undef TAVRO_CHE_INTERFACE

}  // namespace TavroRTC
