#include "gain_control_impl.h"

#include "agc/legacy/gain_control.h"
#include "audio_buffer.h"
#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

TavroRtcAgcInst* Agc(void* handle) { return static_cast<TavroRtcAgcInst*>(handle); }

struct DeviceGainRow {
  int ids[7];
  int routes;  // bit r set: routing mode r matches; 0x10: any routing
  bool needs_engine_mode_0;
  float factor;
};

constexpr int R(int r) { return 1 << r; }
constexpr int kAnyRoute = 0x10;

const DeviceGainRow kDeviceGains[] = {
    {{6, 7, 19}, R(0) | R(2), false, 0.1f},
    {{6, 7, 19}, R(1), false, 0.5f},
    {{6, 7, 19}, R(3), false, 0.1f},
    {{8}, R(3), false, 0.25f},
    {{12}, R(1) | R(3), false, 0.8f},
    {{14}, R(3), false, 0.2f},
    {{15}, R(0) | R(2), false, 0.5f},
    {{20, 33, 135, 136, 139}, R(3), false, 0.5f},
    {{24}, R(0), false, 0.1f},
    {{25, 30, 52, 57, 127, 145, 809}, R(3), false, 0.3f},
    {{48}, R(3), false, 1.5f},
    {{82, 93, 94, 151, 203, 313}, R(3), false, 0.2f},
    {{179}, R(3), true, 0.3f},
    {{990}, kAnyRoute, false, 0.5f},
    {{3001, 3002}, kAnyRoute, false, 0.1f},
    {{4000, 4003}, R(3), false, 0.75f},
};

void ScaleSamples(AudioFrame* frame, float factor) {
  const int n = frame->samples_per_channel_ * frame->num_channels_;
  for (int i = 0; i < n; ++i) {
    float v = frame->data_[i] * factor;
    if (v > 30000.0f) v = 30000.0f;
    if (v < -30000.0f) v = -30000.0f;
    frame->data_[i] = static_cast<int16_t>(v);
  }
}

}  // namespace

GainControlImpl::GainControlImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit,
                                 const GainControlHost* host)
    : ProcessingComponent(apm),
      crit_(crit),
      host_(host),
      mode_(kAdaptiveAnalog),
      minimum_capture_level_(0),
      maximum_capture_level_(255),
      limiter_enabled_(true),
      target_level_dbfs_(3),
      compression_gain_db_(9),
      analog_capture_level_(0),
      was_analog_level_set_(false),
      stream_is_saturated_(false) {}

GainControlImpl::~GainControlImpl() = default;

int GainControlImpl::ProcessRenderAudio(AudioBuffer* audio) {
  if (!is_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  const int16_t* data = audio->low_pass_split_data(0);
  if (audio->num_channels() > 1) {
    audio->CopyAndMixLowPass(1);
    data = audio->mixed_low_pass_data(0);
  }
  for (int i = 0; i < num_handles(); ++i) {
    if (TavroRtcAgc_AddRender(Agc(handle(i)), data,
                              static_cast<int16_t>(audio->samples_per_split_channel())) != 0) {
      return kUnspecifiedError;
    }
  }
  return kNoError;
}

int GainControlImpl::AnalyzeCaptureAudio(AudioBuffer* audio) {
  if (!is_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == num_handles());
  const int16_t samples = static_cast<int16_t>(audio->samples_per_split_channel());
  if (mode_ == kAdaptiveAnalog) {
    for (int c = 0; c < num_handles(); ++c) {
      if (TavroRtcAgc_AddMic(Agc(handle(c)), audio->low_pass_split_data(c),
                             audio->high_pass_split_data(c), samples) != 0) {
        return kUnspecifiedError;
      }
    }
  } else if (mode_ == kAdaptiveDigital) {
    for (int c = 0; c < num_handles(); ++c) {
      int32_t level_out = 0;
      if (TavroRtcAgc_EmulateMicLevel(Agc(handle(c)), audio->low_pass_split_data(c),
                                      audio->high_pass_split_data(c), samples,
                                      analog_capture_level_, &level_out) != 0) {
        return kUnspecifiedError;
      }
      capture_levels_[c] = level_out;
    }
  }
  return kNoError;
}

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!is_enabled()) return kNoError;
  if (mode_ == kAdaptiveAnalog && !was_analog_level_set_) return kStreamParameterNotSetError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == num_handles());
  stream_is_saturated_ = false;
  const int16_t samples = static_cast<int16_t>(audio->samples_per_split_channel());
  const int echo = host_ ? host_->stream_echo_state() : 0;
  for (int c = 0; c < num_handles(); ++c) {
    int32_t level_out = 0;
    uint8_t warning = 0;
    int16_t* low = audio->low_pass_split_data(c);
    int16_t* high = audio->high_pass_split_data(c);
    if (TavroRtcAgc_ProcessCapture(Agc(handle(c)), low, high, samples, low, high,
                                   capture_levels_[c], &level_out, echo != 0 ? 1 : 0,
                                   &warning) != 0) {
      return kUnspecifiedError;
    }
    capture_levels_[c] = level_out;
    if (warning == 1) stream_is_saturated_ = true;
  }
  if (mode_ == kAdaptiveAnalog && num_handles() > 0) {
    int sum = 0;
    for (int c = 0; c < num_handles(); ++c) sum += capture_levels_[c];
    analog_capture_level_ = sum / num_handles();
  }
  was_analog_level_set_ = false;
  return kNoError;
}

