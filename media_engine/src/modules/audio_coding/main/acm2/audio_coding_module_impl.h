// One per-user audio coding module: the configuration, the members of both
// halves and the receive half (registration, insertion with the
// late-timestamp guard, the 10 ms pull and the hand-over of decoded audio to
// the per-user stream, directly or through the A/V-sync aligner). The send
// half lives in audio_coding_module_send.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "acm_packetization_policy.h"
#include "acm_receiver.h"
#include "audio_coding_module.h"
#include "av_sync_aligner.h"
#include "chat_engine/parameter_access.h"
#include "late_timestamp_guard.h"
#include "modules/audio_processing/include/apm_engine_context.h"

namespace TavroRTC {

class CriticalSectionWrapper;
class FrameResampler;

namespace acm2 {

class ACMGenericCodec;

// The jitter buffer's view of the chat engine's parameters. It reads its
// keys (string literals) on every pull and packet: each is found by name
// once.
class ParameterEngineContext : public ApmEngineContext {
 public:
  explicit ParameterEngineContext(tavro::media::MediaEngineContext* context)
      : context_(context) {}
  bool GetBoolParameter(const char* key, bool* value) const override;
  bool GetIntParameter(const char* key, int* value) const override;
  int application_mode() const override { return 0; }
  int audio_scenario() const override { return 0; }
  int media_engine_mode() const override { return 1; }
  bool skip_processing() const override { return false; }
  bool delay_line_enabled() const override { return false; }

 private:
  tavro::media::MediaEngineContext* context_;
  mutable tavro::media::ParameterReaderSet readers_;
};

class AudioCodingModuleImpl : public AudioCodingModule {
 public:
  explicit AudioCodingModuleImpl(const AudioCodingModule::Config& config);
  ~AudioCodingModuleImpl() override;
  AudioCodingModuleImpl(const AudioCodingModuleImpl&) = delete;
  AudioCodingModuleImpl& operator=(const AudioCodingModuleImpl&) = delete;

  int32_t ChangeId(const int32_t id) override { return SetId(id); }
  int32_t TimeUntilNextProcess() override;
  // Bytes handed to the packetization callback, 0 or -1.
  int32_t Process() override;
  int32_t SetId(int32_t id) override;

  int InitializeReceiver() override;
  int ResetDecoder() override { return 0; }
  int GetReceiveSampleRate() const override;
  int GetPlayoutSampleRate() const override;
  int RegisterReceiveCodec(const CodecInst& codec) override;
  int RemoveReceiveCodec(uint8_t payload_type) override;
  int GetReceiveCodec(CodecInst* codec) const override;
  int GetReceiveCodecRate() const override;
  int IncomingPacket(const uint8_t* payload, int length, const TavroRtcRTPHeader& rtp_header,
                     int pass_through) override;
  int IncomingAudioPayload(const uint8_t* payload, int length, uint8_t payload_type,
                           uint32_t timestamp, uint16_t sequence_number,
                           int pass_through) override;
  int SetMinimumPlayoutDelay(int time_ms) override;
  int SetMaximumPlayoutDelay(int time_ms) override;
  int SetAudioRouting(int mode) override;
  int SetExternalJitterInfo(int delay_ms, bool refresh) override;
  int LeastRequiredDelayMs() const override { return receiver_->LeastRequiredDelayMs(); }
  int GetPlayoutTimestamp(uint32_t* timestamp) override;
  int ResetLastReceiveCodec() override;
  int SetPlayoutMode(int mode) override;
  int PlayoutMode() const override { return receiver_->PlayoutMode(); }
  int PullAudio10Ms(int desired_freq_hz, AudioFrame* audio_frame, int& carried_value,
                    bool& first_audio) override;
  int GetNetworkStatistics(ReceiverNetworkStatistics* statistics) override;
  int SetInitialPlayoutDelay(int delay_ms) override;
  int EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override { receiver_->DisableNack(); }
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const override;
  void GetCallStatistics(DecodingCallStatistics* call_stats) const override;
  int StartRecapPlaying() override { return receiver_->StartRecapPlaying(); }
  int StopRecapPlaying(bool flag) override { return receiver_->StopRecapPlaying(flag); }
  int SetBweEnable(bool enable) override { return receiver_->SetBweEnable(enable); }
  int GetRecapPlayedFlags(uint8_t* flags) override {
    return receiver_->GetRecapPlayedFlags(flags);
  }
  int SetRecapFunctionEnable(bool enable) override;
  bool SetDelayParameters(int frame_samples, int repeat_threshold, int parameter) override {
    return receiver_->SetDelayParameters(frame_samples, repeat_threshold, parameter);
  }
  void SetSecondaryPlayoutMode(int mode) override;
  void SetAudioFileCallback(ACMAudioFileCallback* callback) override {
    audio_file_callback_ = callback;
  }
  void SetVadAndCng(bool vad, bool cng) override;
  void SetKeepReceivedAudio(bool keep) override { receiver_->SetKeepReceivedAudio(keep); }
  void SetMute(bool muted) override { receiver_->SetMute(muted); }
  void SetSenderMuted(bool muted) override { receiver_->SetSenderMuted(muted); }
  void FlushBuffers() override { receiver_->FlushBuffers(true); }
  int BufferedPackets(int* packets) override;
  int DecodedSamplesWaiting(int* samples) override;
  int BufferedSamples(int* samples) override;
  int BufferedFigure(int16_t* figure) override;
  int CheckPacketBuffer(uint32_t* newest, uint32_t* oldest) override;
  int GetLastEvents(int* last, int* first) override {
    return receiver_->GetLastEvents(last, first);
  }
  int CurrentDelay(int* delay) override { return receiver_->CurrentDelay(delay); }
  void SetAvSyncFlag(uint8_t flag) override { av_sync_flag_ = flag; }
  void SetReceiverOption(bool flag) override { receiver_option_ = flag; }
  void NotifyReceiver(int value) override {
    receiver_notice_ = value;
    ++receiver_notices_;
  }
  bool receiverOption() const { return receiver_option_; }
  int receiverNotice() const { return receiver_notice_; }
  int receiverNotices() const { return receiver_notices_; }

