// The modules the audio engine owns and drives, as the engine core uses
// them: the audio device module, the audio processing module, the send-side
// audio coding module, the output mixer and the module process thread, with
// the callback faces the engine offers them. A process-wide set of creators
// makes them (the engine's assembly installs the real ones; tests install
// the kit's fakes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "modules/audio_coding/main/acm2/codec_inst.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/utility/interface/module.h"

namespace tavro {
namespace media {
struct MediaEngineContext;
}
}  // namespace tavro

namespace TavroRTC {

class ACMAudioFileCallback;
class AudioFrame;
class JitterStatisticsCallBack;
class ProcessThread;

// Device events, in slot order.
class DeviceEventObserver {
 public:
  virtual void OnRuntimeError(int which) = 0;
  virtual void OnRuntimeWarning(int type) = 0;
  virtual void OnDeviceListChanged() = 0;
  virtual void OnEvent3() = 0;
  virtual void OnNoDataReady(int argument) = 0;
  virtual void OnDeviceEvent(int a, int b, int c, int d, int e) = 0;
  virtual void OnEvent6() = 0;
  virtual void OnDeviceFailure(int code) = 0;
  virtual void OnRestartNeeded() = 0;
  virtual void OnSampleRateProblem(int code, int rate) = 0;
  virtual void OnRoutingChanged(int route) = 0;
  virtual void OnInterrupted(bool interrupted) = 0;
  virtual void OnWarning(int code) = 0;
  virtual void OnError(int code) = 0;
  virtual void OnCurrentDeviceLost() = 0;

 protected:
  virtual ~DeviceEventObserver() = default;
};

// User and file events of the output mixer and its file mixing, and the
// blocks it hands to the send side, in slot order.
class FileEffectMixer;

class RemoteAudioStateObserver {
 public:
  virtual void OnAudioFileFinished() {}
  virtual void OnAudioEffectFinished(int /*soundId*/) {}
  virtual void OnFirstRemoteAudioDecoded(unsigned int /*uid*/) {}
  virtual void OnRemoteAudioFrozen(unsigned int /*uid*/, int /*frozen*/) {}
  // The user's audio codec has no decoder here (its codec core is absent).
  virtual void OnRemoteAudioUndecodable(unsigned int /*uid*/, const char* /*codec*/) {}
  // A user's player added (state 0) or removed (state 1).
  virtual void OnRemoteAudioStateChanged(unsigned int uid, int state, int reason) = 0;
  // Flag bit 0 of the only remote user became set, or clear.
  virtual void OnRemoteFlagSet() {}
  virtual void OnRemoteFlagCleared() {}
  virtual int InjectAudio(const int16_t* /*samples*/, int /*samplesPerChannel*/,
                          int /*channels*/, int /*sampleRate*/, int /*mode*/) {
    return 0;
  }
  virtual int MixAudio(const int16_t* /*samples*/, int /*samplesPerChannel*/, int /*channels*/,
                       int /*sampleRate*/) {
    return 0;
  }
  virtual void OnAudioFileEvent(int /*code*/) {}
  virtual void OnAudioFileError(int /*code*/) {}

 protected:
  virtual ~RemoteAudioStateObserver() = default;
};

// Encoded payloads from the coding module. A RED payload comes with its
// fragments; streamIndex 1 is the second stream.
class EncodedPayloadCallback {
 public:
  virtual int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                           const uint8_t* payloadData, uint16_t payloadSize,
                           const RTPFragmentationHeader* fragmentation, uint8_t streamIndex) = 0;

 protected:
  virtual ~EncodedPayloadCallback() = default;
};

class VadDecisionCallback {
 public:
  virtual int32_t OnFrameType(int32_t frameType) = 0;

 protected:
  virtual ~VadDecisionCallback() = default;
};

// RTP and RTCP sending through an external transport.
class RtpTransport {
 public:
  virtual int SendPacket(int channel, const void* data, int length) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;

 protected:
  virtual ~RtpTransport() = default;
};

