#include "audio_processing_impl.h"

#include <climits>
#include <cstring>
#include <string>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kAgcStartupMinVolume = 85;
constexpr size_t kMaxDumpBytes = 104857600;
const char* const kDumpNames[AudioProcessingImpl::kNumDumps] = {
    "far_in.pcm", "af_ns.pcm",   "af_agc.pcm",  "af_ed.pcm",
    "bf_eff.pcm", "near_in.pcm", "near_out.pcm"};

bool IsNoName(const char* dir) {
  const char* kNoName = "noname";
  for (int i = 0; i < 6; ++i) {
    char c = dir[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kNoName[i]) return false;
  }
  return dir[6] == '\0';
}

}  // namespace

AudioProcessing* AudioProcessing::Create(const ApmEngineContext* context, int id) {
  return AudioProcessingImpl::Create(context, id);
}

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
  echo_cancellation_.reset(new EchoCancellationImpl(this, crit_.get()));
  echo_control_mobile_.reset(new EchoControlMobileImpl(this, crit_.get()));
  gain_control_.reset(new GainControlImpl(this, crit_.get(), this));
  high_pass_filter_.reset(new HighPassFilterImpl(this, crit_.get()));
  level_estimator_.reset(new LevelEstimatorImpl(this, crit_.get()));
  noise_suppression_.reset(new NoiseSuppressionImpl(this, crit_.get()));
  noise_suppression_hb_.reset(new NoiseSuppressionImpl(this, crit_.get()));
  voice_detection_.reset(new VoiceDetectionImpl(this, crit_.get()));
  bss_.reset(new BssImpl(this, crit_.get()));
  music_detection_.reset(new MusicDetectionImpl(this, crit_.get()));
  exception_detection_.reset(new ExceptionDetectionImpl());
  gain_control_proxy_.reset(new GainControlForAgcManager(gain_control_.get()));
  for (auto& dump : dumps_) dump.reset(FileWrapper::Create());
}

AudioProcessingImpl::~AudioProcessingImpl() {
  agc_manager_.reset();
  gain_control_proxy_.reset();
  echo_cancellation_->Destroy();
  echo_control_mobile_->Destroy();
  gain_control_->Destroy();
  high_pass_filter_->Destroy();
  level_estimator_->Destroy();
  noise_suppression_->Destroy();
  noise_suppression_hb_->Destroy();
  voice_detection_->Destroy();
  bss_->Destroy();
  music_detection_->Destroy();
  for (auto& dump : dumps_) {
    if (dump && dump->Open()) {
      dump->Flush();
      dump->CloseFile();
    }
  }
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
  compress_audio_.reset();
  was_stream_delay_set_ = false;

  // List order: the echo controllers, gain control, the level estimator.
  int err = echo_cancellation_->Initialize();
  if (err != kNoError) return err;
  err = echo_control_mobile_->Initialize();
  if (err != kNoError) return err;
  err = gain_control_->Initialize();
  if (err != kNoError) return err;
  err = high_pass_filter_->Initialize();
  if (err != kNoError) return err;
  err = level_estimator_->Initialize();
  if (err != kNoError) return err;
  err = noise_suppression_->Initialize();
  if (err != kNoError) return err;
  err = noise_suppression_hb_->Initialize();
  if (err != kNoError) return err;
  err = voice_detection_->Initialize();
  if (err != kNoError) return err;
  err = bss_->Initialize();
  if (err != kNoError) return err;
  err = music_detection_->Initialize();
  if (err != kNoError) return err;

  if (!agc_manager_) {
    agc_manager_.reset(
        new AgcManagerDirect(gain_control_.get(), gain_control_proxy_.get(), kAgcStartupMinVolume));
  }
  agc_manager_->Configure();
  agc_manager_->SetMuted(output_muted_);
  tone_remover_.reset(new ToneRemover());
  return kNoError;
}

void AudioProcessingImpl::ApplyConfig(const AudioProcessingConfig& config) {
  CriticalSectionScoped lock(crit_.get());
  echo_cancellation_->ApplyConfig(config);
  echo_control_mobile_->ApplyConfig(config);
  gain_control_->ApplyConfig(config);
  high_pass_filter_->ApplyConfig(config);
  level_estimator_->ApplyConfig(config);
  noise_suppression_->ApplyConfig(config);
  noise_suppression_hb_->ApplyConfig(config);
  voice_detection_->ApplyConfig(config);
  bss_->ApplyConfig(config);
  music_detection_->ApplyConfig(config);
}

