// Fakes of the modules the audio engine owns (the external audio device,
// audio processing, send-side coding module, output mixer, and a process
// thread that can refuse to start), made through the engine's module
// creators. Each call is logged into one EngineCallLog as "prefix:name(args)";
// a named operation can be made to fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chat_engine/audio_engine/engine_modules.h"
#include "media_engine/engine_call_log.h"

namespace tavro {
namespace me_test {

// The failures and answers shared by the fakes of one test.
struct EngineModuleScript {
  std::set<std::string> failing;  // names of operations answering -1
  int device_init_code = 0;
  bool speaker = true;
  bool microphone = true;
  bool stereo_playout = false;
  // The coding module's table; empty: the media engine's own table.
  std::vector<TavroRTC::CodecInst> codecs;
  bool use_codecs = false;
  bool Fails(const std::string& name) const { return failing.count(name) > 0; }
};

class FakeEngineAudioDevice : public TavroRTC::EngineAudioDevice {
 public:
  FakeEngineAudioDevice(EngineCallLog* log, const EngineModuleScript* script)
      : log_(log), script_(script) {}
  int32_t AddRef() override { return ++refs_; }
  int32_t Release() override;
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override { return 1000; }
  int32_t Process() override { return 0; }
  int32_t RegisterEventObserver(TavroRTC::DeviceEventObserver* observer) override;
  int32_t RegisterAudioCallback(TavroRTC::AudioTransport* callback) override;
  void EnableExternalDevice(bool enable) override;
  int32_t Init() override;
  int32_t Terminate() override { return Call("Terminate"); }
  int32_t SetPlayoutDevice(uint16_t index) override {
    return Select(&playout_device, std::to_string(index), "SetPlayoutDevice");
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    return Select(&recording_device, std::to_string(index), "SetRecordingDevice");
  }
  int32_t SetPlayoutDeviceKind(int32_t kind) override {
    return Select(&playout_device, "kind " + std::to_string(kind), "SetPlayoutDevice");
  }
  int32_t SetRecordingDeviceKind(int32_t kind) override {
    return Select(&recording_device, "kind " + std::to_string(kind), "SetRecordingDevice");
  }
  int32_t SetPlayoutDeviceById(const char* id) override {
    return Select(&playout_device, std::string("id ") + id, "SetPlayoutDevice");
  }
  int32_t SetRecordingDeviceById(const char* id) override {
    return Select(&recording_device, std::string("id ") + id, "SetRecordingDevice");
  }
  int32_t SetRecordingChannel(int32_t channel) override {
    recording_channel = channel;
    return Call("SetRecordingChannel");
  }
  int32_t CurrentRecordingDeviceName(char* name) override {
    snprintf(name, kDeviceNameSize, "%s", current_recording_name.c_str());
    return Call("CurrentRecordingDeviceName");
  }
  int32_t CurrentPlayoutDeviceName(char* name) override {
    snprintf(name, kDeviceNameSize, "%s", current_playout_name.c_str());
    return Call("CurrentPlayoutDeviceName");
  }
  int32_t SetAGC(bool on) override { return Store(&device_agc, on, "SetAGC"); }
  int32_t CurrentRecordingDeviceInfo(char* a, char* b) override {
    snprintf(a, kDeviceNameSize, "%s", "recording info a");
    snprintf(b, kDeviceNameSize, "%s", "recording info b");
    return Call("CurrentRecordingDeviceInfo");
  }
  int32_t CurrentPlayoutDeviceInfo(char* a, char* b) override {
    snprintf(a, kDeviceNameSize, "%s", "playout info a");
    snprintf(b, kDeviceNameSize, "%s", "playout info b");
    return Call("CurrentPlayoutDeviceInfo");
  }
  int32_t CurrentRecordingDeviceType(int* type) override {
    *type = recording_type;
    return Call("CurrentRecordingDeviceType");
  }
  int32_t CurrentPlayoutDeviceType(int* type) override {
    *type = playout_type;
    return Call("CurrentPlayoutDeviceType");
  }
  int32_t MinMicrophoneVolume(uint32_t* v) const override {
    return Read(v, min_microphone_volume, "MinMicrophoneVolume");
  }
  int32_t SetApplicationVolume(uint32_t v) override {
    return Store(&application_volume, v, "SetApplicationVolume");
  }
  int32_t ApplicationVolume(uint32_t* v) const override {
    return Read(v, application_volume, "ApplicationVolume");
  }
  int32_t SetApplicationMute(bool on) override { return Store(&application_mute, on, "SetApplicationMute"); }
  int32_t ApplicationMute(bool* on) const override { return Read(on, application_mute, "ApplicationMute"); }
  int32_t SetMicrophoneBoost(float b) override { return Store(&microphone_boost, b, "SetMicrophoneBoost"); }
  int32_t MicrophoneBoost(float* maximum, float* minimum, float* step, float* level) const override {
    *maximum = 4.f;
    *minimum = 1.f;
    *step = .5f;
    *level = microphone_boost;
    return script_->Fails("MicrophoneBoost") ? -1 : 0;
  }
  int32_t CPULoad(uint16_t* load) const override { return Read(load, cpu_load, "CPULoad"); }
  int32_t SetRecordingSampleRate(uint32_t r) override {
    return Store(&recording_rate, r, "SetRecordingSampleRate");
  }
  int32_t RecordingSampleRate(uint32_t* r) const override {
    return Read(r, recording_rate, "RecordingSampleRate");
  }
  int32_t PlayoutSampleRate(uint32_t* r) const override { return Read(r, playout_rate, "PlayoutSampleRate"); }
  bool BuiltInAECIsAvailable() const override { return builtin_aec_available; }
  int32_t EnableBuiltInAEC(bool on) override { return Store(&builtin_aec, on, "EnableBuiltInAEC"); }
  bool BuiltInAECIsEnabled() const override { return builtin_aec; }
  int32_t SetAudioMode(int mode) override { return Store(&audio_mode, mode, "SetAudioMode"); }
  int32_t GetAudioMode() const override { return audio_mode; }
  int recording_type = 0;
  int playout_type = 0;
  uint32_t min_microphone_volume = 0;
  uint32_t application_volume = 0;
  bool application_mute = false;
  float microphone_boost = 1.f;
  uint16_t cpu_load = 0;
  uint32_t recording_rate = 0;
  uint32_t playout_rate = 0;
  bool builtin_aec_available = false;
  bool builtin_aec = false;
  int audio_mode = 0;
  int16_t PlayoutDevices() override { return playout_devices; }
  int16_t RecordingDevices() override { return recording_devices; }
  int32_t PlayoutIsAvailable(bool* a) override {
    *a = script_->speaker;
    return Call("PlayoutIsAvailable");
  }
  int32_t RecordingIsAvailable(bool* a) override {
    *a = script_->microphone;
    return Call("RecordingIsAvailable");
  }
  int32_t ActiveAudioLayer(int32_t* layer) const override {
    *layer = active_layer;
    return script_->Fails("ActiveAudioLayer") ? -1 : 0;
  }
  // Volumes and mutes: the stored values, their maximums, scriptable failures.
  int32_t SetSpeakerVolume(uint32_t v) override { return Store(&speaker_volume, v, "SetSpeakerVolume"); }
  int32_t SpeakerVolume(uint32_t* v) const override { return Read(v, speaker_volume, "SpeakerVolume"); }
  int32_t MaxSpeakerVolume(uint32_t* v) const override {
    return Read(v, max_speaker_volume, "MaxSpeakerVolume");
  }
  int32_t SetMicrophoneVolume(uint32_t v) override {
    return Store(&microphone_volume, v, "SetMicrophoneVolume");
  }
  int32_t MicrophoneVolume(uint32_t* v) const override {
    return Read(v, microphone_volume, "MicrophoneVolume");
  }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override {
    return Read(v, max_microphone_volume, "MaxMicrophoneVolume");
  }
  int32_t SetSpeakerMute(bool on) override { return Store(&speaker_mute, on, "SetSpeakerMute"); }
  int32_t SpeakerMute(bool* on) const override { return Read(on, speaker_mute, "SpeakerMute"); }
  int32_t SetMicrophoneMute(bool on) override {
    return Store(&microphone_mute, on, "SetMicrophoneMute");
  }
  int32_t MicrophoneMute(bool* on) const override {
    return Read(on, microphone_mute, "MicrophoneMute");
  }
  int32_t SpeakerIsAvailable(bool* available) override;
  int32_t InitSpeaker() override { return Call("InitSpeaker"); }
  int32_t MicrophoneIsAvailable(bool* available) override;
  int32_t InitMicrophone() override { return Call("InitMicrophone"); }
  int32_t StereoPlayoutIsAvailable(bool* available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoRecordingIsAvailable(bool* available) override;
  int32_t SetStereoRecording(bool) override { return Call("SetStereoRecording"); }
  int32_t StopPlayout() override;
  int32_t StopRecording() override;
  bool Playing() const override { return playing; }
  void WakeClock() override { ++clock_wakes; }
  std::atomic<int> clock_wakes{0};
  int32_t PlayoutGlitches() override { return playout_glitches.load(); }
  // What PlayoutGlitches answers (negative: no count kept).
  std::atomic<int> playout_glitches{-1};
  int32_t PlayoutDelay(uint16_t* delayMs) const override {
    const int d = playout_delay_ms.load();
    if (d < 0 || !delayMs) return -1;
    *delayMs = static_cast<uint16_t>(d);
    return 0;
  }
  // What PlayoutDelay answers (negative: it fails).
  std::atomic<int> playout_delay_ms{-1};
  bool Recording() const override { return recording; }
  int32_t GetLoudspeakerStatus(int* route) override;
  int32_t SetPlayoutSampleRate(uint32_t rate) override;
  int32_t ChangedDeviceKind() override { return changed_kind; }
  bool NextChangedDevice(char* deviceId, size_t idSize, int* state, int* type) override;
  int32_t RecordingDeviceName(uint16_t index, char* name, char* id) override;
  int32_t PlayoutDeviceName(uint16_t index, char* name, char* id) override;
  int32_t InitRecording() override { return Call("InitRecording"); }
  int32_t StartRecording() override;
  int32_t InitPlayout() override { return Call("InitPlayout"); }
  int32_t StartPlayout() override;
  // Runs once playing, before StartPlayout returns: a device's first pull.
  std::function<void()> onStartPlayout;
  int32_t RuntimeState(int* state, int* value) override {
    *state = runtime_state;
    *value = runtime_value;
    return 0;
  }

  TavroRTC::DeviceEventObserver* observer = nullptr;
  TavroRTC::AudioTransport* callback = nullptr;
  bool playing = false;
  bool recording = false;
  int route = 1;
  int runtime_state = 0;
  // Device list changes: the side and the devices still to be read
  // (id, state, type); the name of device 0 on both sides.
  int changed_kind = 0;
  struct ChangedDevice {
    std::string id;
    int state;
    int type;
  };
  std::vector<ChangedDevice> changed_devices;
  std::string device_name = "Loopback Device";
  int runtime_value = 0;
  uint32_t speaker_volume = 0;
  uint32_t max_speaker_volume = 255;
  uint32_t microphone_volume = 0;
  uint32_t max_microphone_volume = 255;
  bool speaker_mute = false;
  bool microphone_mute = false;
  std::string current_playout_name = "Speakers";
  std::string current_recording_name = "Microphone";
  int16_t playout_devices = 1;
  int16_t recording_devices = 1;
  int32_t active_layer = 0;
  int32_t recording_channel = -1;
  bool device_agc = false;
  // The selected devices: "<index>", "kind <n>" or "id <id>"; empty: none.
  std::string playout_device;
  std::string recording_device;

 private:
  int32_t Call(const std::string& name);
  // A failing setter leaves the stored value as it was.
  template <typename T, typename V>
  int32_t Store(T* field, V value, const char* name) {
    if (script_->Fails(name)) return Call(name);
    *field = static_cast<T>(value);
    return Call(name);
  }
  template <typename T>
  int32_t Read(T* out, T value, const char* name) const {
    log_->Add(std::string("adm:") + name);
    if (script_->Fails(name)) return -1;
    *out = value;
    return 0;
  }
  int32_t Select(std::string* field, const std::string& which, const char* name) {
    if (!script_->Fails(name)) *field = which;
    return Call(name);
  }
  EngineCallLog* log_;
  const EngineModuleScript* script_;
  int refs_ = 1;
};

class FakeEngineAudioProcessing : public TavroRTC::EngineAudioProcessing {
 public:
  FakeEngineAudioProcessing(EngineCallLog* log, const EngineModuleScript* script)
      : log_(log), script_(script) {}
  int set_device_sample_rate_hz(int rate) override { return Call("set_device_sample_rate_hz", rate); }
  int set_sample_rate_hz(int rate) override { return Call("set_sample_rate_hz", rate); }
  int set_num_channels(int input, int output) override {
    return Call("set_num_channels", input, output);
  }
  int set_num_reverse_channels(int channels) override {
    return Call("set_num_reverse_channels", channels);
  }
  int EnableHighPassFilter(bool enable) override {
    return Keep(&hpf_on, enable, Call("EnableHighPassFilter", enable));
  }
  int enable_drift_compensation(bool enable) override {
    return Keep(&drift_on, enable, Call("enable_drift_compensation", enable));
  }
  int SetNoiseSuppressionHbLevel(int level) override {
    return Call("SetNoiseSuppressionHbLevel", level);
  }
  int set_analog_level_limits(int minimum, int maximum) override {
    return Call("set_analog_level_limits", minimum, maximum);
  }
  int EnableLevelEstimator(bool enable) override { return Call("EnableLevelEstimator", enable); }
  int EnableExceptionDetection(bool enable) override {
    return Call("EnableExceptionDetection", enable);
  }
  // Capture side: each processed frame is counted (not logged: one per
  // 10 ms); the payload values are what the test sets.
  int ProcessStream(TavroRTC::AudioFrame*) override {
    ++processed;
    return script_->Fails("ProcessStream") ? -1 : 0;
  }
  int LevelValue() const override { return level_value; }
  int NoiseValue() const override { return noise_value; }
  float VoiceScore() const override { return voice_score; }
  void MeasuringPoint(int point, const int16_t*, int) override {
    if (point >= 0 && point < 4) ++measured[point];
  }
  int SignalLevel(int point) const override { return point >= 0 && point < 4 ? levels[point] : 0; }
  bool SignalTooSmall(int point) const override { return point >= 0 && point < 4 && too_small[point]; }
  bool SignalAllZeros(int point) const override { return point >= 0 && point < 4 && all_zeros[point]; }
  int HowlingScore() const override { return howling; }
  // The block's stream settings are kept; the recommendation, drift switch,
  // echo figures and echo state are what the test sets.
  int set_stream_delay_ms(int ms) override {
    stream_delay = ms;
    return 0;
  }
  int stream_delay_ms() const override { return stream_delay; }
  int set_stream_analog_level(int level) override {
    analog_levels.push_back(level);
    return 0;
  }
  int stream_analog_level() const override { return recommended_level; }
  bool DriftCompensationEnabled() const override { return drift_on; }
  void set_stream_drift_samples(int drift) override { drifts.push_back(drift); }
  int EchoMetrics(EchoMetricValues* values) const override {
    if (script_->Fails("EchoMetrics")) return -1;
    if (echo_metrics_result == 0) *values = echo_metrics;
    return echo_metrics_result;
  }
  int EchoState() const override { return echo_state; }
  int stream_delay = 0;
  std::vector<int> analog_levels;
  int recommended_level = 0;
  bool drift_on = false;
  std::vector<int> drifts;
  EchoMetricValues echo_metrics;
  int echo_metrics_result = 0;
  int echo_state = 0;
  // Switches keep what they are told unless scripted to fail.
  int SetNoiseSuppressionLevel(int level) override {
    return Keep(&ns_level, level, Call("SetNoiseSuppressionLevel", level));
  }
  int EnableNoiseSuppression(bool on) override {
    return Keep(&ns_on, on, Call("EnableNoiseSuppression", on));
  }
  int EnableNoiseSuppressionHb(bool on) override {
    return Keep(&ns_hb_on, on, Call("EnableNoiseSuppressionHb", on));
  }
  bool NoiseSuppressionEnabled() const override { return ns_on; }
  int NoiseSuppressionLevel() const override { return ns_level; }
  int set_compression_gain_db(int gain) override {
    return Keep(&compression_gain, gain, Call("set_compression_gain_db", gain));
  }
  int set_agc_mode(int mode) override { return Keep(&agc, mode, Call("set_agc_mode", mode)); }
  int EnableGainControl(bool on) override { return Keep(&agc_on, on, Call("EnableGainControl", on)); }
  bool GainControlEnabled() const override { return agc_on; }
  int agc_mode() const override { return agc; }
  int EnableEchoCancellation(bool on) override {
    return Keep(&aec_on, on, Call("EnableEchoCancellation", on));
  }
  bool EchoCancellationEnabled() const override { return aec_on; }
  int set_suppression_level(int level) override {
    return Keep(&suppression, level, Call("set_suppression_level", level));
  }
  int EnableEchoControlMobile(bool on) override {
    return Keep(&aecm_on, on, Call("EnableEchoControlMobile", on));
  }
  bool EchoControlMobileEnabled() const override { return aecm_on; }
  int set_delay_offset_ms(int ms) override { return Keep(&delay_offset, ms, Call("set_delay_offset_ms", ms)); }
  int delay_offset_ms() const override { return delay_offset; }
  int EnableMusicDetection(bool on) override { return Keep(&music_on, on, Call("EnableMusicDetection", on)); }
  bool MusicDetectionEnabled() const override { return music_on; }
  int SetCaptureLevelMultiplier(float m) override {
    return Keep(&multiplier, m, Call("SetCaptureLevelMultiplier", static_cast<int>(m * 100)));
  }
  float CaptureLevelMultiplier() const override { return multiplier; }
  int EnableBss(bool on) override { return Keep(&bss_on, on, Call("EnableBss", on)); }
  bool BssEnabled() const override { return bss_on; }
  // Angles and spacings are logged in hundredths.
  int SetBssTargetAngle(float d) override {
    return Keep(&bss_angle, d, Call("SetBssTargetAngle", static_cast<int>(d * 100)));
  }
  int SetBssMicSpacing(float cm) override {
    return Keep(&bss_spacing, cm, Call("SetBssMicSpacing", static_cast<int>(cm * 100)));
  }
  int SetBssDoaTracking(bool on) override { return Keep(&doa_on, on, Call("SetBssDoaTracking", on)); }
  int SetDownlinkCompression(bool on) override {
    return Keep(&downlink_compression, on, Call("SetDownlinkCompression", on));
  }
  int SetTransientSuppression(bool on) override {
    return Keep(&transient_on, on, Call("SetTransientSuppression", on));
  }
  bool TransientSuppressionEnabled() const override { return transient_on; }
  int SetVoiceOverMode(bool on) override { return Keep(&voice_over, on, Call("SetVoiceOverMode", on)); }
  int set_target_level_dbfs(int v) override { return Keep(&target_level, v, Call("set_target_level_dbfs", v)); }
  int target_level_dbfs() const override { return target_level; }
  int compression_gain_db() const override { return compression_gain; }
  int enable_limiter(bool on) override { return Keep(&limiter_on, on, Call("enable_limiter", on)); }
  bool limiter_enabled() const override { return limiter_on; }
  void SetMagicIdRouting(int magicId, int routing) override {
    Call("SetMagicIdRouting", magicId, routing);
  }
  int SetAecExtraParams(int a, int b, int c, int d) override {
    log_->Add("apm:SetAecExtraParams(" + std::to_string(a) + "," + std::to_string(b) + "," +
              std::to_string(c) + "," + std::to_string(d) + ")");
    return script_->Fails("SetAecExtraParams") ? -1 : 0;
  }
  int EnableAutoDelayOffset(bool on) override {
    return Keep(&auto_delay_on, on, Call("EnableAutoDelayOffset", on));
  }
  bool AutoDelayOffsetEnabled() const override { return auto_delay_on; }
  int enable_metrics(bool on) override { return Keep(&metrics_on, on, Call("enable_metrics", on)); }
  bool are_metrics_enabled() const override { return metrics_on; }
  int enable_delay_logging(bool on) override {
    return Keep(&delay_logging_on, on, Call("enable_delay_logging", on));
  }
  bool is_delay_logging_enabled() const override { return delay_logging_on; }
  int GetDelayMetrics(int* median, int* std, float* fraction) override {
    if (script_->Fails("GetDelayMetrics")) return -1;
    *median = delay_median;
    *std = delay_std;
    *fraction = 0.5f;
    return 0;
  }
  int set_aecm_routing_mode(int m) override { return Keep(&aecm_route, m, Call("set_aecm_routing_mode", m)); }
  int enable_comfort_noise(bool on) override {
    return Keep(&comfort_noise, on, Call("enable_comfort_noise", on));
  }
  int set_aecm_magic_id(int id) override { return Keep(&aecm_magic, id, Call("set_aecm_magic_id", id)); }
  bool HighPassFilterEnabled() const override { return hpf_on; }
  int EnableVoiceDetection(bool on) override { return Keep(&vad_on, on, Call("EnableVoiceDetection", on)); }
  bool VoiceDetectionEnabled() const override { return vad_on; }
  int set_voice_likelihood(int l) override { return Keep(&likelihood, l, Call("set_voice_likelihood", l)); }
  int SetHowlingControl(bool on) override { return Keep(&howling_on, on, Call("SetHowlingControl", on)); }
  int StartDebugRecording(const char* directory) override {
    log_->Add(std::string("apm:StartDebugRecording ") + (directory ? directory : "(null)"));
    return script_->Fails("StartDebugRecording") ? -1 : 0;
  }
  int StopDebugRecording() override {
    log_->Add("apm:StopDebugRecording");
    return script_->Fails("StopDebugRecording") ? -1 : 0;
  }
  int EnableEffects(bool on) override { return Keep(&effects_on, on, Call("EnableEffects", on)); }
  int SetEffectPitch(int percent) override { return Call("SetEffectPitch", percent); }
  int SetEffectReverb(int key, int value) override { return Call("SetEffectReverb", key, value); }
  int SetEffectEqualizer(int band, int gain) override { return Call("SetEffectEqualizer", band, gain); }
  int SetVoiceChanger(int preset) override { return Call("SetVoiceChanger", preset); }
  int SetReverbPreset(int preset) override { return Call("SetReverbPreset", preset); }
  bool hpf_on = false;
  bool music_on = false;
  bool bss_on = false;
  float bss_angle = 0.f;
  float bss_spacing = 0.f;
  bool doa_on = false;
  bool downlink_compression = false;
  bool transient_on = false;
  bool voice_over = false;
  int target_level = 0;
  bool limiter_on = false;
  bool auto_delay_on = false;
  bool metrics_on = false;
  bool delay_logging_on = false;
  int delay_median = 0;
  int delay_std = 0;
  int aecm_route = -1;
  bool comfort_noise = false;
  int aecm_magic = 0;
  bool vad_on = false;
  int likelihood = -1;
  bool howling_on = false;
  bool effects_on = false;
  // Playout side: what the output mixer hands over each step is counted
  // (not logged); the far-end analysis keeps the format of its last frame.
  bool RenderHook(TavroRTC::AudioFrame*) override {
    ++render_hooks;
    return hook_signal;
  }
  void SetRenderState(int value) override { render_state = value; }
  int ProcessingRate() const override { return processing_rate; }
  int ProcessRender(TavroRTC::AudioFrame*, bool farEnd) override {
    ++(farEnd ? render_far_end : render_first);
    return 0;
  }
  void MeasureRenderLevel(const TavroRTC::AudioFrame&) override { ++render_levels; }
  int AnalyzeFarEnd(TavroRTC::AudioFrame* frame) override;
  void SetFarEndActivity(int value) override { activity = value; }
  std::atomic<int> render_hooks{0};
  std::atomic<int> render_first{0};
  std::atomic<int> render_far_end{0};
  std::atomic<int> render_levels{0};
  std::atomic<int> analysed{0};
  std::atomic<int> analysed_rate{0};
  std::atomic<int> analysed_samples{0};
  std::atomic<int> analysed_peak{0};
  std::atomic<int> activity{-1};
  std::atomic<int> render_state{-1};
  bool hook_signal = false;
  int processing_rate = 16000;
  int ns_level = 0;
  bool ns_on = false;
  bool ns_hb_on = false;
  int compression_gain = 0;
  int agc = 0;
  bool agc_on = false;
  bool aec_on = false;
  int suppression = 0;
  bool aecm_on = false;
  int delay_offset = 0;
  float multiplier = 1.f;
  std::atomic<int> processed{0};
  std::atomic<int> measured[4] = {};
  int levels[4] = {};
  bool too_small[4] = {};
  bool all_zeros[4] = {};
  int howling = 0;
  int level_value = 0;
  int noise_value = 0;
  float voice_score = 0.f;

