// Public interface of the audio processing module: what its owners (the
// chat engine's capture and playout paths, the conference mixer) call.
// The accessors of the echo, noise-suppression, voice-detection,
// separation and music components join it with those components.
#pragma once

#include <cstdint>

#include "include/bss.h"
#include "include/echo_cancellation.h"
#include "include/echo_control_mobile.h"
#include "include/noise_suppression.h"
#include "include/gain_control.h"
#include "include/high_pass_filter.h"
#include "include/level_estimator.h"
#include "include/music_detection.h"
#include "include/voice_detection.h"
#include "modules/utility/interface/module.h"

namespace TavroRTC {

class ApmEngineContext;
class AudioFrame;

// The module's configuration record; no component reads any of it yet.
struct AudioProcessingConfig {};

class AudioProcessing : public Module {
 public:
  // Constructs and initialises a module; null when initialisation fails.
  // A null context reads every engine value as its default.
  static AudioProcessing* Create(const ApmEngineContext* context, int id);
  ~AudioProcessing() override = default;

  virtual int Initialize() = 0;
  virtual void ApplyConfig(const AudioProcessingConfig& config) = 0;
  virtual int set_sample_rate_hz(int rate) = 0;
  virtual int sample_rate_hz() const = 0;
  virtual int set_num_channels(int input, int output) = 0;
  virtual int num_input_channels() const = 0;
  virtual int num_output_channels() const = 0;
  virtual int set_num_reverse_channels(int channels) = 0;
  virtual int num_reverse_channels() const = 0;
  virtual void set_output_muted(bool muted) = 0;
  virtual void SetMagicIdRouting(int magic_id, int routing_mode) = 0;
  virtual int magic_id() const = 0;
  virtual int routing_mode() const = 0;
  virtual void set_agc_manager_enabled(bool enabled) = 0;
  virtual bool IsVoiceActive() const = 0;
  virtual int CompressFrame(AudioFrame* frame, float ratio) = 0;
  virtual int ProcessStream(AudioFrame* frame) = 0;
  virtual void PushDelayLine(const AudioFrame* frame) = 0;
  virtual int AnalyzeRenderStream(AudioFrame* frame) = 0;
  virtual void set_ec_flags(int flags) = 0;
  virtual int ec_flags() const = 0;
  virtual void MeasureFarendLevel(const AudioFrame* frame) = 0;
  virtual int ProcessFarendGain(AudioFrame* frame, bool dump) = 0;
  virtual int balance_counter() const = 0;
  virtual int set_balance_counter(int value) = 0;
  virtual bool PullDelayLine(AudioFrame* frame) = 0;
  virtual int set_capture_delay_ms(int delay) = 0;
  virtual int capture_delay_ms() const = 0;
  virtual void set_delay_bias_ms(int offset) = 0;
  virtual int delay_bias_ms() const = 0;
  virtual int StartDebugRecording(const char* directory) = 0;
  virtual int StopDebugRecording() = 0;
  virtual int SetDownlinkCompression(bool on) = 0;
  virtual int SetTransientSuppression(bool on) = 0;
  virtual bool transient_suppression_enabled() const = 0;
  virtual int SetVoiceOverMode(bool on) = 0;
  virtual int EnableExceptionDetection(bool on) = 0;
  virtual int SetHowlingControl(bool on) = 0;
  virtual int ExceptionDetectionState() = 0;
  virtual int EnableEffects(bool on) = 0;
  virtual int SetEffectPitch(int percent) = 0;
  virtual int SetEffectReverb(int key, int value) = 0;
  virtual int SetEffectEqualizer(int band, int gain) = 0;
  virtual int SetVoiceChanger(int preset) = 0;
  virtual int SetReverbPreset(int preset) = 0;
  virtual int GetLevelDb(int kind) = 0;
  virtual bool IsSilent(int kind) = 0;
  virtual bool IsQuiet(int kind) = 0;
  virtual void MeasureLevel(const int16_t* data, int length, int ignored, int kind) = 0;
  virtual GainControl* gain_control() = 0;
  virtual LevelEstimator* level_estimator() = 0;
  virtual int InitializeUnderLock() = 0;
  // The mixer's limiter: the soft-limited gain, then the capture chain;
  // a gain of 0 or below is refused (-6).
  virtual int ProcessStreamWithGain(AudioFrame* frame, float gain) = 0;
  virtual EchoCancellation* echo_cancellation() = 0;
  virtual EchoControlMobile* echo_control_mobile() = 0;
  virtual NoiseSuppression* noise_suppression() = 0;
  // Configured with the first; the capture chain does not run it.
  virtual NoiseSuppression* noise_suppression_hb() = 0;
  virtual HighPassFilter* high_pass_filter() = 0;
  virtual VoiceDetection* voice_detection() = 0;
  virtual Bss* bss() = 0;
  virtual MusicDetection* music_detection() = 0;
};

}  // namespace TavroRTC