void AudioProcessingImpl::ReplaceAgcAnalyzer(std::unique_ptr<Agc> agc) {
  CriticalSectionScoped lock(crit_.get());
  agc_manager_.reset(new AgcManagerDirect(std::move(agc), gain_control_.get(), gain_control_proxy_.get(),
                                          kAgcStartupMinVolume));
  agc_manager_->Configure();
  agc_manager_->SetMuted(output_muted_);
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

int AudioProcessingImpl::stream_echo_state() const {
  if (echo_control_mobile_->is_enabled()) return echo_control_mobile_->echo_state();
  if (echo_cancellation_->is_enabled()) return echo_cancellation_->stream_has_echo() ? 1 : 0;
  return 0;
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
  if (echo_cancellation_->is_enabled() || echo_control_mobile_->is_enabled()) {
    ++enabled;
    only_passive = false;
  }
  if (gain_control_->is_enabled()) {
    ++enabled;
    only_passive = false;
  }
  if (high_pass_filter_->is_enabled()) {
    ++enabled;
    only_passive = false;
  }
  if (voice_detection_->is_enabled()) ++enabled;
  if (noise_suppression_->is_enabled() || noise_suppression_hb_->is_enabled()) {
    ++enabled;
    only_passive = false;
  }
  if (bss_->is_enabled()) {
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
  Dump(kDumpNearIn, ca->data(0), ca->samples_per_channel());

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
      // The frame's own interleaved samples: channel 0's array is shorter
      // than a stereo 48 kHz frame.
      agc_manager_->AnalyzeClipping(frame->data_, num_input_channels_, samples_per_channel_);
    }
    capture_input_level_.Process(ca->data(0), ca->samples_per_channel());

    data_processed = is_data_processed();
    const bool upper_rate = sample_rate_hz_ == 32000 || sample_rate_hz_ == 48000;
    // Voice detection needs the low band even when nothing changes the frame.
    const bool split = (data_processed || voice_detection_->is_enabled()) && upper_rate;
    if (split) SplitCapture(frame);
    if (!(loopback || skip || music_mode)) {
      const int hpf_err = high_pass_filter_->ProcessCaptureAudio(ca);
      if (hpf_err != kNoError) return hpf_err;
    }

    int err = gain_control_->AnalyzeCaptureAudio(ca);
    if (err != kNoError) return err;

    int delay_type = 0;
    if (context_ == nullptr || !context_->GetIntParameter("che.audio.aec.delay.type", &delay_type)) {
      delay_type = 0;
    }
    const bool music_scenario_flag =
        context_ && context_->audio_scenario() == 3 && (ec_flags_ & 1) != 0;
    const bool noise_hold = music_detection_->music_probability() > 0.75f;
    err = echo_cancellation_->ProcessCaptureAudio(ca, routing_mode_, music_scenario_flag, false,
                                                  false, noise_hold, delay_type);
    if (err != kNoError) return err;
    const bool bypass_chain = loopback || skip || music_mode;
    if (!bypass_chain && sample_rate_hz_ != 48000) {
      err = echo_control_mobile_->ProcessCaptureAudio(ca);
      if (err != kNoError) return err;
    }
    if (!bypass_chain) {
      err = bss_->ProcessCaptureAudio(ca);
      if (err != kNoError) return err;
    }
    // -1: no music information for the suppressor.
    float music_probability = -1.f;
    if (noise_suppression_->is_enabled() && music_detection_->is_enabled() && music_mode) {
      err = music_detection_->ProcessCaptureAudio(ca, sample_rate_hz_);
      if (err != kNoError) return err;
      music_probability = music_detection_->music_probability();
    }
    err = noise_suppression_->ProcessCaptureAudio(ca, routing_mode_, music_probability);
    if (err != kNoError) return err;
    Dump(kDumpAfterNs, ca->low_pass_split_data(0), ca->samples_per_split_channel());
    if (!(loopback || skip || music_mode) && tone_remover_ && noise_suppression_->is_enabled()) {
      tone_remover_->Analyze(noise_suppression_->NoiseEstimate());
      tone_remover_->Apply(ca);
    }
    err = voice_detection_->ProcessCaptureAudio(ca);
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
    Dump(kDumpAfterAgc, ca->low_pass_split_data(0), ca->samples_per_split_channel());
    if (!bypass_chain && exception_detection_) {
      const float voice = agc_manager_active() ? agc_manager_->VoiceProbability() : 0.f;
      err = exception_detection_->ProcessCaptureAudio(ca, voice);
      if (err != kNoError) return err;
    }
    Dump(kDumpAfterEd, ca->low_pass_split_data(0), ca->samples_per_split_channel());
    if (data_processed && upper_rate) MergeCapture(frame);
    if (!bypass_chain && transient_suppressor_ && media_engine_mode() != 1) {
      const float voice = agc_manager_active() ? agc_manager_->VoiceProbability() : 1.f;
      transient_suppressor_->ProcessCaptureChunk(ca, echo_cancellation_->is_enabled(),
                                                 echo_cancellation_->stream_far_end_signal(),
                                                 voice);
    }
    if (!bypass_chain && voice_over_mode_ && pitch_handler_) {
      const float voice = agc_manager_active() ? agc_manager_->VoiceProbability() : 1.f;
      err = pitch_handler_->Process(ca, voice);
      if (err != kNoError) return err;
    }
  }

  Dump(kDumpBeforeEffects, ca->data(0), ca->samples_per_channel());
  if (effects_[0]) {
    const int r = effects_[0]->Process(ca->data(0), ca->samples_per_channel(), 1);
    if (r != 0) return r;
  }
  if (ca->num_channels() == 2 && effects_[1]) {
    const int r = effects_[1]->Process(ca->data(1), ca->samples_per_channel(), 1);
    if (r != 0) return r;
  }
  const int err = level_estimator_->ProcessStream(ca);
  if (err != kNoError) return err;
  Dump(kDumpNearOut, ca->data(0), ca->samples_per_channel());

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
  if (downlink_compression_ != 0) gain_control_->Compress(ra);
  err = echo_cancellation_->ProcessRenderAudio(ra);
  if (err != kNoError) return err;
  err = echo_control_mobile_->ProcessRenderAudio(ra);
  if (err != kNoError) return err;
  return gain_control_->ProcessRenderAudio(ra);
}