  int RegisterSendCodec(const CodecInst& send_codec) override;
  int GetSendCodec(CodecInst* codec) const override;
  int GetSendSampleRate() const override;
  int GetSendRate() const override;
  int SetSendBitrate(int bitrate_bps) override;
  int SetOpusMaxPayloadBytes(int bytes) override;
  int SetVAD(bool enable_dtx, bool enable_vad, int mode) override;
  int GetVad(bool* dtx, bool* vad, int* mode) const override;
  int ResetSender() override;
  int ResetEncoder() override;
  int RegisterSecondaryCodec(const CodecInst& send_codec) override;
  void RemoveSecondaryCodec() override;
  int GetSecondaryCodec(CodecInst* codec) const override;
  int SetEstimatedBandwidth(int bitrate_bps) override;
  int SetTransportCallback(AudioPacketizationCallback* callback) override;
  int RegisterVADCallback(ACMVADCallback* callback) override;
  int Add10MsData(const AudioFrame& audio_frame) override;
  int SetRedEnabled(bool enable) override;
  bool RedEnabled() const override;
  int SetCodecFEC(bool enable) override;
  bool CodecFecEnabled() const override;
  int SetPacketLossRate(int loss_rate) override;
  int ReplaceInternalDTXWithTavroRtc(bool use_tavro_dtx) override;
  int IsInternalDTXReplacedWithTavroRtc(bool* uses_tavro_dtx) override;
  int SetISACMaxRate(int max_bit_per_sec) override;
  int SetISACMaxPayloadSize(int max_size_bytes) override;
  int ConfigISACBandwidthEstimator(int init_frame_size_ms, int init_rate_bps,
                                   bool enforce_frame_size) override;
  int SetOpusMaxBandwidth(int bandwidth_hz) override;
  int ResetEncoderState() override;
  void DestructEncoderInst(void* inst);

  int AdaptPacketization(int ignored, int loss, int ignored2, int frames_per_packet,
                         int redundant_frames) override;
  int RedundancyLevel(int ignored, int loss) override;
  void SetMultiFrameEnabled(bool enable) override;
  void SetPolicyFlag(bool flag) override;
  void SetPresetBitrate(int bitrate_bps) override;
  void SetMinimumTotalBitrate(int bitrate_bps) override;
  void SetAudioFallback(bool enable) override;
  bool MultiFrameEnabled() const override;
  bool AudioFallback() const override;
  int PresetBitrate() const override;
  void SetExternalLossRate(int loss_rate) override;
  int ExternalLossRate() const override;
  int ConstantQueryZero() const override { return 0; }
  int ConstantQueryOne() const override { return 1; }

  AcmReceiver* receiver() { return receiver_.get(); }
  int late_timestamp_count() const { return late_ts_guard_.count(); }
  int smoothed_loss() const;

 protected:
  // The codec object of a validated send or receive setting; tests swap in
  // their own wrapper.
  virtual std::unique_ptr<ACMGenericCodec> CreateCodecObject(const CodecInst& codec);

 private:
  static constexpr int kMaxCodecSlots = 50;
  static constexpr int kRedBufferBytes = 7680;
  static constexpr int kEncodeBufferBytes = 15360;