// An effect on the captured audio, run in place on each block (nothing in
// this system installs one).
class NearEndEffectHook {
 public:
  virtual ~NearEndEffectHook() = default;
  virtual void Stop() = 0;
  // False: the mode is refused.
  virtual bool SetMode(int mode) = 0;
  virtual void SetParameters(int a, int b, int c, int d, int e) = 0;
  // Processes one block into out (at the hook's own rate and channels,
  // capacity in samples); the samples per channel produced.
  virtual int Process(const int16_t* samples, int samplesPerChannel, int channels, int sampleRate,
                      int16_t* out, int capacity) = 0;
  virtual void Reset() = 0;
  virtual int SampleRate() const = 0;
  virtual int Channels() const = 0;
};

class EngineAudioDevice : public Module {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual int32_t RegisterEventObserver(DeviceEventObserver* observer) = 0;
  virtual int32_t RegisterAudioCallback(AudioTransport* callback) = 0;
  virtual void EnableExternalDevice(bool enable) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SpeakerIsAvailable(bool* available) = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual int32_t MicrophoneIsAvailable(bool* available) = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual int32_t StereoPlayoutIsAvailable(bool* available) = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StopPlayout() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Playing() const = 0;
  virtual bool Recording() const = 0;
  // Restarts the device's clock when it rests with nothing due.
  virtual void WakeClock() {}
  virtual int32_t GetLoudspeakerStatus(int* route) = 0;
  virtual int32_t SetPlayoutSampleRate(uint32_t rate) = 0;
  // The state behind a runtime warning of type 2 and its value (the
  // interruption flag of state 4, the error code of state 5).
  virtual int32_t RuntimeState(int* state, int* value) = 0;
  // After a device list change: which side changed (3 capture, 2 playout,
  // else none) and the changed devices, one at a time (false when none is
  // left; the id is terminated within its buffer).
  virtual int32_t ChangedDeviceKind() = 0;
  virtual bool NextChangedDevice(char* deviceId, size_t idSize, int* state, int* type) = 0;
  // Name and id of a device by index; buffers of kDeviceNameSize bytes.
  static constexpr size_t kDeviceNameSize = 128;
  virtual int32_t RecordingDeviceName(uint16_t index, char* name, char* id) = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char* name, char* id) = 0;
  virtual int32_t InitRecording() = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t InitPlayout() = 0;
  virtual int32_t StartPlayout() = 0;
  // Playout glitches counted by the device; negative: it keeps no count.
  virtual int32_t PlayoutGlitches() { return -1; }
  // The playout delay and buffer in ms; -1 from a device that cannot tell.
  virtual int32_t PlayoutDelay(uint16_t* /*delayMs*/) const { return -1; }
  virtual int32_t PlayoutBuffer(int* /*type*/, uint16_t* /*sizeMs*/) const { return -1; }
  // Volumes in device units and mutes; -1 from a device without them.
  virtual int32_t SetSpeakerVolume(uint32_t /*volume*/) { return -1; }
  virtual int32_t SpeakerVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t MaxSpeakerVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t SetMicrophoneVolume(uint32_t /*volume*/) { return -1; }
  virtual int32_t MicrophoneVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t MaxMicrophoneVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t SetSpeakerMute(bool /*enable*/) { return -1; }
  virtual int32_t SpeakerMute(bool* /*enabled*/) const { return -1; }
  virtual int32_t SetMicrophoneMute(bool /*enable*/) { return -1; }
  virtual int32_t MicrophoneMute(bool* /*enabled*/) const { return -1; }
  // Device lists, selection and state.
  virtual int16_t PlayoutDevices() { return 0; }
  virtual int16_t RecordingDevices() { return 0; }
  // -1 and -2: the platform's default and default communication device.
  virtual int32_t SetPlayoutDeviceKind(int32_t /*kind*/) { return -1; }
  virtual int32_t SetRecordingDeviceKind(int32_t /*kind*/) { return -1; }
  virtual int32_t SetPlayoutDeviceById(const char* /*id*/) { return -1; }
  virtual int32_t SetRecordingDeviceById(const char* /*id*/) { return -1; }
  // 0 mono-left/both, 1, 2 as the device numbers its channels.
  virtual int32_t SetRecordingChannel(int32_t /*channel*/) { return -1; }
  virtual int32_t PlayoutIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t RecordingIsAvailable(bool* /*available*/) { return -1; }
  virtual int32_t ActiveAudioLayer(int32_t* /*layer*/) const { return -1; }
  // The current device's name into kDeviceNameSize bytes.
  virtual int32_t CurrentRecordingDeviceName(char* /*name*/) { return -1; }
  // The device's own gain control.
  virtual int32_t SetAGC(bool /*enable*/) { return -1; }
  virtual int32_t CurrentPlayoutDeviceName(char* /*name*/) { return -1; }
  // Two 128-byte descriptions of the current device, and its type.
  virtual int32_t CurrentRecordingDeviceInfo(char* /*a*/, char* /*b*/) { return -1; }
  virtual int32_t CurrentPlayoutDeviceInfo(char* /*a*/, char* /*b*/) { return -1; }
  virtual int32_t CurrentRecordingDeviceType(int* /*type*/) { return -1; }
  virtual int32_t CurrentPlayoutDeviceType(int* /*type*/) { return -1; }
  virtual int32_t MinMicrophoneVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t SetApplicationVolume(uint32_t /*volume*/) { return -1; }
  virtual int32_t ApplicationVolume(uint32_t* /*volume*/) const { return -1; }
  virtual int32_t SetApplicationMute(bool /*enable*/) { return -1; }
  virtual int32_t ApplicationMute(bool* /*enabled*/) const { return -1; }
  virtual int32_t SetMicrophoneBoost(float /*boost*/) { return -1; }
  virtual int32_t MicrophoneBoost(float* /*maximum*/, float* /*minimum*/, float* /*step*/,
                                  float* /*level*/) const {
    return -1;
  }
  virtual int32_t CPULoad(uint16_t* /*load*/) const { return -1; }
  virtual int32_t SetRecordingSampleRate(uint32_t /*rate*/) { return -1; }
  virtual int32_t RecordingSampleRate(uint32_t* /*rate*/) const { return -1; }
  virtual int32_t PlayoutSampleRate(uint32_t* /*rate*/) const { return -1; }
  virtual bool BuiltInAECIsAvailable() const { return false; }
  virtual int32_t EnableBuiltInAEC(bool /*enable*/) { return -1; }
  virtual bool BuiltInAECIsEnabled() const { return false; }
  virtual int32_t SetAudioMode(int /*mode*/) { return -1; }
  virtual int32_t GetAudioMode() const { return -1; }
  // Played-out audio for the external render sink: `samples` per channel
  // into `buffer`; the device's own result (-1 from a device without it).
  virtual int32_t pullAudioFrameExtDevice(int32_t /*samples*/, int32_t /*bytesPerSample*/,
                                          int32_t /*channels*/, int32_t /*sampleRate*/,
                                          void* /*buffer*/, int64_t* /*renderTimeMs*/,
                                          int32_t* /*avsyncType*/) {
    return -1;
  }
};