int AudioProcessingImpl::ProcessFarendGain(AudioFrame* frame, bool dump) {
  if (frame == nullptr) return kNoError;
  gain_control_->ScaleFarend(frame);
  if (dump) Dump(kDumpFarIn, frame->data_, frame->samples_per_channel_ * frame->num_channels_);
  return kNoError;
}

void AudioProcessingImpl::Dump(DumpPoint point, const int16_t* samples, int count) {
  FileWrapper* file = dumps_[point].get();
  if (file == nullptr || !file->Open() || count <= 0) return;
  file->Write(samples, count * static_cast<int>(sizeof(int16_t)));
}

int AudioProcessingImpl::CompressFrame(AudioFrame* frame, float ratio) {
  CriticalSectionScoped lock(crit_.get());
  if (frame == nullptr) return kNullPointerError;
  if (frame->num_channels_ < 1 || frame->num_channels_ > 2 || frame->samples_per_channel_ <= 0 ||
      frame->samples_per_channel_ > kSamplesPer48kHzChannel) {
    return kBadParameterError;
  }
  // A frame of another shape than the buffer's gets a buffer of its own
  // shape instead of stopping the process.
  if (!compress_audio_ || frame->num_channels_ != compress_channels_ ||
      frame->samples_per_channel_ != compress_audio_->samples_per_channel()) {
    compress_audio_.reset(new AudioBuffer(frame->num_channels_, frame->samples_per_channel_));
    compress_channels_ = frame->num_channels_;
  }
  gain_control_->SetCompressionRatio(ratio);
  compress_audio_->DeinterleaveFrom(frame);
  return gain_control_->Compress(compress_audio_.get());
}

