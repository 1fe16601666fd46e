#include "chat_engine/assembly/engine_module_adapters.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "chat_engine/collection_apm_context.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/include/echo_cancellation.h"
#include "modules/audio_processing/include/echo_control_mobile.h"
#include "modules/audio_processing/include/gain_control.h"
#include "modules/audio_processing/include/high_pass_filter.h"
#include "modules/audio_processing/include/level_estimator.h"
#include "modules/audio_processing/include/music_detection.h"
#include "modules/audio_processing/include/noise_suppression.h"
#include "modules/audio_processing/include/voice_detection.h"

namespace tavro {
namespace media {
namespace {

using TavroRTC::AudioProcessing;

// The collection's view for the module, with the one engine state it needs
// from the collection itself: the device loopback test switches the
// echo-back line on.
class EngineApmContext : public CollectionApmContext {
 public:
  explicit EngineApmContext(config::IParameterCollection* parameters)
      : CollectionApmContext(parameters),
        collection_(dynamic_cast<const MediaEngineParameterCollection*>(parameters)) {}
  bool delay_line_enabled() const override { return collection_ && collection_->loopbackTest; }

 private:
  const MediaEngineParameterCollection* collection_;
};

class ProcessingOverModule : public TavroRTC::EngineAudioProcessing {
 public:
  ProcessingOverModule(std::unique_ptr<CollectionApmContext> context, std::unique_ptr<AudioProcessing> apm)
      : context_(std::move(context)), apm_(std::move(apm)) {}
  ~ProcessingOverModule() override { apm_.reset(); }

