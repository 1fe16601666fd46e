// The audio processing module: validates 10 ms frames, band-splits them and
// runs its components in a fixed order on capture and render.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "agc/agc_manager_direct.h"
#include "audio_buffer.h"
#include "bss_impl.h"
#include "chat_engine/audio_circular_buffer.h"
#include "echo_cancellation_impl.h"
#include "effect/audio_effect_impl.h"
#include "echo_control_mobile_impl.h"
#include "ed/exception_detection_impl.h"
#include "high_pass_filter_impl.h"
#include "music_detection_impl.h"
#include "pitch_handler.h"
#include "noise_suppression_impl.h"
#include "tone_remover.h"
#include "transient/transient_suppressor.h"
#include "voice_detection_impl.h"
#include "gain_control_impl.h"
#include "include/apm_engine_context.h"
#include "include/audio_processing.h"
#include "include/audio_processing_errors.h"
#include "level_estimator_impl.h"
#include "modules/utility/interface/audio_frame.h"
#include "splitting_filter.h"
#include "system_wrappers/interface/file_wrapper.h"

namespace TavroRTC {

class CriticalSectionWrapper;

class AudioProcessingImpl : public AudioProcessing, private GainControlHost {
 public:
  // Null when initialisation fails.
  static AudioProcessingImpl* Create(const ApmEngineContext* context, int id);
  AudioProcessingImpl(const ApmEngineContext* context, int id);
  ~AudioProcessingImpl() override;

  int32_t ChangeId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override { return -1; }
  int32_t Process() override { return -1; }

  int Initialize() override;
  int InitializeUnderLock() override;
  void ApplyConfig(const AudioProcessingConfig& config) override;
  int set_sample_rate_hz(int rate) override;
  int sample_rate_hz() const override { return sample_rate_hz_; }
  int set_num_channels(int input, int output) override;
  int num_input_channels() const override { return num_input_channels_; }
  int num_output_channels() const override { return num_output_channels_; }
  int set_num_reverse_channels(int channels) override;
  int num_reverse_channels() const override { return num_reverse_channels_; }
  void set_output_muted(bool muted) override;
  void SetMagicIdRouting(int magic_id, int routing_mode) override;
  int magic_id() const override { return magic_id_; }
  int routing_mode() const override { return routing_mode_; }
  void set_agc_manager_enabled(bool enabled) override { agc_manager_enabled_ = enabled; }
  bool IsVoiceActive() const override;
  int set_capture_delay_ms(int delay) override;
  int capture_delay_ms() const override { return stream_delay_ms_; }
  void set_delay_bias_ms(int offset) override;
  int delay_bias_ms() const override { return delay_offset_ms_; }
  int balance_counter() const override { return balance_counter_; }
  int set_balance_counter(int value) override {
    balance_counter_ = value;
    return 0;
  }
  void set_ec_flags(int flags) override { ec_flags_ = flags; }
  int ec_flags() const override { return ec_flags_; }

  int ProcessStream(AudioFrame* frame) override;
  int ProcessStreamWithGain(AudioFrame* frame, float gain) override;
  int AnalyzeRenderStream(AudioFrame* frame) override;
  int ProcessFarendGain(AudioFrame* frame, bool dump) override;

  // Frame compression, meters, delay line and debug recording.
  int CompressFrame(AudioFrame* frame, float ratio) override;
  int SetDownlinkCompression(bool on) override;
  void MeasureFarendLevel(const AudioFrame* frame) override;
  void MeasureLevel(const int16_t* data, int length, int ignored, int kind) override;
  int GetLevelDb(int kind) override;
  bool IsSilent(int kind) override;
  bool IsQuiet(int kind) override;
  void PushDelayLine(const AudioFrame* frame) override;
  bool PullDelayLine(AudioFrame* frame) override;
  // Slots for stages still to come: they stay off.
  int SetTransientSuppression(bool on) override;
  bool transient_suppression_enabled() const override {
    return transient_suppressor_ && transient_suppressor_->active();
  }
  int SetVoiceOverMode(bool on) override;
  int EnableExceptionDetection(bool on) override;
  int SetHowlingControl(bool on) override;
  int ExceptionDetectionState() override;
  ExceptionDetectionImpl* exception_detection() { return exception_detection_.get(); }
  // One chain per capture channel, made by the first effect setting.
  int EnableEffects(bool on) override;
  int SetEffectPitch(int percent) override;
  int SetEffectReverb(int key, int value) override;
  int SetEffectEqualizer(int band, int gain) override;
  int SetVoiceChanger(int preset) override;
  int SetReverbPreset(int preset) override;
  // Made anew by every initialisation.
  ToneRemover* tone_remover() { return tone_remover_.get(); }
  PitchHandler* pitch_handler() { return pitch_handler_.get(); }
  AudioEffectImpl* effect_chain(int channel) { return effects_[channel].get(); }

  int StartDebugRecording(const char* directory) override;
  int StopDebugRecording() override;

  // Tests: the AGC manager over an analyser of the caller's.
  void ReplaceAgcAnalyzer(std::unique_ptr<Agc> agc);

