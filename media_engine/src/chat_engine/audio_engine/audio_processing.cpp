// The audio processing sub-interface: noise suppression, source separation,
// gain control, the two echo cancellers, detectors, near-end effects and the
// module switches, over the engine's processing module (and the device's own
// gain control).
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr int kRefused = 8097;
constexpr int kCompressionGainDb = 6;
constexpr int kModerateSuppression = 1;
constexpr int kHighSuppression = 2;
constexpr int kSecondNsLevel = 2;
constexpr int kMobileMode = 4;
constexpr int kFullMode = 3;
}  // namespace

#define TRACE_API(...) \
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), __VA_ARGS__)

ChEAudioProcessingImpl::ChEAudioProcessingImpl(EngineSharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(),
             "ChEAudioProcessingImpl::ChEAudioProcessingImpl() - ctor");
}

ChEAudioProcessingImpl::~ChEAudioProcessingImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(),
             "ChEAudioProcessingImpl::~ChEAudioProcessingImpl() - dtor");
}

EngineAudioProcessing* ChEAudioProcessingImpl::Ready(const char* name) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  if (shared_->statistics().Initialized() && apm) return apm;
  shared_->SetLastError(8026, kTraceError, name);
  return nullptr;
}

int ChEAudioProcessingImpl::Refused(const char* message, uint32_t level) {
  shared_->SetLastError(kRefused, level, message);
  return -1;
}

int ChEAudioProcessingImpl::SetNsStatus(bool enable, int level) {
  TRACE_API("SetNsStatus(enable=%d, mode=%d)", enable ? 1 : 0, level);
  EngineAudioProcessing* apm = Ready("SetNsStatus");
  if (!apm) return -1;
  if (apm->SetNoiseSuppressionLevel(level) != 0)
    return Refused("SetNsStatus() failed to set Ns mode", kTraceError);
  if (apm->EnableNoiseSuppression(enable) != 0)
    return Refused("SetNsStatus() failed to set Ns state", kTraceError);
  if (apm->SetNoiseSuppressionHbLevel(kSecondNsLevel) != 0)
    return Refused("SetNsStatus() failed to set Ns mode", kTraceError);
  if (apm->EnableNoiseSuppressionHb(enable) != 0)
    return Refused("SetNsStatus() failed to set Ns state", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::GetNsStatus(bool& enabled, int& mode) {
  TRACE_API("GetNsStatus(enabled=?, mode=?)");
  EngineAudioProcessing* apm = Ready("GetNsStatus");
  if (!apm) return -1;
  enabled = apm->NoiseSuppressionEnabled();
  mode = apm->NoiseSuppressionLevel() + 3;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(),
             "GetNsStatus() => enabled=% d, mode=%d", enabled ? 1 : 0, mode);
  return 0;
}

int ChEAudioProcessingImpl::SetAgcStatus(bool enable, int mode) {
  TRACE_API("SetAgcStatus(enable=%d, mode=%d)", enable ? 1 : 0, mode);
  EngineAudioProcessing* apm = Ready("SetAgcStatus");
  if (!apm) return -1;
  if (apm->set_compression_gain_db(kCompressionGainDb) != 0)
    return Refused("SetAgcStatus() failed to set Agc CompressionGaindB", kTraceError);
  if (apm->set_agc_mode(mode) != 0) return Refused("SetAgcStatus() failed to set Agc mode", kTraceError);
  if (apm->EnableGainControl(enable) != 0)
    return Refused("SetAgcStatus() failed to set Agc state", kTraceError);
  // Mode 3 leaves the device's own gain control alone; its refusal is no failure.
  EngineAudioDevice* adm = shared_->audioDevice();
  if (mode != 3 && (!adm || adm->SetAGC(enable) != 0))
    shared_->SetLastError(10028, kTraceWarning, "SetAgcStatus() failed to set Agc mode");
  return 0;
}

int ChEAudioProcessingImpl::GetAgcStatus(bool& enabled, int& mode) {
  TRACE_API("GetAgcStatus(enabled=?, mode=?)");
  EngineAudioProcessing* apm = Ready("GetAgcStatus");
  if (!apm) return -1;
  enabled = apm->GainControlEnabled();
  mode = apm->agc_mode();
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(),
             "GetAgcStatus() => enabled=%d, mode=%d", enabled ? 1 : 0, mode);
  return 0;
}

