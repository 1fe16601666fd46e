#include "audio_processing_impl.h"

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

constexpr int kAgcStartupMinVolume = 85;

}  // namespace

AudioProcessingImpl* AudioProcessingImpl::Create(const ApmEngineContext* context, int id) {
  std::unique_ptr<AudioProcessingImpl> apm(new AudioProcessingImpl(context, id));
  if (apm->Initialize() != kNoError) return nullptr;
  return apm.release();
}

AudioProcessingImpl::AudioProcessingImpl(const ApmEngineContext* context, int id)
    : context_(context),
      id_(id),
      voice_probability_(0.0f),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      magic_id_(0),
      routing_mode_(1),
      agc_manager_enabled_(true),
      output_muted_(false),
      sample_rate_hz_(16000),
      split_sample_rate_hz_(16000),
      samples_per_channel_(160),
      stream_delay_ms_(0),
      delay_offset_ms_(0),
      was_stream_delay_set_(false),
      num_reverse_channels_(1),
      num_input_channels_(1),
      num_output_channels_(1),
      balance_counter_(0) {
  gain_control_.reset(new GainControlImpl(this, crit_.get(), this));
  level_estimator_.reset(new LevelEstimatorImpl(this, crit_.get()));
  gain_control_proxy_.reset(new GainControlForAgcManager(gain_control_.get()));
}

AudioProcessingImpl::~AudioProcessingImpl() {
  agc_manager_.reset();
  gain_control_proxy_.reset();
  gain_control_->Destroy();
  level_estimator_->Destroy();
}

int32_t AudioProcessingImpl::ChangeId(const int32_t id) {
  CriticalSectionScoped lock(crit_.get());
  id_ = id;
  return 0;
}

int AudioProcessingImpl::Initialize() {
  CriticalSectionScoped lock(crit_.get());
  return InitializeUnderLock();
}

int AudioProcessingImpl::InitializeUnderLock() {
  render_audio_.reset(new AudioBuffer(num_reverse_channels_, samples_per_channel_));
  capture_audio_.reset(new AudioBuffer(num_input_channels_, samples_per_channel_));
  was_stream_delay_set_ = false;

  // List order: gain control comes before the level estimator.
  int err = gain_control_->Initialize();
  if (err != kNoError) return err;
  err = level_estimator_->Initialize();
  if (err != kNoError) return err;

  if (!agc_manager_) {
    agc_manager_.reset(
        new AgcManagerDirect(gain_control_.get(), gain_control_proxy_.get(), kAgcStartupMinVolume));
  }
  agc_manager_->Configure();
  agc_manager_->SetMuted(output_muted_);
  return kNoError;
}

int AudioProcessingImpl::set_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(crit_.get());
  if (rate == sample_rate_hz_) return kNoError;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return kBadParameterError;
  sample_rate_hz_ = rate;
  samples_per_channel_ = rate / 100;
  split_sample_rate_hz_ = (rate == 32000 || rate == 48000) ? 16000 : rate;
  return InitializeUnderLock();
}

int AudioProcessingImpl::set_num_channels(int input, int output) {
  CriticalSectionScoped lock(crit_.get());
  if (input == num_input_channels_ && output == num_output_channels_) return kNoError;
  if (input < 1 || input > 2 || output < 1 || output > 2 || input < output) {
    return kBadParameterError;
  }
  num_input_channels_ = input;
  num_output_channels_ = output;
  return InitializeUnderLock();
}

int AudioProcessingImpl::set_num_reverse_channels(int channels) {
  CriticalSectionScoped lock(crit_.get());
  if (channels == num_reverse_channels_) return kNoError;
  if (channels != 1 && channels != 2) return kBadParameterError;
  num_reverse_channels_ = channels;
  return InitializeUnderLock();
}

void AudioProcessingImpl::set_output_muted(bool muted) {
  CriticalSectionScoped lock(crit_.get());
  output_muted_ = muted;
  if (agc_manager_) agc_manager_->SetMuted(muted);
}

void AudioProcessingImpl::SetMagicIdRouting(int magic_id, int routing_mode) {
  magic_id_ = magic_id;
  routing_mode_ = routing_mode;
}

