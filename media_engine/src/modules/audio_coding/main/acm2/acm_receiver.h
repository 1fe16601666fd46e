// The receive half of the audio coding module: decoder slots by codec
// index, packet insertion with receive timestamps, the NACK list, the
// av-sync initial delay and the 10 ms pull into an audio frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "acm_bwe.h"
#include "call_statistics.h"
#include "codec_inst.h"
#include "dejitter.h"
#include "initial_delay_manager.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

class AudioFrame;
class Clock;
class CriticalSectionWrapper;
class FrameResampler;

struct ReceiverNetworkStatistics {
  uint16_t buffer_ms = 0;
  uint16_t target_buffer_ms = 0;
  bool peaks_found = false;
  uint16_t loss_rate_q14 = 0;
  uint16_t on_time_percent = 0;
  uint16_t weighted_arrival_blocks = 0;
  uint16_t preemptive_rate_q14 = 0;
  uint16_t accelerate_rate_q14 = 0;
  int32_t drift_ppm = 0;
  int32_t waiting_time_mean_ms = -1;
  int32_t waiting_time_median_ms = -1;
  int32_t waiting_time_min_ms = -1;
  int32_t waiting_time_max_ms = -1;
  int32_t zero_samples_added = 0;
  uint16_t expand_slots = 0;
  uint16_t longest_expand_run = 0;
  uint16_t long_expand_runs = 0;
  uint16_t long_expand_ms = 0;
  uint16_t distinct_sequences = 0;
  uint16_t accepted_packets = 0;
  uint16_t accepted_late_packets = 0;
  uint16_t decode_calls = 0;
  uint16_t decoded_packets = 0;
  uint64_t decoded_payload_bytes = 0;
  // The interval's sums in samples at sample_rate_hz (the jitter buffer's).
  int32_t sample_rate_hz = 0;
  uint32_t elapsed_samples = 0;
  uint32_t accelerated_samples = 0;
  uint32_t preemptive_samples = 0;
  uint32_t expanded_samples = 0;
  uint32_t discarded_packets = 0;
};

namespace acm2 {

class Nack;

class AcmReceiver {
 public:
  static constexpr int kMaxNumCodecs = 50;
  static constexpr int kRedCodecIndex = 15;
  static constexpr int kMaxInitialDelayMs = 10000;
  static constexpr int kNackThresholdPackets = 2;
  static constexpr int kLatePacketThreshold = 5;

  struct Config {
    int id = 0;
    Dejitter::Config dejitter_config;
    Clock* clock = nullptr;  // required
  };

  struct Decoder {
    bool registered = false;
    uint8_t payload_type = 0;
    int channels = 0;
  };

  explicit AcmReceiver(const Config& config);
  ~AcmReceiver();
  AcmReceiver(const AcmReceiver&) = delete;
  AcmReceiver& operator=(const AcmReceiver&) = delete;

  int AddCodec(int acm_codec_id, uint8_t payload_type, int channels, AudioDecoder* audio_decoder);
  int RemoveCodec(uint8_t payload_type);
  int RemoveAllCodecs();
  int InsertPacket(const TavroRtcRTPHeader& rtp_header, const uint8_t* incoming_payload,
                   int length_payload, int pass_through);
  int GetAudio(int desired_freq_hz, AudioFrame* audio_frame, int& carried_value,
               bool& first_audio);
  int SetInitialDelay(int delay_ms);
  void ResetInitialDelay();
  int EnableNack(size_t max_nack_list_size);
  void DisableNack();
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const;
  bool GetPlayoutTimestamp(uint32_t* timestamp);
  int LastAudioCodec(CodecInst* codec) const;
  // The sample rate of the codec LastAudioCodec names (0 when it names
  // none), without the lock: the pull reads it every block.
  int LastAudioCodecRate() const { return last_codec_rate_.load(std::memory_order_relaxed); }
  // The rate the module reports as its receive rate: the last audio
  // decoder's, or the rate last decoded before there is one. Without the
  // lock: the pull reads it every block.
  int ReceiveSampleRate() const { return receive_rate_hz_.load(std::memory_order_relaxed); }
  int DecoderByPayloadType(uint8_t payload_type, CodecInst* codec) const;
  int last_audio_payload_type() const;
  int last_audio_codec_id() const;
  int RedPayloadType() const;
  int CodecIndexOfPayloadType(uint8_t payload_type) const;
  int CodecIndexOfPacket(const TavroRtcRTPHeader& rtp_header, const uint8_t* payload) const;
  void GetNetworkStatistics(ReceiverNetworkStatistics* stats);
  void GetCallStatistics(DecodingCallStatistics* stats) const;
  // Module playout modes 0..3 (on, fax, streaming, off).
  void SetPlayoutMode(int mode);
  int PlayoutMode() const;
  void EnableVad(bool enable) { dejitter_->EnableVad(enable); }
  int SetBweEnable(bool enable);
  void set_id(int id);
  int decoded_sample_rate_hz() const;
  uint32_t ReceiveTimestampNow(int sample_rate_hz) const;

