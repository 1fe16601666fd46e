// The audio processing sub-interface: noise suppression, gain control, the
// two echo cancellers and the module switches, over the engine's processing
// module (and the device's own gain control).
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

int ChEAudioProcessingImpl::Unavailable() {
  shared_->SetLastError(8026, kTraceWarning, "operation not available");
  return -1;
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

#undef TRACE_API

}  // namespace TavroRTC