 private:
  int Call(const std::string& name, int a, int b = -100000);
  template <typename T, typename V>
  static int Keep(T* field, V value, int result) {
    if (result == 0) *field = static_cast<T>(value);
    return result;
  }
  EngineCallLog* log_;
  const EngineModuleScript* script_;
};

class FakeEngineCodingModule : public TavroRTC::EngineCodingModule {
 public:
  FakeEngineCodingModule(EngineCallLog* log, const EngineModuleScript* script)
      : log_(log), script_(script) {}
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override { return 1000; }
  int32_t InitializeReceiver() override { return Call("InitializeReceiver"); }
  int32_t InitializeSender() override { return Call("InitializeSender"); }
  int32_t RegisterTransportCallback(TavroRTC::EncodedPayloadCallback* callback) override;
  int32_t RegisterVADCallback(TavroRTC::VadDecisionCallback* callback) override;
  int32_t RegisterSendCodec(const TavroRTC::CodecInst& codec) override;
  int32_t RegisterReceiveCodec(const TavroRTC::CodecInst& codec) override;
  void RegisterFileCallback(TavroRTC::ACMAudioFileCallback* callback) override;
  int NumberOfCodecs() override;
  int Codec(int index, TavroRTC::CodecInst* codec) override;
  int32_t ResetEncoder() override { return Call("ResetEncoder"); }
  void SetSendTimestamp(uint32_t timestamp) override;
  // Send side: every 10 ms input frame is kept; Process emits one payload
  // per waiting frame through SendData (payload type and size of the send
  // codec below, bytes counting up) and hands the frame to the file
  // callback's onEncodeAudio.
  int32_t SendCodec(TavroRTC::CodecInst* codec) const override;
  int32_t Add10MsData(const TavroRTC::AudioFrame& frame) override;
  int32_t Process() override;
  void ClearCodecInternalBuffer() override { log_->Add("acm:ClearCodecInternalBuffer"); }
  // The answer is playout_timestamp ("PlayoutTimestamp" in the script's
  // failures: -1).
  int32_t PlayoutTimestamp(uint32_t* timestamp) override {
    if (script_->Fails("PlayoutTimestamp")) return -1;
    *timestamp = playout_timestamp;
    return 0;
  }
  uint32_t playout_timestamp = 0;
  // Keeps the mode unless "SetPlayoutMode" is scripted to fail.
  int32_t SetPlayoutMode(int mode) override {
    log_->Add("acm:SetPlayoutMode(" + std::to_string(mode) + ")");
    if (script_->Fails("SetPlayoutMode")) return -1;
    playout_mode = mode;
    return 0;
  }
  int32_t PlayoutMode() const override { return playout_mode; }
  int playout_mode = 0;
  int32_t SetAudioBandwidth(int bandwidth) override {
    return Call("SetAudioBandwidth(" + std::to_string(bandwidth) + ")");
  }
  // The send codec's channels, rate and bitrate.
  int32_t SendStatistics(int* channels, int* sampleRate, int* bitrate) override {
    if (send_codec.payload_type < 0) return -1;
    *channels = send_codec.channels;
    *sampleRate = send_codec.plfreq;
    *bitrate = send_codec.rate;
    return 0;
  }
  // The last received codec (payload type < 0: none), VAD, DTX and RED
  // state as the engine set them.
  int32_t ReceiveCodec(TavroRTC::CodecInst* codec) const override {
    if (receive_codec.payload_type < 0) return -1;
    *codec = receive_codec;
    return 0;
  }
  bool IsValidCodec(const TavroRTC::CodecInst&) const override {
    return !script_->Fails("IsValidCodec");
  }
  int32_t SetVAD(bool dtx, bool vad, int mode) override {
    if (script_->Fails("SetVAD")) return -1;
    dtx_on = dtx;
    vad_on = vad;
    vad_mode = mode;
    return 0;
  }
  int32_t VAD(bool* dtx, bool* vad, int* mode) const override {
    *dtx = dtx_on;
    *vad = vad_on;
    *mode = vad_mode;
    return script_->Fails("VAD") ? -1 : 0;
  }
  int32_t SetDtxMode(int mode) override { return Call("SetDtxMode(" + std::to_string(mode) + ")"); }
  int32_t SetREDStatus(bool enable) override {
    if (script_->Fails("SetREDStatus")) return -1;
    red_on = enable;
    return 0;
  }
  bool REDStatus() const override { return red_on; }
  TavroRTC::CodecInst receive_codec{-1, "", 0, 0, 0, 0};
  bool dtx_on = false;
  bool vad_on = false;
  int vad_mode = 0;
  bool red_on = false;
  struct Added {
    std::vector<int16_t> samples;
    int samplesPerChannel;
    int channels;
    int sampleRate;
    uint32_t timestamp;
  };
  std::vector<Added> added;
  // The send codec (payload type < 0: none) and the payload size emitted.
  TavroRTC::CodecInst send_codec{0, "PCMU", 8000, 160, 1, 64000};
  int payload_bytes = 20;
  // When set, each payload is the frame's samples as L16 (network byte
  // order) instead of counting bytes, so a real receiver can decode it.
  bool l16_payloads = false;
  // A payload size for the next frames, one per frame, before payload_bytes.
  std::vector<int> next_payload_bytes;
  int process_results = 0;  // the last SendData answer
  int encoded_to_file = 0;