class EngineAudioProcessing {
 public:
  virtual ~EngineAudioProcessing() = default;
  virtual int set_device_sample_rate_hz(int rate) = 0;
  virtual int set_sample_rate_hz(int rate) = 0;
  virtual int set_num_channels(int input, int output) = 0;
  virtual int set_num_reverse_channels(int channels) = 0;
  virtual int EnableHighPassFilter(bool enable) = 0;
  virtual int enable_drift_compensation(bool enable) = 0;
  virtual int SetNoiseSuppressionLevel(int level) = 0;
  virtual int SetNoiseSuppressionHbLevel(int level) = 0;
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int set_agc_mode(int mode) = 0;
  virtual int EnableGainControl(bool enable) = 0;
  virtual int EnableLevelEstimator(bool enable) = 0;
  virtual int EnableExceptionDetection(bool enable) = 0;
  // The capture side (defaults: a module that does nothing to the frame).
  virtual int ProcessStream(AudioFrame* /*frame*/) { return 0; }
  // The step after processing, on the block as it goes on to be sent.
  virtual void PostProcessStream(const AudioFrame& /*frame*/) {}
  virtual int set_stream_delay_ms(int /*delayMs*/) { return 0; }
  virtual int set_stream_analog_level(int /*level*/) { return 0; }
  virtual int stream_analog_level() const { return 0; }
  // What the send payload carries of the last processed frame: the level
  // estimate, the noise value and the voice score (0..1).
  virtual int LevelValue() const { return 0; }
  virtual int NoiseValue() const { return 0; }
  virtual float VoiceScore() const { return 0.f; }
  // Signal statistics per measuring point (0 near-end input, 1 near-end
  // output, 2 encoder input, 3 far-end input): blocks handed in, their
  // level, whether they were too small or all zero.
  virtual void MeasuringPoint(int /*point*/, const int16_t* /*samples*/, int /*count*/) {}
  virtual int SignalLevel(int /*point*/) const { return 0; }
  virtual bool SignalTooSmall(int /*point*/) const { return false; }
  virtual bool SignalAllZeros(int /*point*/) const { return false; }
  virtual int HowlingScore() const { return 0; }
  // The stream delay last set (ms) and the clock drift of the block, taken
  // while drift compensation is on.
  virtual int stream_delay_ms() const { return 0; }
  virtual bool DriftCompensationEnabled() const { return false; }
  virtual void set_stream_drift_samples(int /*drift*/) {}
  // The echo canceller's figures of the last block (-1 when they cannot be
  // read) and its echo state check (1: echo present).
  struct EchoMetricValues {
    int echoPathState = -1;
    int erl = -1;
    int erle = -1;
    int rerl = -1;
    int aNlp = -1;
    int extra = -1;
  };
  virtual int EchoMetrics(EchoMetricValues* /*values*/) const { return -1; }
  virtual int EchoState() const { return 0; }
  // Switches and their states (defaults: a module without them).
  virtual int EnableNoiseSuppression(bool /*enable*/) { return -1; }
  virtual int EnableNoiseSuppressionHb(bool /*enable*/) { return -1; }
  virtual bool NoiseSuppressionEnabled() const { return false; }
  virtual int NoiseSuppressionLevel() const { return 0; }
  virtual int set_compression_gain_db(int /*gain*/) { return -1; }
  virtual bool GainControlEnabled() const { return false; }
  virtual int agc_mode() const { return 0; }
  virtual int EnableEchoCancellation(bool /*enable*/) { return -1; }
  virtual bool EchoCancellationEnabled() const { return false; }
  // 0 low, 1 moderate, 2 high.
  virtual int set_suppression_level(int /*level*/) { return -1; }
  virtual int EnableEchoControlMobile(bool /*enable*/) { return -1; }
  virtual bool EchoControlMobileEnabled() const { return false; }
  virtual int set_delay_offset_ms(int /*offset*/) { return -1; }
  virtual int delay_offset_ms() const { return 0; }
  virtual int EnableMusicDetection(bool /*enable*/) { return -1; }
  virtual int SetCaptureLevelMultiplier(float /*multiplier*/) { return -1; }
  virtual float CaptureLevelMultiplier() const { return 1.f; }
  // Source separation.
  virtual int EnableBss(bool /*enable*/) { return -1; }
  virtual bool BssEnabled() const { return false; }
  virtual int SetBssTargetAngle(float /*degrees*/) { return -1; }
  virtual int SetBssMicSpacing(float /*centimetres*/) { return -1; }
  virtual int SetBssDoaTracking(bool /*enable*/) { return -1; }
  virtual int SetDownlinkCompression(bool /*enable*/) { return -1; }
  virtual int SetTransientSuppression(bool /*enable*/) { return -1; }
  virtual bool TransientSuppressionEnabled() const { return false; }
  // Voice detection with the near-end pitch smoother.
  virtual int SetVoiceOverMode(bool /*enable*/) { return -1; }
  // Gain control's configuration beyond its mode.
  virtual int set_target_level_dbfs(int /*level*/) { return -1; }
  virtual int target_level_dbfs() const { return 0; }
  virtual int compression_gain_db() const { return 0; }
  virtual int enable_limiter(bool /*enable*/) { return -1; }
  virtual bool limiter_enabled() const { return false; }
  virtual void SetMagicIdRouting(int /*magicId*/, int /*routing*/) {}
  // The full echo canceller beyond its switch (drift compensation above).
  virtual int SetAecExtraParams(int /*a*/, int /*b*/, int /*c*/, int /*d*/) { return -1; }
  virtual int EnableAutoDelayOffset(bool /*enable*/) { return -1; }
  virtual bool AutoDelayOffsetEnabled() const { return false; }
  virtual int enable_metrics(bool /*enable*/) { return -1; }
  virtual bool are_metrics_enabled() const { return false; }
  virtual int enable_delay_logging(bool /*enable*/) { return -1; }
  virtual bool is_delay_logging_enabled() const { return false; }
  virtual int GetDelayMetrics(int* /*median*/, int* /*std*/, float* /*fraction*/) { return -1; }
  // The mobile canceller.
  virtual int set_aecm_routing_mode(int /*mode*/) { return -1; }
  virtual int enable_comfort_noise(bool /*enable*/) { return -1; }
  virtual int set_aecm_magic_id(int /*magicId*/) { return -1; }
  virtual bool HighPassFilterEnabled() const { return false; }
  virtual int EnableVoiceDetection(bool /*enable*/) { return -1; }
  virtual bool VoiceDetectionEnabled() const { return false; }
  // 0 very low .. 3 high.
  virtual int set_voice_likelihood(int /*likelihood*/) { return -1; }
  virtual bool MusicDetectionEnabled() const { return false; }
  virtual int SetHowlingControl(bool /*enable*/) { return -1; }
  virtual int StartDebugRecording(const char* /*directory*/) { return -1; }
  virtual int StopDebugRecording() { return -1; }
  // The near-end effects chain.
  virtual int EnableEffects(bool /*enable*/) { return -1; }
  virtual int SetEffectPitch(int /*percent*/) { return -1; }
  virtual int SetEffectReverb(int /*key*/, int /*value*/) { return -1; }
  virtual int SetEffectEqualizer(int /*band*/, int /*gain*/) { return -1; }
  virtual int SetVoiceChanger(int /*preset*/) { return -1; }
  virtual int SetReverbPreset(int /*preset*/) { return -1; }
  // The playout (far-end) side, run by the output mixer (defaults: a module
  // without one). The hook may replace the frame's samples; true when it
  // produced a signal of its own.
  virtual bool RenderHook(AudioFrame* /*frame*/) { return false; }
  virtual void SetRenderState(int /*value*/) {}
  // The value set last, moved on by the capture and far-end analysis calls.
  virtual int RenderState() const { return 0; }
  virtual int ProcessingRate() const { return 16000; }
  virtual int ProcessRender(AudioFrame* /*frame*/, bool /*farEnd*/) { return 0; }
  virtual void MeasureRenderLevel(const AudioFrame& /*frame*/) {}
  // The echo canceller's far-end input, at the processing rate.
  virtual int AnalyzeFarEnd(AudioFrame* /*frame*/) { return 0; }
  // 2 x (any user's flag bit 1) + (any user's flag bit 0 or an audible file).
  virtual void SetFarEndActivity(int /*value*/) {}
  virtual int FarEndActivity() const { return 0; }
};