  // The module runs at its own rate; the device's is the device's business.
  int set_device_sample_rate_hz(int) override { return 0; }
  int set_sample_rate_hz(int rate) override { return apm_->set_sample_rate_hz(rate); }
  int set_num_channels(int input, int output) override { return apm_->set_num_channels(input, output); }
  int set_num_reverse_channels(int channels) override { return apm_->set_num_reverse_channels(channels); }
  int EnableHighPassFilter(bool enable) override {
    return apm_->high_pass_filter() ? apm_->high_pass_filter()->Enable(enable) : -1;
  }
  int enable_drift_compensation(bool enable) override {
    return apm_->echo_cancellation() ? apm_->echo_cancellation()->enable_drift_compensation(enable) : -1;
  }
  int SetNoiseSuppressionLevel(int level) override {
    return apm_->noise_suppression() ? apm_->noise_suppression()->set_level(level) : -1;
  }
  int SetNoiseSuppressionHbLevel(int level) override {
    return apm_->noise_suppression_hb() ? apm_->noise_suppression_hb()->set_level(level) : -1;
  }
  int set_analog_level_limits(int minimum, int maximum) override {
    return apm_->gain_control() ? apm_->gain_control()->set_analog_level_limits(minimum, maximum) : -1;
  }
  int set_agc_mode(int mode) override { return apm_->gain_control() ? apm_->gain_control()->set_mode(mode) : -1; }
  int EnableGainControl(bool enable) override {
    return apm_->gain_control() ? apm_->gain_control()->Enable(enable) : -1;
  }
  int EnableLevelEstimator(bool enable) override {
    return apm_->level_estimator() ? apm_->level_estimator()->Enable(enable) : -1;
  }
  int EnableExceptionDetection(bool enable) override { return apm_->EnableExceptionDetection(enable); }
  int EnableNoiseSuppression(bool enable) override {
    return apm_->noise_suppression() ? apm_->noise_suppression()->Enable(enable) : -1;
  }
  int EnableNoiseSuppressionHb(bool enable) override {
    return apm_->noise_suppression_hb() ? apm_->noise_suppression_hb()->Enable(enable) : -1;
  }
  bool NoiseSuppressionEnabled() const override {
    return apm_->noise_suppression() && apm_->noise_suppression()->is_enabled();
  }
  int NoiseSuppressionLevel() const override {
    return apm_->noise_suppression() ? apm_->noise_suppression()->level() : 0;
  }
  int set_compression_gain_db(int gain) override {
    return apm_->gain_control() ? apm_->gain_control()->set_compression_gain_db(gain) : -1;
  }
  bool GainControlEnabled() const override {
    return apm_->gain_control() && apm_->gain_control()->is_enabled();
  }
  int agc_mode() const override { return apm_->gain_control() ? apm_->gain_control()->mode() : 0; }
  int EnableEchoCancellation(bool enable) override {
    return apm_->echo_cancellation() ? apm_->echo_cancellation()->Enable(enable) : -1;
  }
  bool EchoCancellationEnabled() const override {
    return apm_->echo_cancellation() && apm_->echo_cancellation()->is_enabled();
  }
  int set_suppression_level(int level) override {
    return apm_->echo_cancellation()
               ? apm_->echo_cancellation()->set_suppression_level(
                     static_cast<TavroRTC::EchoCancellation::SuppressionLevel>(level))
               : -1;
  }
  int EnableEchoControlMobile(bool enable) override {
    return apm_->echo_control_mobile() ? apm_->echo_control_mobile()->Enable(enable) : -1;
  }
  bool EchoControlMobileEnabled() const override {
    return apm_->echo_control_mobile() && apm_->echo_control_mobile()->is_enabled();
  }
  // The capture side: the block's delay, drift and analog level go in before
  // the frame is processed; the recommendation and the echo figures are read
  // after it.
  int ProcessStream(TavroRTC::AudioFrame* frame) override { return apm_->ProcessStream(frame); }
  // The processed block feeds the echo-back line that the playout side's
  // hook drains (both idle unless a device loopback test runs).
  void PostProcessStream(const TavroRTC::AudioFrame& frame) override { apm_->PushDelayLine(&frame); }
  int set_stream_delay_ms(int delayMs) override { return apm_->set_capture_delay_ms(delayMs); }
  int stream_delay_ms() const override { return apm_->capture_delay_ms(); }
  int set_stream_analog_level(int level) override {
    return apm_->gain_control() ? apm_->gain_control()->set_capture_mic_level(level) : -1;
  }
  int stream_analog_level() const override {
    return apm_->gain_control() ? apm_->gain_control()->capture_mic_level() : 0;
  }
  bool DriftCompensationEnabled() const override {
    return apm_->echo_cancellation() && apm_->echo_cancellation()->is_drift_compensation_enabled();
  }
  void set_stream_drift_samples(int drift) override {
    if (apm_->echo_cancellation()) apm_->echo_cancellation()->set_stream_drift_samples(drift);
  }
  // The canceller's instant figures; they read only while its metrics are on.
  // The module names no sixth figure: it stays -1.
  int EchoMetrics(EchoMetricValues* values) const override {
    TavroRTC::EchoCancellation* ec = apm_->echo_cancellation();
    TavroRTC::EchoCancellation::Metrics metrics;
    if (!values || !ec || ec->GetMetrics(&metrics) != 0) return -1;
    values->echoPathState = ec->stream_has_echo() ? 1 : 0;
    values->erl = metrics.echo_return_loss.instant;
    values->erle = metrics.echo_return_loss_enhancement.instant;
    values->rerl = metrics.residual_echo_return_loss.instant;
    values->aNlp = metrics.a_nlp.instant;
    values->extra = -1;
    return 0;
  }
  // The send payload's header: byte 0 the level estimator's frame level,
  // byte 1 the noise suppressor's residual-noise read-out (the receiver
  // turns it back into a weight, exp((level - 1) / 93.8)).
  int LevelValue() const override {
    return apm_->level_estimator() ? apm_->level_estimator()->frame_level() : 0;
  }
  int NoiseValue() const override {
    if (!apm_->noise_suppression()) return 0;
    return std::min(255, std::max(0, apm_->noise_suppression()->residual_noise_level()));
  }
  // The module keeps its smoothed voice probability to itself; the engine
  // only compares it with 0.6, which is what the module tells.
  float VoiceScore() const override { return apm_->IsVoiceActive() ? 1.f : 0.f; }
  // Active x 1024 + the voice-cut count (cleared by the read); a module
  // without the detector reads as no howling.
  int HowlingScore() const override { return std::max(0, apm_->ExceptionDetectionState()); }
  // The measuring points are the module's meters of the same kind (point 1,
  // the near-end output, is the level estimator); each read covers the
  // samples since the previous one.
  void MeasuringPoint(int point, const int16_t* samples, int count) override {
    if (samples && count > 0) apm_->MeasureLevel(samples, count, 0, point);
  }
  int SignalLevel(int point) const override { return apm_->GetLevelDb(point); }
  bool SignalTooSmall(int point) const override { return apm_->IsQuiet(point); }
  bool SignalAllZeros(int point) const override { return apm_->IsSilent(point); }
  int EchoState() const override {
    int state = 0;
    TavroRTC::EchoCancellation* ec = apm_->echo_cancellation();
    return ec && ec->GetResidualEchoState(&state) == 0 ? state : 0;
  }
  int EnableMusicDetection(bool enable) override {
    return apm_->music_detection() ? apm_->music_detection()->Enable(enable) : -1;
  }
  bool MusicDetectionEnabled() const override {
    return apm_->music_detection() && apm_->music_detection()->is_enabled();
  }
  int set_delay_offset_ms(int offset) override {
    apm_->set_delay_bias_ms(offset);
    return 0;
  }
  int delay_offset_ms() const override { return apm_->delay_bias_ms(); }
  int EnableBss(bool enable) override { return apm_->bss() ? apm_->bss()->Enable(enable) : -1; }
  bool BssEnabled() const override { return apm_->bss() && apm_->bss()->is_enabled(); }
  int SetBssTargetAngle(float degrees) override {
    return apm_->bss() ? apm_->bss()->set_target_angle(degrees) : -1;
  }
  int SetBssMicSpacing(float centimetres) override {
    return apm_->bss() ? apm_->bss()->set_mic_spacing(centimetres) : -1;
  }
  int SetBssDoaTracking(bool enable) override {
    return apm_->bss() ? apm_->bss()->set_doa_tracking(enable) : -1;
  }
  int SetDownlinkCompression(bool enable) override { return apm_->SetDownlinkCompression(enable); }
  int SetTransientSuppression(bool enable) override { return apm_->SetTransientSuppression(enable); }
  bool TransientSuppressionEnabled() const override { return apm_->transient_suppression_enabled(); }
  int SetVoiceOverMode(bool enable) override { return apm_->SetVoiceOverMode(enable); }
  int set_target_level_dbfs(int level) override {
    return apm_->gain_control() ? apm_->gain_control()->set_target_level_dbfs(level) : -1;
  }
  int target_level_dbfs() const override {
    return apm_->gain_control() ? apm_->gain_control()->target_level_dbfs() : 0;
  }
  int compression_gain_db() const override {
    return apm_->gain_control() ? apm_->gain_control()->compression_gain_db() : 0;
  }
  int enable_limiter(bool enable) override {
    return apm_->gain_control() ? apm_->gain_control()->enable_limiter(enable) : -1;
  }
  bool limiter_enabled() const override {
    return apm_->gain_control() && apm_->gain_control()->limiter_enabled();
  }
  void SetMagicIdRouting(int magicId, int routing) override { apm_->SetMagicIdRouting(magicId, routing); }
  int SetAecExtraParams(int a, int b, int c, int d) override {
    return apm_->echo_cancellation() ? apm_->echo_cancellation()->SetExtraParams(a, b, c, d) : -1;
  }
  int EnableAutoDelayOffset(bool enable) override {
    return apm_->echo_cancellation() ? apm_->echo_cancellation()->EnableAutoDelayOffset(enable) : -1;
  }
  bool AutoDelayOffsetEnabled() const override {
    return apm_->echo_cancellation() && apm_->echo_cancellation()->AutoDelayOffsetEnabled();
  }
  int enable_metrics(bool enable) override {
    return apm_->echo_cancellation() ? apm_->echo_cancellation()->enable_metrics(enable) : -1;
  }
  bool are_metrics_enabled() const override {
    return apm_->echo_cancellation() && apm_->echo_cancellation()->are_metrics_enabled();
  }
  int enable_delay_logging(bool enable) override {
    return apm_->echo_cancellation() ? apm_->echo_cancellation()->enable_delay_logging(enable) : -1;
  }
  bool is_delay_logging_enabled() const override {
    return apm_->echo_cancellation() && apm_->echo_cancellation()->is_delay_logging_enabled();
  }
  int GetDelayMetrics(int* median, int* std, float* fraction) override {
    return apm_->echo_cancellation() ? apm_->echo_cancellation()->GetDelayMetrics(median, std, fraction)
                                     : -1;
  }
  int set_aecm_routing_mode(int mode) override {
    return apm_->echo_control_mobile() ? apm_->echo_control_mobile()->set_routing_mode(mode) : -1;
  }
  int enable_comfort_noise(bool enable) override {
    return apm_->echo_control_mobile() ? apm_->echo_control_mobile()->enable_comfort_noise(enable) : -1;
  }
  int set_aecm_magic_id(int magicId) override {
    return apm_->echo_control_mobile() ? apm_->echo_control_mobile()->set_magic_id(magicId) : -1;
  }
  bool HighPassFilterEnabled() const override {
    return apm_->high_pass_filter() && apm_->high_pass_filter()->is_enabled();
  }
  int EnableVoiceDetection(bool enable) override {
    return apm_->voice_detection() ? apm_->voice_detection()->Enable(enable) : -1;
  }
  bool VoiceDetectionEnabled() const override {
    return apm_->voice_detection() && apm_->voice_detection()->is_enabled();
  }
  int set_voice_likelihood(int likelihood) override {
    return apm_->voice_detection() ? apm_->voice_detection()->set_likelihood(
                                         static_cast<TavroRTC::VoiceDetection::Likelihood>(likelihood))
                                   : -1;
  }
  int SetHowlingControl(bool enable) override { return apm_->SetHowlingControl(enable); }
  int StartDebugRecording(const char* directory) override { return apm_->StartDebugRecording(directory); }
  int StopDebugRecording() override { return apm_->StopDebugRecording(); }
  int EnableEffects(bool enable) override { return apm_->EnableEffects(enable); }
  int SetEffectPitch(int percent) override { return apm_->SetEffectPitch(percent); }
  int SetEffectReverb(int key, int value) override { return apm_->SetEffectReverb(key, value); }
  int SetEffectEqualizer(int band, int gain) override { return apm_->SetEffectEqualizer(band, gain); }
  int SetVoiceChanger(int preset) override { return apm_->SetVoiceChanger(preset); }
  int SetReverbPreset(int preset) override { return apm_->SetReverbPreset(preset); }
  // The playout side: the echo canceller's far-end input, the far-end
  // level, the device's far-end gain (dumped on the far-end pass only), the
  // echo-back line, the capture/render balance and the far-end activity.
  int ProcessingRate() const override { return apm_->sample_rate_hz(); }
  int AnalyzeFarEnd(TavroRTC::AudioFrame* frame) override { return apm_->AnalyzeRenderStream(frame); }
  void MeasureRenderLevel(const TavroRTC::AudioFrame& frame) override { apm_->MeasureFarendLevel(&frame); }
  int ProcessRender(TavroRTC::AudioFrame* frame, bool farEnd) override {
    return apm_->ProcessFarendGain(frame, farEnd);
  }
  bool RenderHook(TavroRTC::AudioFrame* frame) override { return apm_->PullDelayLine(frame); }
  void SetRenderState(int value) override { apm_->set_balance_counter(value); }
  int RenderState() const override { return apm_->balance_counter(); }
  void SetFarEndActivity(int value) override { apm_->set_ec_flags(value); }
  int FarEndActivity() const override { return apm_->ec_flags(); }