  TavroRTC::EncodedPayloadCallback* transport = nullptr;
  TavroRTC::VadDecisionCallback* vad = nullptr;
  TavroRTC::ACMAudioFileCallback* file_callback = nullptr;
  int file_callback_calls = 0;

 private:
  int32_t Call(const std::string& name);
  EngineCallLog* log_;
  const EngineModuleScript* script_;
  size_t emitted_ = 0;
  uint8_t next_byte_ = 0;
};

// A near-end effect that halves every sample at the block's own format, or
// produces nothing when told; refuses the modes in `refused`. Calls other
// than Process are logged as "hook:<name>(args)".
class FakeNearEndEffectHook : public TavroRTC::NearEndEffectHook {
 public:
  explicit FakeNearEndEffectHook(EngineCallLog* log) : log_(log) {}
  void Stop() override { log_->Add("hook:Stop"); }
  bool SetMode(int mode) override {
    log_->Add("hook:SetMode(" + std::to_string(mode) + ")");
    return refused.count(mode) == 0;
  }
  void SetParameters(int a, int b, int c, int d, int e) override {
    log_->Add("hook:SetParameters(" + std::to_string(a) + "," + std::to_string(b) + "," +
              std::to_string(c) + "," + std::to_string(d) + "," + std::to_string(e) + ")");
  }
  int Process(const int16_t* samples, int samplesPerChannel, int channels, int sampleRate,
              int16_t* out, int capacity) override;
  void Reset() override { log_->Add("hook:Reset"); }
  int SampleRate() const override { return rate_; }
  int Channels() const override { return channels_; }