int ChEAudioProcessingImpl::SetEcStatus(bool enable, int mode) {
  TRACE_API("SetEcStatus(enable=%d, mode=%d)", enable ? 1 : 0, mode);
  EngineAudioProcessing* apm = Ready("SetEcStatus");
  if (!apm) return -1;
  bool full;
  if (mode >= 1 && mode <= 3) {
    full = true;
  } else if (mode == kMobileMode) {
    full = false;
  } else if (mode == 0) {
    full = full_canceller_;
  } else {
    shared_->SetLastError(8005, kTraceError, "SetEcStatus() invalid EC mode");
    return -1;
  }
  if (full) {
    if (enable) {
      if (apm->EnableEchoControlMobile(false) != 0)
        return Refused("SetEcStatus() failed to disable AECM", kTraceError);
      if (apm->EchoControlMobileEnabled())
        Refused("SetEcStatus() disable AECM before enabling AEC", kTraceWarning);
    }
    if (apm->EnableEchoCancellation(enable) != 0)
      return Refused("SetEcStatus() failed to set AEC state", kTraceError);
    if (apm->set_suppression_level(mode == 2 ? kHighSuppression : kModerateSuppression) != 0)
      return Refused(mode == 2 ? "SetEcStatus() failed to set aggressiveness to high"
                               : "SetEcStatus() failed to set aggressiveness to moderate",
                     kTraceError);
  } else {
    if (enable) {
      if (apm->EnableEchoCancellation(false) != 0)
        return Refused("SetEcStatus() failed to disable AEC", kTraceError);
      if (apm->EchoCancellationEnabled())
        Refused("SetEcStatus() disable AEC before enabling AECM", kTraceWarning);
    }
    if (apm->EnableEchoControlMobile(enable) != 0)
      return Refused("SetEcStatus() failed to set AECM state", kTraceError);
  }
  full_canceller_ = full;
  return 0;
}

int ChEAudioProcessingImpl::GetEcStatus(bool& enabled, int& mode) {
  TRACE_API("GetEcStatus()");
  EngineAudioProcessing* apm = Ready("GetEcStatus");
  if (!apm) return -1;
  mode = full_canceller_ ? kFullMode : kMobileMode;
  enabled = full_canceller_ ? apm->EchoCancellationEnabled() : apm->EchoControlMobileEnabled();
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(),
             "GetEcStatus() => enabled=%i, mode=%i", enabled ? 1 : 0, mode);
  return 0;
}

int ChEAudioProcessingImpl::EnableDriftCompensation(bool enable) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), "EnableDriftCompensation: enable=%d",
             enable ? 1 : 0);
  if (!Ready("EnableDriftCompensation")) return -1;
  return Refused("Drift compensation is not supported on this platform.", kTraceWarning);
}

int ChEAudioProcessingImpl::SetDelayOffsetMs(int ms) {
  TRACE_API("SetDelayOffsetMs(offset = %d)", ms);
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm ? apm->set_delay_offset_ms(ms) : -1;
}

