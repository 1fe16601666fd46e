// The jitter buffer instance: the insert path feeds the packet buffer, the
// 10 ms output path decides, extracts, decodes and runs the signal operations.
// One lock guards every operation but the two single-word getters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dejitter.h"
#include "packet.h"
#include "post_decode_vad.h"
#include "random_vector.h"
#include "statistics_calculator.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

class Accelerate;
class AccelerateFactory;
class AudioCircularBuffer;
class AudioMultiVector;
class BackgroundNoise;
class BufferLevelFilter;
class ComfortNoise;
class CriticalSectionWrapper;
class DecisionLogic;
class DecoderDatabase;
class DelayManager;
class DelayPeakDetector;
class DtmfBuffer;
class DtmfToneGenerator;
class Expand;
class ExpandFactory;
class LbrStream;
class LocalCng;
class Merge;
class Normal;
class PacketBuffer;
class PacketPool;
class PayloadSplitter;
class PreemptiveExpand;
class PreemptiveExpandFactory;
class Recap;
class TimestampScaler;
struct DtmfEvent;

class DejitterImpl : public Dejitter {
 public:
  static constexpr size_t kMaxFrameSize = 5760;  // 120 ms at 48 kHz
  static constexpr int kRepeatThreshold = 32;
  static constexpr int kDuplicateSlots = 1024;
  // Idle packets kept beyond the buffer's capacity: those of one insertion
  // or extraction on their way.
  static constexpr size_t kSparePackets = 16;

  // Takes ownership of every collaborator.
  DejitterImpl(const Config& config, BufferLevelFilter* buffer_level_filter,
               DecoderDatabase* decoder_database, DelayManager* delay_manager,
               DelayPeakDetector* delay_peak_detector, DtmfBuffer* dtmf_buffer,
               DtmfToneGenerator* dtmf_tone_generator, PacketBuffer* packet_buffer,
               PayloadSplitter* payload_splitter, TimestampScaler* timestamp_scaler,
               AccelerateFactory* accelerate_factory, ExpandFactory* expand_factory,
               PreemptiveExpandFactory* preemptive_expand_factory,
               bool create_components = true);
  ~DejitterImpl() override;
  DejitterImpl(const DejitterImpl&) = delete;
  DejitterImpl& operator=(const DejitterImpl&) = delete;

  int InsertPacket(const RTPHeader& rtp_header, const uint8_t* payload, int length_bytes,
                   uint32_t receive_timestamp, int carried_value) override;
  int InsertSyncPacket(const RTPHeader& rtp_header, uint32_t receive_timestamp) override;
  int GetAudio(size_t max_length, int16_t* output_audio, int* samples_per_channel,
               int* num_channels, DejitterOutputType* type, int* carried_value,
               bool* first_audio) override;
  int RegisterPayloadType(DejitterDecoder codec, uint8_t rtp_payload_type) override;
  int RegisterExternalDecoder(AudioDecoder* decoder, DejitterDecoder codec,
                              uint8_t rtp_payload_type) override;
  int RemovePayloadType(uint8_t rtp_payload_type) override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetBackgroundNoiseMode(int mode) override;
  bool SetExternalJitterInfo(int external_ms, bool refresh) override;
  int LeastRequiredDelayMs() const override;
  int SetTargetBufferSize(int) override { return kNotImplemented; }
  void SetPlayoutMode(DejitterPlayoutMode mode) override;
  DejitterPlayoutMode PlayoutMode() const override;
  int NetworkStatistics(DejitterNetworkStatistics* stats) override;
  void WaitingTimes(std::vector<int>* waiting_times) override;
  void GetRtcpStatistics(RtcpReceiveReport* stats) override;
  void GetRtcpStatisticsNoReset(RtcpReceiveReport* stats) override;
  void EnableVad(bool enable) override;
  void SetKeepReceivedAudio(bool keep) override;
  void EnableCng(bool enable) override;
  bool GetPlayoutTimestamp(uint32_t* timestamp) override;
  int SetTargetNumberOfChannels() override { return kNotImplemented; }
  int LastError() const override;
  int LastDecoderError() const override;
  void FlushBuffers(bool reset_first_audio) override;
  void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const override;
  int GetFirstExtractedFrame(int* frame_index, uint32_t* timestamp) const override;
  int EnableRecap() override;
  void DisableRecap() override;
  int RecapStartPlaying() override;
  int RecapStopPlaying() override;
  int RecapPlayedFlags(uint8_t* flags) override;
  int PacketBufferStatisticsEx(int* current_num_packets, int* max_num_packets,
                               int* frame_length, int* last_operation) const override;
  int ReceivedBitrateClass() const override { return received_bitrate_class_; }
  int BufferedTimestampRange(uint32_t* newest, uint32_t* oldest) const override;
  int GetExtractedSequenceRange(int* last, int* first) override;
  int CurrentDelaySamples(int* delay) const override;
  int DecodedSamplesWaiting() const override;
  bool SetFrameParameters(int frame_samples, int repeat_threshold,
                          int statistics_parameter) override;
  void SetStreamMode(int mode) override;
  void SetMuted(bool muted) override;
  bool SetAudioRouting(int mode) override;
  int DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const override;
  int audio_routing() const { return audio_routing_; }
  const SyncBuffer* sync_buffer() const override;