class EngineCodingModule : public Module {
 public:
  virtual ~EngineCodingModule() = default;
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t InitializeSender() = 0;
  // Null removes the callback.
  virtual int32_t RegisterTransportCallback(EncodedPayloadCallback* callback) = 0;
  virtual int32_t RegisterVADCallback(VadDecisionCallback* callback) = 0;
  virtual int32_t RegisterSendCodec(const CodecInst& codec) = 0;
  virtual int32_t RegisterReceiveCodec(const CodecInst& codec) = 0;
  // The recorder's file callback for the engine's own sent audio (null: none).
  virtual void RegisterFileCallback(ACMAudioFileCallback* callback) = 0;
  // The codec table: its size and one entry (-1 when it cannot be read).
  virtual int NumberOfCodecs() = 0;
  virtual int Codec(int index, CodecInst* codec) = 0;
  // Drops buffered input and resets the encoder.
  virtual int32_t ResetEncoder() = 0;
  virtual void SetSendTimestamp(uint32_t timestamp) = 0;
  // Send side (defaults: a module without one). The 10 ms input is encoded
  // by Process, which hands each payload to the transport callback.
  virtual int32_t SendCodec(CodecInst* /*codec*/) const { return -1; }
  virtual int32_t Add10MsData(const AudioFrame& /*frame*/) { return -1; }
  virtual void ClearCodecInternalBuffer() {}
  // Channels, rate (Hz) and bitrate (bps) of what is sent; -1 when none.
  virtual int32_t SendStatistics(int* /*channels*/, int* /*sampleRate*/, int* /*bitrate*/) {
    return -1;
  }
  // The codec of the last received packet.
  virtual int32_t ReceiveCodec(CodecInst* /*codec*/) const { return -1; }
  // Whether the record names a codec the module can send.
  virtual bool IsValidCodec(const CodecInst& /*codec*/) const { return false; }
  virtual int32_t SetVAD(bool /*dtx*/, bool /*vad*/, int /*mode*/) { return -1; }
  virtual int32_t VAD(bool* /*dtx*/, bool* /*vad*/, int* /*mode*/) const { return -1; }
  virtual int32_t SetDtxMode(int /*mode*/) { return -1; }
  virtual int32_t SetREDStatus(bool /*enable*/) { return -1; }
  // The bandwidth (bps) the encoder's bitrate cap is derived from.
  virtual int32_t SetAudioBandwidth(int /*bandwidth*/) { return -1; }
  // The RTP time stamp now being played out.
  virtual int32_t PlayoutTimestamp(uint32_t* /*timestamp*/) { return -1; }
  // The jitter buffer's playout mode (0..3).
  virtual int32_t SetPlayoutMode(int /*mode*/) { return -1; }
  virtual int32_t PlayoutMode() const { return 0; }
  virtual bool REDStatus() const { return false; }
};