  std::set<int> refused;
  bool produce_nothing = false;

 private:
  EngineCallLog* log_;
  int rate_ = 0;
  int channels_ = 0;
};

class FakeEngineOutputMixer : public TavroRTC::EngineOutputMixer {
 public:
  FakeEngineOutputMixer(EngineCallLog* log, const EngineModuleScript* script)
      : log_(log), script_(script) {}
  void SetRemoteAudioStateObserver(TavroRTC::RemoteAudioStateObserver* o) override;
  void SetStatisticsSink(TavroRTC::JitterStatisticsCallBack* sink) override;
  int SetRecapPlaying(bool playing) override { return Call("SetRecapPlaying", playing); }
  int SetBweEnable(bool enable) override { return Call("SetBweEnable", enable); }
  int SetRecapEnable(bool enable) override { return Call("SetRecapEnable", enable); }
  int SetVolumeReport(int intervalMs, int smooth) override {
    return Call("SetVolumeReport", intervalMs, smooth);
  }
  int SetRenderRawFormat(int sampleRate, int channels, int mode) override;
  int SetRenderRawInterval(int samples) override { return Call("SetRenderRawInterval", samples); }
  void SetFraming(unsigned int uid, int frameSamples, int frames, int interleave) override;
  int PushPacket(unsigned int uid, const uint8_t* data, uint16_t length, uint8_t payloadType,
                 uint32_t timeStamp, uint16_t sequenceNumber, uint8_t level,
                 uint8_t flags) override;
  int SetMaximumPlayoutDelay(unsigned int uid, int delayMs) override {
    return Call("SetMaximumPlayoutDelay", static_cast<int>(uid), delayMs);
  }
  int SetMinimumPlayoutDelay(unsigned int uid, int delayMs) override {
    return Call("SetMinimumPlayoutDelay", static_cast<int>(uid), delayMs);
  }
  int SetAudioRouting(int routing) override { return Call("SetAudioRouting", routing); }
  int SetExternalJitterInfo(unsigned int uid, int delayMs, bool flag) override {
    return Call(flag ? "SetExternalJitterInfo(on)" : "SetExternalJitterInfo(off)",
                static_cast<int>(uid), delayMs);
  }
  int SetDtxMode(int mode) override { return Call("SetDtxMode", mode); }
  int DrainUser(unsigned int uid) override { return Call("DrainUser", static_cast<int>(uid)); }
  void SetUserReceiverOption(unsigned int uid, bool flag) override {
    Call("SetUserReceiverOption", static_cast<int>(uid), flag ? 1 : 0);
  }
  void NotifyUserReceiver(unsigned int uid) override {
    Call("NotifyUserReceiver", static_cast<int>(uid));
  }
  void NotifyAllUserReceivers() override { Call("NotifyAllUserReceivers", 0); }
  // Fills each sample frame with (left, right) = (pull count, -pull count)
  // (mono: the count) and records the layout asked for.
  int32_t PullPlayoutAudio(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                           uint32_t samplesPerSec, int16_t* audioSamples,
                           uint32_t& nSamplesOut) override;
  struct Pull {
    uint32_t nSamples;
    int nBytesPerSample;
    int nChannels;
    uint32_t samplesPerSec;
  };
  std::vector<Pull> pulls;
  int pull_result = 0;
  // When set, writes each pulled block instead of the counts (samples per
  // channel, channels, rate).
  std::function<void(int16_t*, uint32_t, int, uint32_t)> fill;
  // When set, the far-end record frame the engine's call recording reads.
  const TavroRTC::AudioFrame* record_frame = nullptr;
  const TavroRTC::AudioFrame* FarEndRecordFrame() const override { return record_frame; }