int ChEAudioProcessingImpl::EnableNearEndMusicDetection(bool enable) {
  TRACE_API("EnableNearEndMusicDetection enable = %d", enable ? 1 : 0);
  EngineAudioProcessing* apm = shared_->audioProcessing();
  if (!apm || apm->EnableMusicDetection(enable) != 0)
    return Refused("MusicDetection::Enable() failed.", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::EnableExceptionDetection(int setting) {
  TRACE_API("EnableExceptionDetection(%d)", setting);
  EngineAudioProcessing* apm = shared_->audioProcessing();
  if (!apm || apm->EnableExceptionDetection(setting != 0) != 0)
    return Refused("ExceptionDetection::Enable() failed.", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::SetRecordSignalMultiplier(float multiplier) {
  TRACE_API("SetRecordSignalMultiplier()");
  EngineAudioProcessing* apm = Ready("SetRecordSignalMultiplier");
  return apm ? apm->SetCaptureLevelMultiplier(multiplier) : -1;
}

int ChEAudioProcessingImpl::GetRecordSignalMultiplier(float& multiplier) {
  TRACE_API("GetRecordSignalMultiplier()");
  EngineAudioProcessing* apm = Ready("GetRecordSignalMultiplier");
  if (!apm) return -1;
  multiplier = apm->CaptureLevelMultiplier();
  return 0;
}

int ChEAudioProcessingImpl::Effect(int result, const char* message) {
  return result == 0 ? 0 : Refused(message, kTraceError);
}

int ChEAudioProcessingImpl::SetBssTargetAngle(float angle) {
  TRACE_API("SetBssTargetAngle(angle = %f degree)", angle);
  EngineAudioProcessing* apm = Ready("SetBssTargetAngle");
  if (!apm) return -1;
  if (apm->SetBssTargetAngle(angle) != 0)
    return Refused("SetBssTargetAngle() failed to set target angle", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::SetBssMicrophoneSpacing(float spacing) {
  TRACE_API("SetBssMicrophoneSpacing(spacing = %f cm)", spacing);
  EngineAudioProcessing* apm = Ready("SetBssMicrophoneSpacing");
  if (!apm) return -1;
  if (apm->SetBssMicSpacing(spacing) != 0)
    return Refused("SetBssMicrophoneSpacing() failed to set mic spacing", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::SetBssDoaTrackingStatus(bool enable) {
  TRACE_API("SetBssDoaTrackingStatus(enable = %d)", enable ? 1 : 0);
  EngineAudioProcessing* apm = Ready("SetBssDoaTrackingStatus");
  if (!apm) return -1;
  if (apm->SetBssDoaTracking(enable) != 0)
    return Refused("SetBssDoaTrackingStatus() failed to switch DOA tracking", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::SetBssStatus(bool enable) {
  TRACE_API("SetBssStatus(enable=%d)", enable ? 1 : 0);
  EngineAudioProcessing* apm = Ready("SetBssStatus");
  if (!apm) return -1;
  if (apm->EnableBss(enable) != 0) return Refused("SetBssStatus() failed to set BSS state", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::GetBssStatus(bool& enabled) {
  TRACE_API("GetBssStatus(enabled=?)");
  EngineAudioProcessing* apm = Ready("GetBssStatus");
  if (!apm) return -1;
  enabled = apm->BssEnabled();
  return 0;
}

int ChEAudioProcessingImpl::SetDownlinkCompressionStatus(bool enable) {
  TRACE_API("SetDownlinkCompressionStatus()");
  EngineAudioProcessing* apm = Ready("SetDownlinkCompressionStatus");
  return apm ? apm->SetDownlinkCompression(enable) : -1;
}

int ChEAudioProcessingImpl::SetNearendTransSuppStatus(bool enable) {
  TRACE_API("SetNearendTransSuppStatus()");
  EngineAudioProcessing* apm = Ready("SetNearendTransSuppStatus");
  return apm ? apm->SetTransientSuppression(enable) : -1;
}

int ChEAudioProcessingImpl::GetNearendTransSuppStatus(bool& enabled) {
  TRACE_API("GetNearendTransSuppStatus(enabled=?)");
  EngineAudioProcessing* apm = Ready("GetNearendTransSuppStatus");
  if (!apm) return -1;
  enabled = apm->TransientSuppressionEnabled();
  return 0;
}

int ChEAudioProcessingImpl::SetNearendPitchSmootherStatus(bool enable) {
  TRACE_API("SetNearendPitchSmootherStatus()");
  EngineAudioProcessing* apm = Ready("SetNearendPitchSmootherStatus");
  return apm ? apm->SetVoiceOverMode(enable) : -1;
}

int ChEAudioProcessingImpl::SetAgcConfig(const AgcConfig& config) {
  TRACE_API("SetAgcConfig()");
  EngineAudioProcessing* apm = Ready("SetAgcConfig");
  if (!apm) return -1;
  if (apm->set_target_level_dbfs(config.targetLeveldBOv) != 0)
    return Refused("SetAgcConfig() failed to set target peak |level| (or envelope) of the Agc",
                   kTraceError);
  if (apm->set_compression_gain_db(config.digitalCompressionGaindB) != 0)
    return Refused("SetAgcConfig() failed to set the range in |gain| the digital compression stage may apply",
                   kTraceError);
  if (apm->enable_limiter(config.limiterEnable) != 0)
    return Refused("SetAgcConfig() failed to set hard limiter to the signal", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::GetAgcConfig(AgcConfig& config) {
  TRACE_API("GetAgcConfig(config=?)");
  EngineAudioProcessing* apm = Ready("GetAgcConfig");
  if (!apm) return -1;
  config.targetLeveldBOv = static_cast<int16_t>(apm->target_level_dbfs());
  config.digitalCompressionGaindB = static_cast<int16_t>(apm->compression_gain_db());
  config.limiterEnable = apm->limiter_enabled();
  return 0;
}

int ChEAudioProcessingImpl::SetAPMMagicIDRouting(int magicId, int routing) {
  TRACE_API("SetAPMMagicIDRouting(magic_id = %d, routing = %d)", magicId, routing);
  if (EngineAudioProcessing* apm = shared_->audioProcessing()) apm->SetMagicIdRouting(magicId, routing);
  return 0;
}

int ChEAudioProcessingImpl::PresetAPMWorkingSampleRate(int hz) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  if (!apm || apm->set_sample_rate_hz(hz) != 0)
    return Refused("PresetAPMWorkingSampleRate failed to set APM sample rate", kTraceError);
  return 0;
}

bool ChEAudioProcessingImpl::DriftCompensationEnabled() {
  TRACE_API("DriftCompensationEnabled()");
  EngineAudioProcessing* apm = Ready("DriftCompensationEnabled");
  return apm && apm->DriftCompensationEnabled();
}

int ChEAudioProcessingImpl::DelayOffsetMs() {
  TRACE_API("DelayOffsetMs()");
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm ? apm->delay_offset_ms() : 0;
}

int ChEAudioProcessingImpl::SetAecOptions(bool newFilter, bool hardwareApm, int delayOffset,
                                          int aggressiveness) {
  TRACE_API("SetAecOptions(%d, %d, %d, %d)", newFilter ? 1 : 0, hardwareApm ? 1 : 0, delayOffset,
            aggressiveness);
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm ? apm->SetAecExtraParams(newFilter ? 1 : 0, hardwareApm ? 1 : 0, delayOffset, aggressiveness)
             : -1;
}

int ChEAudioProcessingImpl::EnableAutoDelayOffset(bool enable) {
  TRACE_API("EnableAutoDelayOffset(enable = %d)", enable ? 1 : 0);
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm ? apm->EnableAutoDelayOffset(enable) : -1;
}

bool ChEAudioProcessingImpl::AutoDelayOffsetEnabled() {
  TRACE_API("AutoDelayOffsetEnabled()");
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm && apm->AutoDelayOffsetEnabled();
}

int ChEAudioProcessingImpl::SetAECMMode(int route, bool comfortNoise, int magicId) {
  TRACE_API("SetAECMMode(mode = %d)", route);
  EngineAudioProcessing* apm = Ready("SetAECMMode");
  if (!apm) return -1;
  if (apm->set_aecm_routing_mode(route) != 0)
    return Refused("SetAECMMode() failed to set AECM routing mode", kTraceError);
  if (apm->enable_comfort_noise(comfortNoise) != 0)
    return Refused("SetAECMMode() failed to set comfort noise state for AECM", kTraceError);
  if (apm->set_aecm_magic_id(magicId) != 0)
    return Refused("SetAECMMode() failed to set magic ID for near-end AECM", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::EnableHighPassFilter(bool enable) {
  TRACE_API("EnableHighPassFilter(%d)", enable ? 1 : 0);
  EngineAudioProcessing* apm = shared_->audioProcessing();
  if (!apm || apm->EnableHighPassFilter(enable) != 0)
    return Refused("HighPassFilter::Enable() failed.", kTraceError);
  return 0;
}

bool ChEAudioProcessingImpl::IsHighPassFilterEnabled() {
  TRACE_API("IsHighPassFilterEnabled()");
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm && apm->HighPassFilterEnabled();
}

int ChEAudioProcessingImpl::EnableVoiceDetection(bool enable) {
  EngineAudioProcessing* apm = Ready("EnableVoiceDetection");
  if (!apm) return -1;
  apm->EnableVoiceDetection(enable);
  return 0;
}

int ChEAudioProcessingImpl::SetEcMetricsStatus(bool enable) {
  TRACE_API("SetEcMetricsStatus(enable=%d)", enable ? 1 : 0);
  EngineAudioProcessing* apm = Ready("SetEcMetricsStatus");
  if (!apm) return -1;
  if (apm->enable_metrics(enable) != 0 || apm->enable_delay_logging(enable) != 0)
    return Refused("SetEcMetricsStatus() unable to set EC metrics mode", kTraceError);
  return 0;
}

int ChEAudioProcessingImpl::GetEcMetricsStatus(bool& enabled) {
  TRACE_API("GetEcMetricsStatus(enabled=?)");
  EngineAudioProcessing* apm = Ready("GetEcMetricsStatus");
  if (!apm) return -1;
  const bool metrics = apm->are_metrics_enabled();
  if (metrics != apm->is_delay_logging_enabled())
    return Refused("GetEcMetricsStatus() delay logging and echo mode are not the same", kTraceError);
  enabled = metrics;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "GetEcMetricsStatus() => enabled=%d",
             enabled ? 1 : 0);
  return 0;
}

int ChEAudioProcessingImpl::GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) {
  TRACE_API("GetEchoMetrics(ERL=?, ERLE=?, RERL=?, A_NLP=?)");
  EngineAudioProcessing* apm = Ready("GetEchoMetrics");
  if (!apm) return -1;
  if (!apm->EchoCancellationEnabled())
    return Refused("GetEchoMetrics() AudioProcessingModule AEC is not enabled", kTraceWarning);
  EngineAudioProcessing::EchoMetricValues values;
  if (apm->EchoMetrics(&values) != 0)
    return Refused("GetEchoMetrics(), AudioProcessingModule metrics error", kTraceError);
  ERL = values.erl;
  ERLE = values.erle;
  RERL = values.rerl;
  A_NLP = values.aNlp;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(),
             "GetEchoMetrics() => ERL=%d, ERLE=%d, RERL=%d, A_NLP=%d", ERL, ERLE, RERL, A_NLP);
  return 0;
}

int ChEAudioProcessingImpl::GetEcDelayMetrics(int& median, int& std) {
  TRACE_API("GetEcDelayMetrics(median=?, std=?)");
  EngineAudioProcessing* apm = Ready("GetEcDelayMetrics");
  if (!apm) return -1;
  if (!apm->EchoCancellationEnabled())
    return Refused("GetEcDelayMetrics() AudioProcessingModule AEC is not enabled", kTraceWarning);
  int m = 0, s = 0;
  float fraction = 0.f;
  if (apm->GetDelayMetrics(&m, &s, &fraction) != 0)
    return Refused("GetEcDelayMetrics(), AudioProcessingModule delay-logging error", kTraceError);
  median = m;
  std = s;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(),
             "GetEcDelayMetrics() => delay_median=%d, delay_std=%d, delay_frac = %f, delay_offset=%d", median,
             std, fraction, apm->delay_offset_ms());
  return 0;
}

int ChEAudioProcessingImpl::StartDebugRecording(const char* path) {
  TRACE_API("StartDebugRecording()");
  EngineAudioProcessing* apm = Ready("StartDebugRecording");
  return apm ? apm->StartDebugRecording(path) : -1;
}

int ChEAudioProcessingImpl::StopDebugRecording() {
  TRACE_API("StopDebugRecording()");
  EngineAudioProcessing* apm = Ready("StopDebugRecording");
  return apm ? apm->StopDebugRecording() : -1;
}

bool ChEAudioProcessingImpl::IsNearEndMusicDetection() {
  TRACE_API("IsNearEndMusicDetection");
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm && apm->MusicDetectionEnabled();
}

int ChEAudioProcessingImpl::EnableNearEndAudioEffect(bool enable) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return Effect(apm ? apm->EnableEffects(enable) : -1, "EnableNearEndAudioEffect::failed.");
}

int ChEAudioProcessingImpl::setNearEndAudioEffectPitchShift(int percent) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return Effect(apm ? apm->SetEffectPitch(percent) : -1, "setNearEndAudioEffectPitchShift::failed.");
}

int ChEAudioProcessingImpl::setNearEndAudioEffectReverb(int key, int value) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return Effect(apm ? apm->SetEffectReverb(key, value) : -1, "setNearEndAudioEffectReverb::failed.");
}

int ChEAudioProcessingImpl::setNearEndAudioEffectEQ(int band, int gain) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return Effect(apm ? apm->SetEffectEqualizer(band, gain) : -1, "setNearEndAudioEffectEQ::failed.");
}

int ChEAudioProcessingImpl::setNearEndAudioVoiceChanger(int preset) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return Effect(apm ? apm->SetVoiceChanger(preset) : -1, "setNearEndAudioVoiceChanger::failed.");
}

int ChEAudioProcessingImpl::setNearEndAudioReverbPreset(int preset) {
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return Effect(apm ? apm->SetReverbPreset(preset) : -1, "setNearEndAudioReverbPreset::failed.");
}

int ChEAudioProcessingImpl::SetHowlingControl(bool enable) {
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "SetHowlingControl enable = %d",
             enable ? 1 : 0);
  EngineAudioProcessing* apm = shared_->audioProcessing();
  return apm ? apm->SetHowlingControl(enable) : -1;
}

int ChEAudioProcessingImpl::SetTypingDetectionStatus(bool enable) {
  TRACE_API("SetTypingDetectionStatus()");
  EngineAudioProcessing* apm = Ready("SetTypingDetectionStatus");
  if (!apm) return -1;
  if (apm->EnableVoiceDetection(enable) != 0)
    return Refused("SetTypingDetectionStatus() failed to set VAD state", kTraceWarning);
  if (apm->set_voice_likelihood(0) != 0)
    return Refused("SetTypingDetectionStatus() failed to set VAD likelihood to low", kTraceWarning);
  return 0;
}

int ChEAudioProcessingImpl::GetTypingDetectionStatus(bool& enabled) {
  TRACE_API("GetTypingDetectionStatus()");
  EngineAudioProcessing* apm = Ready("GetTypingDetectionStatus");
  if (!apm) return -1;
  enabled = apm->VoiceDetectionEnabled();
  return 0;
}

int ChEAudioProcessingImpl::TimeSinceLastTyping(int& /*seconds*/) {
  TRACE_API("TimeSinceLastTyping()");
  Ready("TimeSinceLastTyping");
  return -1;
}

int ChEAudioProcessingImpl::SetTypingDetectionParameters(int, int, int, int, int) {
  TRACE_API("SetTypingDetectionParameters()");
  Ready("SetTypingDetectionParameters");
  return -1;
}

int ChEAudioProcessingImpl::EnableStereoChannelSwapping(bool enable) {
  TRACE_API("EnableStereoChannelSwapping: enable=%d", enable ? 1 : 0);
  return 0;
}

bool ChEAudioProcessingImpl::IsStereoChannelSwappingEnabled() {
  TRACE_API("IsStereoChannelSwappingEnabled: ");
  return false;
}

int ChEAudioProcessingImpl::RegisterFarendVadObserver(FarendVadObserver& /*observer*/) { return -1; }

int ChEAudioProcessingImpl::DeRegisterFarendVadObserver() {
  TRACE_API("DeRegisterFarendVadObserver()");
  return -1;
}

#undef TRACE_API

}  // namespace TavroRTC