bool AudioProcessingImpl::IsVoiceActive() const {
  CriticalSectionScoped lock(crit_.get());
  return voice_probability_ > 0.6f;
}

int AudioProcessingImpl::set_capture_delay_ms(int delay) {
  was_stream_delay_set_ = true;
  const int d = delay + delay_offset_ms_;
  if (d < 0) {
    stream_delay_ms_ = 0;
    return kBadStreamParameterWarning;
  }
  if (d > 500) {
    stream_delay_ms_ = 500;
    return kBadStreamParameterWarning;
  }
  stream_delay_ms_ = d;
  return kNoError;
}

void AudioProcessingImpl::set_delay_bias_ms(int offset) {
  CriticalSectionScoped lock(crit_.get());
  delay_offset_ms_ = offset;
}

int AudioProcessingImpl::media_engine_mode() const {
  return context_ ? context_->media_engine_mode() : 0;
}

bool AudioProcessingImpl::GetIntParameter(const char* key, int* value) const {
  if (context_ == nullptr) {
    *value = -1;  // the scale parameters' default
    return true;
  }
  return context_->GetIntParameter(key, value);
}

bool AudioProcessingImpl::BoolParameter(const char* key, bool fallback) const {
  bool value = false;
  if (context_ == nullptr || !context_->GetBoolParameter(key, &value)) return fallback;
  return value;
}

bool AudioProcessingImpl::is_data_processed() const {
  if (agc_manager_enabled_) return true;
  // Of the listed components only these two can be on here; neither changes
  // the frame by itself except the gain control.
  int enabled = 0;
  bool only_passive = true;
  if (gain_control_->is_enabled()) {
    ++enabled;
    only_passive = false;
  }
  if (level_estimator_->is_enabled()) ++enabled;
  if (enabled == 0) return false;
  return !only_passive;
}

void AudioProcessingImpl::SplitCapture(AudioFrame* frame) {
  AudioBuffer* ca = capture_audio_.get();
  if (frame->sample_rate_hz_ == 48000) {
    if (!capture_splitter_) capture_splitter_.reset(new SplittingFilter(frame->num_channels_));
    capture_splitter_->Analysis(ca);
    return;
  }
  for (int c = 0; c < ca->num_channels(); ++c) {
    SplitIntoTwoBands(ca->data(c), ca->low_pass_split_data(c), ca->high_pass_split_data(c),
                      ca->analysis_filter_state1(c), ca->analysis_filter_state2(c));
  }
}