int AudioProcessingImpl::SetDownlinkCompression(bool on) {
  CriticalSectionScoped lock(crit_.get());
  if (on) {
    downlink_compression_ = 3;
    gain_control_->SetCompressionRatio(8.0f);
  } else {
    downlink_compression_ = 0;
  }
  return kNoError;
}

Level* AudioProcessingImpl::Meter(int kind) {
  switch (kind) {
    case 0:
      return &capture_input_level_;
    case 2:
      return &device_capture_level_;
    case 3:
      return &far_end_level_;
    default:
      return nullptr;
  }
}

void AudioProcessingImpl::MeasureFarendLevel(const AudioFrame* frame) {
  if (frame == nullptr || frame->samples_per_channel_ <= 0) return;
  far_end_level_.Process(frame->data_, frame->samples_per_channel_);
}

void AudioProcessingImpl::MeasureLevel(const int16_t* data, int length, int /*ignored*/, int kind) {
  Level* meter = Meter(kind);
  if (meter == nullptr || data == nullptr || length <= 0) return;
  meter->Process(data, length);
}

int AudioProcessingImpl::GetLevelDb(int kind) {
  if (kind == 1) return level_estimator_->RMS();
  Level* meter = Meter(kind);
  if (meter == nullptr) return 0;
  return meter->RMS();
}

bool AudioProcessingImpl::IsSilent(int kind) {
  if (kind != 0 && kind != 2) return false;
  Level* meter = Meter(kind);
  const bool silent = meter->all_zero && meter->zero_run > 0;
  meter->all_zero = true;
  meter->zero_run = 0;
  return silent;
}

bool AudioProcessingImpl::IsQuiet(int kind) {
  if (kind != 0 && kind != 2) return false;
  Level* meter = Meter(kind);
  const bool quiet = meter->all_small && meter->small_run > 0;
  meter->all_small = true;
  meter->small_run = 0;
  return quiet;
}

void AudioProcessingImpl::PushDelayLine(const AudioFrame* frame) {
  if (frame == nullptr || context_ == nullptr || !context_->delay_line_enabled()) return;
  const int n = frame->samples_per_channel_;
  const int channels = frame->num_channels_;
  if (n <= 0 || n > kSamplesPer48kHzChannel || channels < 1 || channels > 8) return;
  if (!delay_line_) {
    delay_line_.reset(new AudioCircularBuffer());
    delay_line_->Init(2048, true);
    std::vector<int16_t> silence(static_cast<size_t>(n) * 50, 0);
    delay_line_->Push(silence.data(), static_cast<int>(silence.size()));
  }
  int16_t mono[kSamplesPer48kHzChannel];
  for (int i = 0; i < n; ++i) mono[i] = frame->data_[i * channels];
  delay_line_->Push(mono, n);
}

bool AudioProcessingImpl::PullDelayLine(AudioFrame* frame) {
  if (frame == nullptr || context_ == nullptr || !context_->delay_line_enabled()) return false;
  const int n = frame->samples_per_channel_;
  const int channels = frame->num_channels_;
  if (n <= 0 || n > kSamplesPer48kHzChannel || channels < 1 ||
      n * channels > AudioFrame::kMaxDataSizeSamples) {
    return false;
  }
  if (!delay_line_) {
    std::memset(frame->data_, 0, sizeof(int16_t) * n * channels);
    return false;
  }
  if (!delay_line_->HasSamples(n)) return false;
  int16_t mono[kSamplesPer48kHzChannel];
  delay_line_->Pop(mono, n);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < channels; ++c) frame->data_[i * channels + c] = mono[i];
  }
  return true;
}

int AudioProcessingImpl::SetTransientSuppression(bool on) {
  CriticalSectionScoped lock(crit_.get());
  if (transient_suppressor_) {
    transient_suppressor_->set_active(on);
  } else if (on && transient_suppression_allowed_) {
    transient_suppressor_.reset(new TransientSuppressor(this));
    transient_suppressor_->Initialize(samples_per_channel_ * 100, 16000, num_output_channels_);
    transient_suppressor_->set_active(true);
  }
  return kNoError;
}