  // The policy's view of the send side, called with module_lock_ held.
  class PolicyHost : public PacketizationPolicyHost {
   public:
    explicit PolicyHost(AudioCodingModuleImpl* module) : module_(module) {}
    bool GetSendCodec(CodecInst* codec) const override;
    int GetSendRate() const override { return module_->GetSendRate(); }
    int SetSendBitrate(int rate) override { return module_->SetSendBitrate(rate); }
    int SetOpusMaxPayloadBytes(int bytes) override {
      return module_->SetOpusMaxPayloadBytes(bytes);
    }
    bool ReadIntParameter(const char* key, int* value) const override {
      return module_->ReadIntParameter(key, value);
    }
    bool ReadBoolParameter(const char* key, bool* value) const override;
    // The parameter collection holds no such flag: it reads as unset.
    bool ComfortFlag() const override { return false; }
    int64_t NowMs() const override;

   private:
    AudioCodingModuleImpl* module_;
  };

  // Reads an integer engine parameter; false when it has no value.
  bool ReadIntParameter(const char* key, int* value) const;

  int ProcessSingleStream();
  int ProcessDualStream();
  // The frame to encode: in_frame itself or send_frame_ after down-mixing
  // and resampling to the send rate; -1 when that fails.
  int PreprocessToAddData(const AudioFrame& in_frame, const AudioFrame** out_frame);
  // Encodes into the fragment of index; false on failure.
  bool EncodeFragmentation(int index, int payload_type, uint32_t packet_timestamp,
                           ACMGenericCodec* encoder, uint8_t* packet);
  void ResetFragmentation(int entries);
  // Comfort-noise payload type for the send rate (state 1 and 2 pacing).
  uint8_t PacingCnPayloadType() const;
  bool IsCnPayloadType(uint8_t payload_type) const;

  // Creates the codec object of mirror_index when missing and shares it
  // into slot index; false when it cannot be created.
  bool ShareCodecObject(const CodecInst& codec, int index, int mirror_index);
  // The codec index and its mirror of a send setting, or -1 with a trace.
  int CheckSendCodec(const CodecInst& codec, bool primary, int* mirror_id) const;
  // A registered send codec with a codec object; traces with op's name.
  bool HaveValidSendCodec(const char* op) const;

  tavro::media::MediaEngineContext* context_;
  std::unique_ptr<ParameterEngineContext> parameter_context_;
  std::unique_ptr<CriticalSectionWrapper> module_lock_;
  int32_t id_;
  uint32_t codec_timestamp_ = 0xD87F3F9F;
  uint32_t input_timestamp_ = 0xD87F3F9F;
  CodecInst send_codec_inst_;
  uint8_t cng_nb_pltype_ = 255;
  uint8_t cng_wb_pltype_ = 255;
  uint8_t cng_swb_pltype_ = 255;
  uint8_t cng_fb_pltype_ = 255;
  uint8_t red_payload_type_ = 255;
  bool vad_on_ = false;
  bool dtx_on_ = false;
  int32_t dtx_mode_ = 0;
  int32_t cn_frame_counter_ = 0;
  int32_t vad_aggressiveness_ = 0;
  // Slots view the objects; each object is owned once, by its mirror index.
  ACMGenericCodec* codec_slots_[kMaxCodecSlots] = {};
  std::unique_ptr<ACMGenericCodec> owned_codecs_[kMaxCodecSlots];
  int32_t mirror_codec_idx_[kMaxCodecSlots];
  bool send_stereo_ = false;
  int32_t send_codec_index_ = -1;
  bool has_send_codec_ = false;
  std::unique_ptr<FrameResampler> input_resampler_;
  std::unique_ptr<AcmReceiver> receiver_;
  bool red_restart_ = true;
  bool red_on_ = false;
  std::unique_ptr<uint8_t[]> red_payload_buffer_;
  uint32_t red_payload_timestamp_ = 0;
  bool codec_fec_on_ = false;
  uint8_t previous_payload_type_ = 255;
  std::unique_ptr<TavroRtcRTPHeader> payload_header_;
  bool receiver_ready_ = false;
  std::unique_ptr<AudioFrame> send_frame_;
  CodecInst secondary_send_codec_inst_;
  std::unique_ptr<ACMGenericCodec> secondary_encoder_;
  bool input_seen_ = false;
  RTPFragmentationHeader red_fragments_;
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  AudioPacketizationCallback* transport_callback_ = nullptr;
  ACMVADCallback* vad_callback_ = nullptr;
  std::unique_ptr<FrameResampler> callback_resampler_;
  Clock* clock_;
  PolicyHost policy_host_;
  AcmPacketizationPolicy policy_;
  LateTimestampGuard late_ts_guard_;
  ACMAudioFileCallback* audio_file_callback_ = nullptr;
  uint8_t av_sync_flag_ = 0;
  bool receiver_option_ = false;
  int receiver_notice_ = 0;
  int receiver_notices_ = 0;
  AvSyncAligner aligner_;
};

}  // namespace acm2
}  // namespace TavroRTC