void AudioProcessingImpl::MergeCapture(AudioFrame* frame) {
  AudioBuffer* ca = capture_audio_.get();
  if (frame->sample_rate_hz_ == 48000) {
    if (capture_splitter_) capture_splitter_->Synthesis(ca);
    return;
  }
  for (int c = 0; c < ca->num_channels(); ++c) {
    MergeTwoBands(ca->low_pass_split_data(c), ca->high_pass_split_data(c), ca->data(c),
                  ca->synthesis_filter_state1(c), ca->synthesis_filter_state2(c));
  }
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
  CriticalSectionScoped lock(crit_.get());
  if (frame == nullptr) return kNullPointerError;
  if (frame->sample_rate_hz_ != sample_rate_hz_) return kBadSampleRateError;
  if (frame->num_channels_ != num_input_channels_) return kBadNumberChannelsError;
  if (frame->samples_per_channel_ != samples_per_channel_) return kBadDataLengthError;

  if (context_ == nullptr || context_->application_mode() != 6) --balance_counter_;
  AudioBuffer* ca = capture_audio_.get();
  ca->DeinterleaveFrom(frame);

  bool data_processed = false;
  const bool bypass_apm = BoolParameter("che.audio.bypass.apm", false);
  if (bypass_apm) {
    capture_input_level_.Process(ca->data(0), ca->samples_per_channel());
  } else {
    const bool agc_override = BoolParameter("che.audio.enable.agc", true) &&
                              BoolParameter("che.audio.override_apm", false);
    const bool music_mode = context_ && context_->audio_scenario() == 3 &&
                            BoolParameter("che.audio.music.codec", false);
    const bool loopback = BoolParameter("che.audio.loopback.recording", false);
    const bool skip = context_ && context_->skip_processing();
    const bool use_gain_control = !loopback && !skip && !music_mode;
    const bool run_agc_analysis = use_gain_control && agc_manager_active();

    if (num_output_channels_ < num_input_channels_) {
      ca->Mix(num_output_channels_);
      frame->num_channels_ = num_output_channels_;
    }
    if (run_agc_analysis) {
      agc_manager_->AnalyzeClipping(ca->data(0), ca->num_channels(), ca->samples_per_channel());
    }
    capture_input_level_.Process(ca->data(0), ca->samples_per_channel());

    data_processed = is_data_processed();
    const bool split = data_processed && (sample_rate_hz_ == 32000 || sample_rate_hz_ == 48000);
    if (split) SplitCapture(frame);

    int err = gain_control_->AnalyzeCaptureAudio(ca);
    if (err != kNoError) return err;

    if (agc_override || agc_manager_active()) {
      agc_manager_->Process(ca->low_pass_split_data(0), ca->samples_per_split_channel(),
                            ca->samples_per_split_channel() * 100, routing_mode_);
    }
    if (agc_manager_active()) {
      const float p = agc_manager_->VoiceProbability();
      voice_probability_ = p > 0.9f ? 0.99f : 0.99f * voice_probability_ + 0.00999999f * p;
    } else {
      voice_probability_ = 0.99f * voice_probability_ - 0.00999999f;
    }

    if (use_gain_control || agc_override) {
      err = gain_control_->ProcessCaptureAudio(ca);
      if (err != kNoError) return err;
    }
    if (split) MergeCapture(frame);
  }

  const int err = level_estimator_->ProcessStream(ca);
  if (err != kNoError) return err;

  const bool data_changed =
      bypass_apm || num_input_channels_ != num_output_channels_ || data_processed;
  ca->InterleaveTo(frame, data_changed);
  was_stream_delay_set_ = false;
  return kNoError;
}

int AudioProcessingImpl::ProcessStreamWithGain(AudioFrame* frame, float gain) {
  if (frame == nullptr) return kNullPointerError;
  if (!(gain > 0.0f)) return kBadParameterError;
  ApplyGainWithSoftLimiter(&gain, frame);
  return ProcessStream(frame);
}

int AudioProcessingImpl::AnalyzeRenderStream(AudioFrame* frame) {
  CriticalSectionScoped lock(crit_.get());
  if (frame == nullptr) return kNullPointerError;
  // Refused before the buffer's checks, which would stop the process.
  if (frame->sample_rate_hz_ != sample_rate_hz_) return kBadSampleRateError;
  if (frame->samples_per_channel_ != samples_per_channel_) return kBadDataLengthError;
  if (frame->num_channels_ != 1 && frame->num_channels_ != 2) return kBadNumberChannelsError;

  if (context_ == nullptr || context_->application_mode() != 6) ++balance_counter_;
  if (frame->num_channels_ == 2) {
    for (int i = 0; i < frame->samples_per_channel_; ++i) {
      frame->data_[i] = static_cast<int16_t>(
          (static_cast<int32_t>(frame->data_[2 * i]) + frame->data_[2 * i + 1]) >> 1);
    }
    frame->num_channels_ = 1;
  }
  int err = set_num_reverse_channels(frame->num_channels_);
  if (err != kNoError) return err;

  AudioBuffer* ra = render_audio_.get();
  ra->DeinterleaveFrom(frame);
  if (sample_rate_hz_ == 32000) {
    for (int c = 0; c < ra->num_channels(); ++c) {
      SplitIntoTwoBands(ra->data(c), ra->low_pass_split_data(c), ra->high_pass_split_data(c),
                        ra->analysis_filter_state1(c), ra->analysis_filter_state2(c));
    }
  } else if (sample_rate_hz_ == 48000) {
    if (!render_splitter_) render_splitter_.reset(new SplittingFilter(frame->num_channels_));
    render_splitter_->Analysis(ra);
  }
  return gain_control_->ProcessRenderAudio(ra);
}

int AudioProcessingImpl::ProcessFarendGain(AudioFrame* frame, bool /*dump*/) {
  if (frame != nullptr) gain_control_->ScaleFarend(frame);
  return kNoError;
}

}  // namespace TavroRTC