  // What the receive path handed over, in order (bytes copied).
  struct Pushed {
    unsigned int uid;
    std::vector<uint8_t> bytes;
    int payloadType;
    uint32_t timeStamp;
    uint16_t sequenceNumber;
    int level;
    int flags;
  };
  struct Framing {
    unsigned int uid;
    int frameSamples;
    int frames;
    int interleave;
  };
  std::vector<Pushed> pushed;
  std::vector<Framing> framings;
  // The answer of each push ("PushPacket" in the script's failures: -1).
  int push_result = 0;
  TavroRTC::RemoteAudioStateObserver* observer = nullptr;
  TavroRTC::JitterStatisticsCallBack* sink = nullptr;

 private:
  int Call(const std::string& name, int a, int b = -100000);
  EngineCallLog* log_;
  const EngineModuleScript* script_;
};

// Installs the fakes' creators for its lifetime (process-wide). The process
// thread is the media engine's real one unless `fail_thread_start` is set.
class ScopedFakeEngineModules {
 public:
  ScopedFakeEngineModules();
  ~ScopedFakeEngineModules();
  EngineCallLog& log() { return log_; }
  // Engines made from now on get this mixer instead of the fake one.
  void UseMixerCreator(TavroRTC::EngineOutputMixer* (*create)(
      int32_t id, tavro::media::MediaEngineContext* context)) {
    creators_.createMixerIn = create;
  }
  EngineModuleScript script;
  bool fail_thread_start = false;
  bool no_device = false;
  // When set, devices come from here instead of the fake (a real module).
  TavroRTC::EngineAudioDevice* (*device_creator)(int32_t id, int32_t layer) = nullptr;
  // When set, processing comes from here instead of the fake (a real module).
  TavroRTC::EngineAudioProcessing* (*processing_creator)(int32_t id) = nullptr;
  // The last fakes made (owned by the engine).
  FakeEngineAudioDevice* device = nullptr;
  FakeEngineAudioProcessing* processing = nullptr;
  FakeEngineCodingModule* coding = nullptr;
  FakeEngineOutputMixer* mixer = nullptr;

 private:
  static ScopedFakeEngineModules* current_;
  static TavroRTC::EngineAudioDevice* CreateDevice(int32_t id, int32_t layer);
  static TavroRTC::EngineAudioProcessing* CreateProcessing(int32_t id);
  static TavroRTC::EngineCodingModule* CreateCoding(int32_t id);
  static TavroRTC::EngineOutputMixer* CreateMixer(int32_t id);
  static TavroRTC::ProcessThread* CreateThread(const char* name);
  static void DestroyThread(TavroRTC::ProcessThread* thread);
  EngineCallLog log_;
  TavroRTC::AudioEngineModuleCreators creators_;
};

}  // namespace me_test
}  // namespace tavro