  // For tests: the bitrate accumulators and the derived class.
  void UpdateBitrateEstimate(int fs_hz, size_t channels);
  void AddDecodedForBitrate(int64_t bytes, int64_t samples) {
    decoded_payload_bytes_ += bytes;
    decoded_samples_ += samples;
  }
  int stream_mode() const { return stream_mode_; }
  int repeat_counter() const { return repeat_counter_; }
  int fs_hz() const { return fs_hz_; }
  DelayManager* delay_manager() const { return delay_manager_.get(); }
  const DecisionLogic* decision_logic() const { return decision_logic_.get(); }
  const PacketBuffer* packet_buffer() const { return packet_buffer_.get(); }
  const PacketPool* packet_pool() const { return packet_pool_.get(); }
  size_t lbr_packets() const;
  size_t dtmf_events() const;

 protected:
  int InsertPacketInternal(const RTPHeader& rtp_header, const uint8_t* payload, int length_bytes,
                           uint32_t receive_timestamp, bool is_sync_packet, int carried_value);
  int GetAudioInternal(size_t max_length, int16_t* output, int* samples_per_channel,
                       int* num_channels, int* carried_value);
  int GetDecision(Operations* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                  bool* play_dtmf);
  int ExtractPackets(int required_samples, PacketList* packet_list);
  int Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
             AudioDecoder::SpeechType* speech_type, int* carried_value);
  int DecodeLoop(PacketList* packet_list, Operations* operation, AudioDecoder* decoder,
                 int* decoded_length, AudioDecoder::SpeechType* speech_type, int* carried_value);
  void DoNormal(const int16_t* decoded, size_t length, AudioDecoder::SpeechType speech_type,
                bool play_dtmf);
  void DoMerge(int16_t* decoded, size_t length, AudioDecoder::SpeechType speech_type,
               bool play_dtmf);
  int DoExpand(bool play_dtmf);
  int DoAccelerate(int16_t* decoded, size_t length, AudioDecoder::SpeechType speech_type,
                   bool play_dtmf);
  int DoPreemptiveExpand(int16_t* decoded, size_t length, AudioDecoder::SpeechType speech_type,
                         bool play_dtmf, int shortfall_packets);
  int DoRfc3389Cng(PacketList* packet_list, bool play_dtmf);
  void DoCodecInternalCng();
  int DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf);
  void DoAlternativePlc(bool increase_timestamp);
  int DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output) const;
  void SetSampleRateAndChannels(int fs_hz, size_t channels);
  void CreatePlcComponents(int fs_hz, size_t channels);
  void CreateDecisionLogic(DejitterPlayoutMode mode);
  DejitterOutputType LastOutputType();
  bool ParameterOn(const char* key) const;
  bool IsOpusType(uint8_t payload_type) const;
  bool IsAacType(uint8_t payload_type) const;
  void GrowSyncBufferToOverlap();
  // Fades the decoder concealment in the algorithm buffer by its place in
  // the lost stretch (samples per channel concealed before it).
  void FadeDecoderConcealment(int concealed_before);

 private:
  ApmEngineContext* context_;
  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  // Before every holder of packets: they end first.
  std::unique_ptr<PacketPool> packet_pool_;
  std::unique_ptr<BufferLevelFilter> buffer_level_filter_;
  std::unique_ptr<DecoderDatabase> decoder_database_;
  std::unique_ptr<DelayManager> delay_manager_;
  std::unique_ptr<DelayPeakDetector> delay_peak_detector_;
  std::unique_ptr<DtmfBuffer> dtmf_buffer_;
  std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator_;
  std::unique_ptr<PacketBuffer> packet_buffer_;
  std::unique_ptr<PayloadSplitter> payload_splitter_;
  std::unique_ptr<TimestampScaler> timestamp_scaler_;
  std::unique_ptr<PostDecodeVad> vad_;
  std::unique_ptr<ExpandFactory> expand_factory_;
  std::unique_ptr<AccelerateFactory> accelerate_factory_;
  std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory_;
  std::unique_ptr<BackgroundNoise> background_noise_;
  std::unique_ptr<DecisionLogic> decision_logic_;
  std::unique_ptr<AudioMultiVector> algorithm_buffer_;
  std::unique_ptr<SyncBuffer> sync_buffer_;
  std::unique_ptr<Expand> expand_;
  std::unique_ptr<Normal> normal_;
  std::unique_ptr<Merge> merge_;
  std::unique_ptr<Accelerate> accelerate_;
  std::unique_ptr<PreemptiveExpand> preemptive_expand_;
  RandomVector random_vector_;
  std::unique_ptr<ComfortNoise> comfort_noise_;
  RtcpReceiveCounters rtcp_;
  StatisticsCalculator stats_;
  int fs_hz_ = 8000;
  int fs_mult_ = 1;
  int output_size_samples_ = 80;
  int decoder_frame_length_ = 160;
  Modes last_mode_ = kModeNormal;
  std::unique_ptr<int16_t[]> mute_factor_array_;
  size_t decoded_buffer_length_ = kMaxFrameSize;
  // The decode loop goes on while it holds at most decoded_buffer_length_
  // samples, so one more decoder call's full output must fit after that.
  size_t DecodedBufferCapacity() const {
    return decoded_buffer_length_ + AudioDecoder::kMaxDecodedSamples;
  }
  std::unique_ptr<int16_t[]> decoded_buffer_;
  std::unique_ptr<int16_t[]> mono_buffer_;
  uint32_t playout_timestamp_ = 0;
  uint32_t raw_playout_timestamp_ = 0;
  bool new_codec_ = false;
  uint32_t timestamp_ = 0;
  bool reset_decoder_ = false;
  uint8_t current_rtp_payload_type_ = 0xFF;
  uint8_t current_cng_rtp_payload_type_ = 0xFF;
  uint32_t ssrc_ = 0;
  bool first_packet_ = true;
  int error_code_ = 0;
  int decoder_error_code_ = 0;
  int background_noise_mode_;
  int first_extracted_frame_index_ = -1;
  uint32_t first_extracted_timestamp_ = 0;
  int recap_enabled_ = 0;
  int recap_param_a_;
  int recap_param_b_;
  std::unique_ptr<Recap> recap_;
  // Asked at every 10 ms pull, so a sender's time stamps can repeat it.
  mutable TraceDropLog incorrect_delays_;
  std::vector<uint32_t> duplicate_table_;
  int stream_mode_ = 0;
  uint16_t last_sequence_number_ = 0;
  int repeat_counter_ = 0;
  int last_extracted_sequence_ = -1;
  int first_extracted_sequence_ = -1;
  int frame_samples_for_delay_ = 160;
  int repeat_threshold_ = kRepeatThreshold;
  int statistics_parameter_ = 0;
  std::unique_ptr<LbrStream> lbr_stream_;
  std::unique_ptr<LocalCng> local_cng_;
  bool cng_level_adjust_done_ = false;
  int external_delay_smoothed_ = 0;
  int last_capped_external_ = 0;
  int external_hold_counter_ = -1;
  int peak_hold_level_ = 0;
  int64_t peak_hold_start_ms_ = -1;
  int peak_hold_duration_ms_ = 30000;
  bool muted_ = false;
  bool keeps_received_audio_ = false;
  bool mute_changed_ = false;
  int carried_value_ = 0;
  int64_t decoded_payload_bytes_ = 0;
  int64_t decoded_samples_ = 0;
  int received_bitrate_class_ = 48000;
  std::unique_ptr<AudioCircularBuffer> aac_fifo_;
  std::unique_ptr<int16_t[]> aac_decode_buffer_;
  bool pre_buffering_done_ = false;
  bool level_boost_done_ = false;
  bool first_audio_decoded_ = false;
  int last_decision_operation_ = kUndefined;
  int audio_routing_ = 0;
  int decoded_rtp_sequence_ = -1;
  uint32_t decoded_rtp_timestamp_ = 0;
};

}  // namespace TavroRTC