class EngineOutputMixer {
 public:
  virtual ~EngineOutputMixer() = default;
  virtual void SetRemoteAudioStateObserver(RemoteAudioStateObserver* observer) = 0;
  // The file and effect mixing its playout step runs (null: none).
  virtual void SetFileEffectMixer(FileEffectMixer* /*mixer*/) {}
  virtual void SetStatisticsSink(JitterStatisticsCallBack* sink) = 0;
  // 0 or -1 each.
  virtual int SetRecapPlaying(bool playing) = 0;
  virtual int SetBweEnable(bool enable) = 0;
  virtual int SetRecapEnable(bool enable) = 0;
  virtual int SetVolumeReport(int intervalMs, int smooth) = 0;
  virtual int SetRenderRawFormat(int sampleRate, int channels, int mode) = 0;
  virtual int SetRenderRawInterval(int samples) = 0;
  // Receive side: the framing a user's sender reports (samples per packet,
  // frames per packet, interleave depth) and one encoded frame for the user,
  // whose player the mixer makes on the first frame. The push answers the
  // player's result (negative on failure).
  virtual void SetFraming(unsigned int uid, int frameSamples, int frames, int interleave) = 0;
  virtual int PushPacket(unsigned int uid, const uint8_t* data, uint16_t length,
                         uint8_t payloadType, uint32_t timeStamp, uint16_t sequenceNumber,
                         uint8_t level, uint8_t flags) = 0;
  // Receive settings: uid 0 for the delays means every user and the
  // default for new ones. 0 or -1 each.
  virtual int SetMaximumPlayoutDelay(unsigned int uid, int delayMs) = 0;
  virtual int SetMinimumPlayoutDelay(unsigned int uid, int delayMs) = 0;
  // The mix's playout gain as volume / 100; -1 from a mixer without one.
  virtual int SetPlayoutGain(int /*volume*/) { return -1; }
  virtual int SetAudioRouting(int routing) = 0;
  virtual int SetExternalJitterInfo(unsigned int uid, int delayMs, bool flag) = 0;
  virtual int SetDtxMode(int mode) = 0;
  // One 10 ms playout block (nChannels 1 or 2, nBytesPerSample per sample
  // frame); 0, or -1 when the final resampling failed.
  virtual int32_t PullPlayoutAudio(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                   uint32_t samplesPerSec, int16_t* audioSamples,
                                   uint32_t& nSamplesOut) = 0;
  // Per-user questions of the A/V sync side; -1 for an unknown uid (and from
  // a mixer without users).
  virtual int SetInitialPlayoutDelay(unsigned int /*uid*/, int /*delayMs*/) { return -1; }
  virtual int GetPlayoutTimestamp(unsigned int /*uid*/, uint32_t& /*timestamp*/) { return -1; }
  virtual int GetNTP(unsigned int /*uid*/, uint32_t& /*a*/, uint32_t& /*b*/) { return -1; }
  virtual int GetUserDelayValue(unsigned int /*uid*/, int& /*value*/) { return -1; }
  virtual int GetLastPacketTime(unsigned int /*uid*/, int64_t& /*ms*/) { return -1; }
  virtual int GetJitterDelayMs(unsigned int /*uid*/, int& /*delayMs*/) { return -1; }
  // The receive-side mute of one user (the server said it muted or stopped
  // its audio).
  virtual int SetUserReceiveMute(unsigned int /*uid*/, bool /*muted*/) { return -1; }
  // Hands out at once what the user's jitter buffer still holds, in 10 ms
  // blocks as the playout step would (to the user's file and the frame
  // observer; not into the mix), so a leaving user's last audio is written
  // before its files close. uid 0: every user's, within a second in all.
  // The blocks handed out; -1 for an unknown uid.
  virtual int DrainUser(unsigned int /*uid*/) { return -1; }
  // The same for one leaving user without waiting for the playout clock:
  // its own next steps hand the blocks out after the user's packets so far,
  // and done(blocks) follows on the clock's thread. A mixer without a
  // clock's steps drains on the caller.
  virtual int DrainUserOnClock(unsigned int uid, std::function<void(int)> done) {
    const int blocks = DrainUser(uid);
    if (done) done(blocks < 0 ? 0 : blocks);
    return blocks < 0 ? -1 : 0;
  }
  // The clock stopped: the drains still waiting for its steps, on the caller.
  virtual void FinishClockDrains() {}
  // To one user's (or every user's) coding-module receiver.
  virtual void SetUserReceiverOption(unsigned int /*uid*/, bool /*flag*/) {}
  virtual void NotifyUserReceiver(unsigned int /*uid*/) {}
  virtual void NotifyAllUserReceivers() {}
  // The engine's processing module (not owned; it outlives the mixer).
  virtual void SetAudioProcessing(EngineAudioProcessing* /*apm*/) {}
  // The far-end record frame of the last pull, at the device rate before
  // the device's channel layout (what call recording reads); null from a
  // mixer without one.
  virtual const AudioFrame* FarEndRecordFrame() const { return nullptr; }
  // False while a playout pull has nothing to mix (no user, no file); a
  // mixer that cannot tell answers true.
  virtual bool HasWork() { return true; }
};

struct AudioEngineModuleCreators {
  // (instance id, audio layer); the result holds one reference.
  EngineAudioDevice* (*createDevice)(int32_t id, int32_t layer);
  EngineAudioProcessing* (*createProcessing)(int32_t id);
  EngineCodingModule* (*createCoding)(int32_t id);
  EngineOutputMixer* (*createMixer)(int32_t id);
  // Null uses the media engine's process thread.
  ProcessThread* (*createProcessThread)(const char* name);
  void (*destroyProcessThread)(ProcessThread* thread);
  // Preferred over createMixer when set: the mixer reads its parameters
  // through the engine's context.
  EngineOutputMixer* (*createMixerIn)(int32_t id, tavro::media::MediaEngineContext* context);
};

// Null restores "nothing installed": engines are then not created.
void setAudioEngineModuleCreators(const AudioEngineModuleCreators* creators);
const AudioEngineModuleCreators* audioEngineModuleCreators();

}  // namespace TavroRTC