  // Forwarders to the jitter buffer.
  int SetMinimumDelay(int delay_ms);
  int SetMaximumDelay(int delay_ms);
  int SetExternalJitterInfo(int delay_ms, bool refresh);
  int SetAudioRouting(int mode) { return dejitter_->SetAudioRouting(mode) ? 0 : -1; }
  int LeastRequiredDelayMs() const { return dejitter_->LeastRequiredDelayMs(); }
  void EnableCng(bool enable) { dejitter_->EnableCng(enable); }
  void SetKeepReceivedAudio(bool keep) { dejitter_->SetKeepReceivedAudio(keep); }
  void FlushBuffers(bool reset_first_audio) { dejitter_->FlushBuffers(reset_first_audio); }
  int EnableRecap() { return dejitter_->EnableRecap(); }
  void DisableRecap() { dejitter_->DisableRecap(); }
  int StartRecapPlaying() { return dejitter_->RecapStartPlaying(); }
  int StopRecapPlaying(bool) { return dejitter_->RecapStopPlaying(); }
  int GetRecapPlayedFlags(uint8_t* flags) { return dejitter_->RecapPlayedFlags(flags); }
  void GetBufferStatus(int* packets, int* capacity, int* frame_length, int* last_operation) {
    dejitter_->PacketBufferStatisticsEx(packets, capacity, frame_length, last_operation);
  }
  int DecodedBitrateClass() const { return dejitter_->ReceivedBitrateClass(); }
  void CheckPacketBuffer(uint32_t* newest, uint32_t* oldest) {
    dejitter_->BufferedTimestampRange(newest, oldest);
  }
  int GetLastEvents(int* last, int* first) { return dejitter_->GetExtractedSequenceRange(last, first); }
  int CurrentDelay(int* delay) { return dejitter_->CurrentDelaySamples(delay); }
  int DecodedSamplesWaiting() const { return dejitter_->DecodedSamplesWaiting(); }
  bool SetDelayParameters(int frame_samples, int repeat_threshold, int parameter) {
    return dejitter_->SetFrameParameters(frame_samples, repeat_threshold, parameter);
  }
  void SetSecondaryPlayoutMode(int mode) { dejitter_->SetStreamMode(mode); }
  void SetMute(bool muted) { dejitter_->SetMuted(muted); }
  void SetSenderMuted(bool muted) { sender_muted_.store(muted); }

  Dejitter* dejitter() { return dejitter_.get(); }
  bool av_sync() const { return av_sync_; }

 private:
  int PayloadTypeOfPacket(const TavroRtcRTPHeader& rtp_header, const uint8_t* payload) const;
  int FindSlot(uint8_t payload_type) const;
  bool GetSilence(int desired_sample_rate_hz, AudioFrame* frame);
  void InsertStreamOfSyncPackets(InitialDelayManager::SyncStream* sync_stream);
  void SetAudioFrameActivityAndType(DejitterOutputType type, AudioFrame* frame);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  int id_;
  int last_audio_decoder_ = -1;
  // Follows last_audio_decoder_ and its registration; written under lock_.
  std::atomic<int> last_codec_rate_{0};
  void NoteLastCodec();
  int previous_vad_activity_ = 1;
  int decoded_sample_rate_hz_;
  // Follows last_audio_decoder_ and decoded_sample_rate_hz_; written under lock_.
  std::atomic<int> receive_rate_hz_{0};
  void NoteReceiveRate();
  std::unique_ptr<FrameResampler> resampler_;
  AcmBwe bwe_;
  bool bwe_enabled_ = false;
  std::atomic<bool> sender_muted_{false};
  std::unique_ptr<int16_t[]> decode_buffer_;
  std::unique_ptr<Nack> nack_;
  bool nack_active_ = false;
  CallStatistics call_statistics_;
  std::unique_ptr<Dejitter> dejitter_;
  Decoder decoders_[kMaxNumCodecs];
  Clock* clock_;
  bool av_sync_ = false;
  std::unique_ptr<InitialDelayManager> initial_delay_manager_;
  std::unique_ptr<InitialDelayManager::SyncStream> missing_packets_sync_stream_;
  std::unique_ptr<InitialDelayManager::SyncStream> late_packets_sync_stream_;
  // Lines a sender's packets can repeat: a line a second each.
  TraceDropLog unregistered_;
  TraceDropLog failedInserts_;
  TraceDropLog failedPulls_;
};

}  // namespace acm2
}  // namespace TavroRTC