 private:
  std::unique_ptr<CollectionApmContext> context_;  // read by the module
  std::unique_ptr<AudioProcessing> apm_;
};

class CodingOverModule : public TavroRTC::EngineCodingModule,
                         private TavroRTC::AudioPacketizationCallback,
                         private TavroRTC::ACMVADCallback {
 public:
  explicit CodingOverModule(std::unique_ptr<TavroRTC::AudioCodingModule> acm) : acm_(std::move(acm)) {}
  ~CodingOverModule() override {
    acm_->SetTransportCallback(nullptr);
    acm_->RegisterVADCallback(nullptr);
  }

  int32_t ChangeId(const int32_t id) override { return acm_->SetId(id); }
  int32_t TimeUntilNextProcess() override { return acm_->TimeUntilNextProcess(); }
  int32_t Process() override { return acm_->Process(); }

  int32_t InitializeReceiver() override { return acm_->InitializeReceiver(); }
  int32_t InitializeSender() override { return 0; }
  int32_t RegisterTransportCallback(TavroRTC::EncodedPayloadCallback* callback) override {
    transport_ = callback;
    return acm_->SetTransportCallback(callback ? this : nullptr);
  }
  int32_t RegisterVADCallback(TavroRTC::VadDecisionCallback* callback) override {
    vad_ = callback;
    return acm_->RegisterVADCallback(callback ? this : nullptr);
  }
  int32_t RegisterSendCodec(const TavroRTC::CodecInst& codec) override { return acm_->RegisterSendCodec(codec); }
  int32_t RegisterReceiveCodec(const TavroRTC::CodecInst& codec) override {
    return acm_->RegisterReceiveCodec(codec);
  }
  void RegisterFileCallback(TavroRTC::ACMAudioFileCallback* callback) override { acm_->SetAudioFileCallback(callback); }
  int NumberOfCodecs() override { return TavroRTC::AudioCodingModule::NumberOfCodecs(); }
  int Codec(int index, TavroRTC::CodecInst* codec) override {
    return codec ? TavroRTC::AudioCodingModule::Codec(index, codec) : -1;
  }
  int32_t ResetEncoder() override { return acm_->ResetEncoder(); }
  int32_t SetAudioBandwidth(int bandwidth) override { return acm_->SetEstimatedBandwidth(bandwidth); }
  int32_t SetPlayoutMode(int mode) override { return acm_->SetPlayoutMode(mode); }
  int32_t PlayoutMode() const override { return acm_->PlayoutMode(); }
  int32_t PlayoutTimestamp(uint32_t* timestamp) override {
    return timestamp ? acm_->GetPlayoutTimestamp(timestamp) : -1;
  }
  void SetSendTimestamp(uint32_t) override {}
  int32_t SendCodec(TavroRTC::CodecInst* codec) const override { return codec ? acm_->GetSendCodec(codec) : -1; }
  int32_t ReceiveCodec(TavroRTC::CodecInst* codec) const override {
    return codec ? acm_->GetReceiveCodec(codec) : -1;
  }
  bool IsValidCodec(const TavroRTC::CodecInst& codec) const override {
    return TavroRTC::AudioCodingModule::IsCodecValid(codec);
  }
  int32_t SetVAD(bool dtx, bool vad, int mode) override { return acm_->SetVAD(dtx, vad, mode); }
  int32_t VAD(bool* dtx, bool* vad, int* mode) const override { return acm_->GetVad(dtx, vad, mode); }
  // The module keeps its DTX mode through this setter; without it every DTX
  // change failed and the call settings after it were skipped.
  int32_t SetDtxMode(int mode) override {
    acm_->SetSecondaryPlayoutMode(mode);
    return 0;
  }
  int32_t SetREDStatus(bool enable) override { return acm_->SetRedEnabled(enable); }
  bool REDStatus() const override { return acm_->RedEnabled(); }
  int32_t Add10MsData(const TavroRTC::AudioFrame& frame) override { return acm_->Add10MsData(frame); }
  void ClearCodecInternalBuffer() override { acm_->ResetEncoderState(); }
  int32_t SendStatistics(int* channels, int* sampleRate, int* bitrate) override {
    TavroRTC::CodecInst codec{};
    if (acm_->GetSendCodec(&codec) != 0) return -1;
    if (channels) *channels = codec.channels;
    if (sampleRate) *sampleRate = codec.plfreq;
    if (bitrate) *bitrate = codec.rate;
    return 0;
  }

 private:
  // The module's payloads to the engine's transport; the split flag names
  // the stream (second part or secondary stream: 1).
  int32_t SendData(TavroRTC::FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* data,
                   uint16_t length, const TavroRTC::RTPFragmentationHeader* fragmentation,
                   uint8_t splitFlag) override {
    TavroRTC::EncodedPayloadCallback* transport = transport_;
    return transport ? transport->SendData(frameType, payloadType, timestamp, data, length, fragmentation, splitFlag)
                     : 0;
  }
  int32_t InFrameType(int16_t frameType) override {
    TavroRTC::VadDecisionCallback* vad = vad_;
    return vad ? vad->OnFrameType(frameType) : 0;
  }

  std::unique_ptr<TavroRTC::AudioCodingModule> acm_;
  std::atomic<TavroRTC::EncodedPayloadCallback*> transport_{nullptr};
  std::atomic<TavroRTC::VadDecisionCallback*> vad_{nullptr};
};

}  // namespace

TavroRTC::EngineAudioProcessing* CreateEngineAudioProcessing(config::IParameterCollection* parameters,
                                                            int32_t id) {
  std::unique_ptr<CollectionApmContext> context(parameters ? new EngineApmContext(parameters) : nullptr);
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(context.get(), id));
  if (!apm) return nullptr;
  return new ProcessingOverModule(std::move(context), std::move(apm));
}

TavroRTC::EngineCodingModule* CreateEngineCodingModule(MediaEngineContext* context, int32_t id) {
  std::unique_ptr<TavroRTC::AudioCodingModule> acm(TavroRTC::AudioCodingModule::Create(context, id));
  if (!acm) return nullptr;
  return new CodingOverModule(std::move(acm));
}

}  // namespace media
}  // namespace tavro
