#include "chat_engine/assembly/engine_module_adapters.h"

#include <memory>

#include "chat_engine/collection_apm_context.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/include/echo_cancellation.h"
#include "modules/audio_processing/include/gain_control.h"
#include "modules/audio_processing/include/high_pass_filter.h"
#include "modules/audio_processing/include/level_estimator.h"
#include "modules/audio_processing/include/noise_suppression.h"

namespace tavro {
namespace media {
namespace {

using TavroRTC::AudioProcessing;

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

 private:
  std::unique_ptr<CollectionApmContext> context_;  // read by the module
  std::unique_ptr<AudioProcessing> apm_;
};

class CodingOverModule : public TavroRTC::EngineCodingModule {
 public:
  explicit CodingOverModule(std::unique_ptr<TavroRTC::AudioCodingModule> acm) : acm_(std::move(acm)) {}

  int32_t ChangeId(const int32_t id) override { return acm_->SetId(id); }
  int32_t TimeUntilNextProcess() override { return acm_->TimeUntilNextProcess(); }
  int32_t Process() override { return acm_->Process(); }

  int32_t InitializeReceiver() override { return acm_->InitializeReceiver(); }
  int32_t InitializeSender() override { return 0; }
  int32_t RegisterTransportCallback(TavroRTC::EncodedPayloadCallback* callback) override {
    transport_ = callback;
    return 0;
  }
  int32_t RegisterVADCallback(TavroRTC::VadDecisionCallback* callback) override {
    vad_ = callback;
    return 0;
  }
  int32_t RegisterSendCodec(const TavroRTC::CodecInst& codec) override { return acm_->RegisterSendCodec(codec); }
  int32_t RegisterReceiveCodec(const TavroRTC::CodecInst& codec) override {
    return acm_->RegisterReceiveCodec(codec);
  }
  void RegisterFileCallback(TavroRTC::ACMAudioFileCallback* callback) override { file_ = callback; }
  int NumberOfCodecs() override { return TavroRTC::AudioCodingModule::NumberOfCodecs(); }
  int Codec(int index, TavroRTC::CodecInst* codec) override {
    return codec ? TavroRTC::AudioCodingModule::Codec(index, codec) : -1;
  }
  int32_t ResetEncoder() override { return 0; }
  void SetSendTimestamp(uint32_t) override {}

 private:
  std::unique_ptr<TavroRTC::AudioCodingModule> acm_;
  [[maybe_unused]] TavroRTC::EncodedPayloadCallback* transport_ = nullptr;
  [[maybe_unused]] TavroRTC::VadDecisionCallback* vad_ = nullptr;
  [[maybe_unused]] TavroRTC::ACMAudioFileCallback* file_ = nullptr;
};

}  // namespace

TavroRTC::EngineAudioProcessing* CreateEngineAudioProcessing(config::IParameterCollection* parameters,
                                                            int32_t id) {
  std::unique_ptr<CollectionApmContext> context(parameters ? new CollectionApmContext(parameters) : nullptr);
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