int AudioProcessingImpl::SetVoiceOverMode(bool on) {
  CriticalSectionScoped lock(crit_.get());
  if (on != voice_over_mode_) {
    Trace::Add(kTraceStateInfo, kTraceAudioProcessing, -1, "Voice over mode is set to (%d)",
               on ? 1 : 0);
  }
  voice_over_mode_ = on;
  if (on) {
    if (!pitch_handler_) pitch_handler_.reset(new PitchHandler(this, 32000));
    pitch_handler_->Init();
  }
  if (pitch_handler_) pitch_handler_->set_enabled(on);
  return kNoError;
}

int AudioProcessingImpl::EnableExceptionDetection(bool on) {
  CriticalSectionScoped lock(crit_.get());
  if (!exception_detection_) return kUnspecifiedError;
  exception_detection_->SetEnabled(on);
  return kNoError;
}

int AudioProcessingImpl::SetHowlingControl(bool on) {
  CriticalSectionScoped lock(crit_.get());
  if (!exception_detection_) return kUnspecifiedError;
  return exception_detection_->SetHowlingControl(on);
}

int AudioProcessingImpl::ExceptionDetectionState() {
  CriticalSectionScoped lock(crit_.get());
  if (!exception_detection_) return kUnspecifiedError;
  return exception_detection_->HowlingState();
}

void AudioProcessingImpl::MakeEffectChains() {
  for (auto& chain : effects_) {
    if (!chain) chain.reset(new AudioEffectImpl(samples_per_channel_ * 100));
  }
}

// Channel 1's chain first, then channel 0's, whose answer is returned.
template <typename Call>
int AudioProcessingImpl::ApplyToEffectChains(Call call) {
  CriticalSectionScoped lock(crit_.get());
  MakeEffectChains();
  call(effects_[1].get());
  return call(effects_[0].get());
}

int AudioProcessingImpl::EnableEffects(bool on) {
  CriticalSectionScoped lock(crit_.get());
  for (auto& chain : effects_) {
    if (chain) chain->SetEnabled(on);
  }
  return kNoError;
}

int AudioProcessingImpl::SetEffectPitch(int percent) {
  return ApplyToEffectChains([percent](AudioEffectImpl* c) { return c->SetPitch(percent / 100.f); });
}

int AudioProcessingImpl::SetEffectReverb(int key, int value) {
  return ApplyToEffectChains([key, value](AudioEffectImpl* c) { return c->SetReverb(key, value); });
}

int AudioProcessingImpl::SetEffectEqualizer(int band, int gain) {
  return ApplyToEffectChains([band, gain](AudioEffectImpl* c) { return c->SetEqualizer(band, gain); });
}

int AudioProcessingImpl::SetVoiceChanger(int preset) {
  return ApplyToEffectChains([preset](AudioEffectImpl* c) { return c->SetProfile(0, preset); });
}

int AudioProcessingImpl::SetReverbPreset(int preset) {
  return ApplyToEffectChains([preset](AudioEffectImpl* c) { return c->SetProfile(1, preset); });
}

int AudioProcessingImpl::StartDebugRecording(const char* directory) {
  CriticalSectionScoped lock(crit_.get());
  StopDebugRecording();
  std::string base;
  if (directory != nullptr && directory[0] != '\0' && !IsNoName(directory)) {
    base = std::string(directory) + "/";
  }
  for (int i = 0; i < kNumDumps; ++i) {
    const std::string path = base + kDumpNames[i];
    if (path.size() >= PATH_MAX) {
      Trace::Add(kTraceWarning, kTraceAudioProcessing, -1,
                 "Debug recording path too long, %s not opened", kDumpNames[i]);
      continue;
    }
    if (dumps_[i]->OpenFile(path.c_str(), false) == 0) dumps_[i]->SetMaxFileSize(kMaxDumpBytes);
  }
  echo_cancellation_->SetDumpEnabled(true);
  return kNoError;
}

int AudioProcessingImpl::StopDebugRecording() {
  CriticalSectionScoped lock(crit_.get());
  for (auto& dump : dumps_) {
    if (dump->Open()) {
      dump->Flush();
      dump->CloseFile();
    }
  }
  echo_cancellation_->SetDumpEnabled(false);
  return kNoError;
}

}  // namespace TavroRTC