int GainControlImpl::ScaleFarend(AudioFrame* frame) const {
  if (host_ == nullptr) return kNoError;
  const int routing = host_->routing_mode();
  const char* key = routing == 3 ? "che.audio.scaleFrameGainSpk" : "che.audio.scaleFrameGainNotSpk";
  int value = -1;
  if (!host_->GetIntParameter(key, &value)) value = 0;
  if (value >= 0) {
    ScaleSamples(frame, value / 100.0f);
    return kNoError;
  }
  const int id = host_->magic_id();
  for (const DeviceGainRow& row : kDeviceGains) {
    bool match = false;
    for (int rid : row.ids) match = match || (rid != 0 && rid == id);
    if (!match) continue;
    const bool route_ok =
        (row.routes & kAnyRoute) || (routing >= 0 && routing < 4 && (row.routes & R(routing)));
    if (!route_ok) continue;
    if (row.needs_engine_mode_0 && host_->media_engine_mode() != 0) continue;
    ScaleSamples(frame, row.factor);
    return kNoError;
  }
  return kNoError;
}

int GainControlImpl::SetCompressionRatio(float ratio) {
  if (ratio <= 1.0f) return kNoError;
  if (!compressor_) {
    compressor_.reset(new Compressor(ratio, 1));
  } else {
    compressor_->SetCompressionRatio(ratio);
  }
  return kNoError;
}

int GainControlImpl::Compress(AudioBuffer* audio) {
  if (!compressor_) return kUnspecifiedError;
  return compressor_->Process(audio->data(0), audio->samples_per_channel(), audio->num_channels());
}

int GainControlImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  if (err != kNoError || !enabled()) return err;
  analog_capture_level_ = (maximum_capture_level_ - minimum_capture_level_) >> 1;
  capture_levels_.assign(num_handles(), analog_capture_level_);
  was_analog_level_set_ = false;
  return kNoError;
}

int GainControlImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  return EnableComponent(enable);
}

bool GainControlImpl::is_enabled() const { return component_enabled(); }

int GainControlImpl::set_capture_mic_level(int level) {
  was_analog_level_set_ = true;
  if (level < minimum_capture_level_ || level > maximum_capture_level_) {
    return kBadParameterError;
  }
  if (mode_ == kAdaptiveAnalog && level != analog_capture_level_) {
    for (int& l : capture_levels_) l = level;
  }
  analog_capture_level_ = level;
  return kNoError;
}

int GainControlImpl::capture_mic_level() const { return analog_capture_level_; }

int GainControlImpl::set_mode(int mode) {
  CriticalSectionScoped lock(crit_);
  if (mode != kAdaptiveAnalog && mode != kAdaptiveDigital && mode != kFixedDigital) {
    return kBadParameterError;
  }
  mode_ = mode;
  return Initialize();
}

int GainControlImpl::set_target_level_dbfs(int level) {
  CriticalSectionScoped lock(crit_);
  target_level_dbfs_ = level < 0 ? 0 : (level > 31 ? 31 : level);
  return Configure();
}

int GainControlImpl::set_compression_gain_db(int gain) {
  CriticalSectionScoped lock(crit_);
  if (gain < 0 || gain > 90) return kBadParameterError;
  compression_gain_db_ = gain;
  return Configure();
}

int GainControlImpl::enable_limiter(bool enable) {
  CriticalSectionScoped lock(crit_);
  limiter_enabled_ = enable;
  return Configure();
}

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
  CriticalSectionScoped lock(crit_);
  if (minimum < 0 || maximum > 65535 || maximum < minimum) return kBadParameterError;
  minimum_capture_level_ = minimum;
  maximum_capture_level_ = maximum;
  return Initialize();
}

ProcessingComponent::Handle GainControlImpl::CreateHandle() const {
  TavroRtcAgcInst* inst = nullptr;
  if (TavroRtcAgc_CreateState(&inst) != 0) return nullptr;
  TAVRO_CHECK(inst != __null);
  return inst;
}

int GainControlImpl::InitializeHandle(Handle handle) const {
  TAVRO_CHECK(handle != __null);
  const int rate = host_ ? host_->sample_rate_hz() : 16000;
  return TavroRtcAgc_InitState(Agc(handle), minimum_capture_level_, maximum_capture_level_,
                               static_cast<int16_t>(mode_), static_cast<uint32_t>(rate));
}

int GainControlImpl::ConfigureHandle(Handle handle) const {
  TAVRO_CHECK(handle != __null);
  TavroRtcAgc_Config config;
  config.targetLevelDbfs = static_cast<int16_t>(target_level_dbfs_);
  config.compressionGaindB = static_cast<int16_t>(compression_gain_db_);
  config.limiterEnable = limiter_enabled_ ? 1 : 0;
  return TavroRtcAgc_SetConfig(Agc(handle), config);
}

int GainControlImpl::DestroyHandle(Handle handle) const {
  return TavroRtcAgc_FreeState(Agc(handle));
}

int GainControlImpl::handles_needed() const { return host_ ? host_->num_output_channels() : 1; }

int GainControlImpl::GetHandleError(Handle handle) const {
  TAVRO_CHECK(handle != __null);
  return kUnspecifiedError;
}

}  // namespace TavroRTC