  enum DumpPoint {
    kDumpFarIn = 0,
    kDumpAfterNs,
    kDumpAfterAgc,
    kDumpAfterEd,
    kDumpBeforeEffects,
    kDumpNearIn,
    kDumpNearOut,
    kNumDumps
  };

  GainControl* gain_control() override { return gain_control_proxy_.get(); }
  LevelEstimator* level_estimator() override { return level_estimator_.get(); }
  EchoCancellation* echo_cancellation() override { return echo_cancellation_.get(); }
  EchoCancellationImpl* echo_cancellation_component() { return echo_cancellation_.get(); }
  EchoControlMobile* echo_control_mobile() override { return echo_control_mobile_.get(); }
  HighPassFilter* high_pass_filter() override { return high_pass_filter_.get(); }
  NoiseSuppression* noise_suppression() override { return noise_suppression_.get(); }
  NoiseSuppression* noise_suppression_hb() override { return noise_suppression_hb_.get(); }
  NoiseSuppressionImpl* noise_suppression_impl() { return noise_suppression_.get(); }
  NoiseSuppressionImpl* noise_suppression_hb_impl() { return noise_suppression_hb_.get(); }
  VoiceDetection* voice_detection() override { return voice_detection_.get(); }
  int split_sample_rate_hz() const { return split_sample_rate_hz_; }
  Bss* bss() override { return bss_.get(); }
  BssImpl* bss_impl() { return bss_.get(); }
  MusicDetection* music_detection() override { return music_detection_.get(); }
  MusicDetectionImpl* music_detection_impl() { return music_detection_.get(); }

  GainControlImpl* gain_control_component() { return gain_control_.get(); }
  AgcManagerDirect* agc_manager() { return agc_manager_.get(); }
  float smoothed_voice_probability() const { return voice_probability_; }
  // The echo state handed to gain control.
  int stream_echo_state() const override;
  // For the echo controllers.
  bool was_stream_delay_set() const { return was_stream_delay_set_; }
  bool echo_control_mobile_enabled() const { return echo_control_mobile_->is_enabled(); }
  bool echo_cancellation_enabled() const { return echo_cancellation_->is_enabled(); }

 private:
  // GainControlHost.
  int media_engine_mode() const override;
  bool GetIntParameter(const char* key, int* value) const override;

  bool BoolParameter(const char* key, bool fallback) const;
  bool is_data_processed() const;
  bool agc_manager_active() const { return agc_manager_enabled_ && agc_manager_; }
  void SplitCapture(AudioFrame* frame);
  void MergeCapture(AudioFrame* frame);
  Level* Meter(int kind);
  void Dump(DumpPoint point, const int16_t* samples, int count);
  void MakeEffectChains();
  template <typename Call>
  int ApplyToEffectChains(Call call);

  const ApmEngineContext* context_;
  int id_;
  float voice_probability_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  std::unique_ptr<GainControlImpl> gain_control_;
  std::unique_ptr<LevelEstimatorImpl> level_estimator_;
  std::unique_ptr<GainControlForAgcManager> gain_control_proxy_;
  std::unique_ptr<EchoCancellationImpl> echo_cancellation_;
  std::unique_ptr<EchoControlMobileImpl> echo_control_mobile_;
  std::unique_ptr<HighPassFilterImpl> high_pass_filter_;
  std::unique_ptr<NoiseSuppressionImpl> noise_suppression_;
  std::unique_ptr<NoiseSuppressionImpl> noise_suppression_hb_;
  std::unique_ptr<VoiceDetectionImpl> voice_detection_;
  std::unique_ptr<BssImpl> bss_;
  std::unique_ptr<MusicDetectionImpl> music_detection_;
  std::unique_ptr<ExceptionDetectionImpl> exception_detection_;
  std::unique_ptr<ToneRemover> tone_remover_;
  std::unique_ptr<AudioEffectImpl> effects_[2];
  // Null until created, and created only while allowed (never, here).
  bool transient_suppression_allowed_ = false;
  std::unique_ptr<TransientSuppressor> transient_suppressor_;
  std::unique_ptr<PitchHandler> pitch_handler_;
  bool voice_over_mode_ = false;
  Level capture_input_level_;
  Level device_capture_level_;
  Level far_end_level_;
  std::unique_ptr<AudioBuffer> compress_audio_;
  int compress_channels_ = 0;
  int downlink_compression_ = 0;
  std::unique_ptr<AudioCircularBuffer> delay_line_;
  std::unique_ptr<FileWrapper> dumps_[kNumDumps];
  std::unique_ptr<AudioBuffer> render_audio_;
  std::unique_ptr<AudioBuffer> capture_audio_;
  int magic_id_;
  int routing_mode_;
  bool agc_manager_enabled_;
  bool output_muted_;
  std::unique_ptr<AgcManagerDirect> agc_manager_;
  int sample_rate_hz_;
  int split_sample_rate_hz_;
  int samples_per_channel_;
  int stream_delay_ms_;
  int delay_offset_ms_;
  bool was_stream_delay_set_;
  int num_reverse_channels_;
  int num_input_channels_;
  int num_output_channels_;
  std::unique_ptr<SplittingFilter> capture_splitter_;
  std::unique_ptr<SplittingFilter> render_splitter_;
  int balance_counter_;
  int ec_flags_ = 0;
};

}  // namespace TavroRTC
