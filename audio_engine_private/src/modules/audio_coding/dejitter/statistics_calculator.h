// What the jitter buffer's output and insert paths did over one query
// interval, turned into one statistics record per query; RTCP-style receive
// figures over the received frame indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace TavroRTC {

class DecisionLogic;
class DelayManager;

struct DejitterNetworkStatistics {
  uint16_t buffer_ms = 0;
  uint16_t target_buffer_ms = 0;
  uint16_t peaks_found = 0;
  uint16_t loss_rate_q14 = 0;
  uint16_t on_time_percent = 0;
  uint16_t weighted_arrival_blocks = 0;
  uint16_t preemptive_rate_q14 = 0;
  uint16_t accelerate_rate_q14 = 0;
  int32_t drift_ppm = 0;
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
  // Decoded blocks refused as damaged (not a whole number of frames).
  uint16_t refused_packets = 0;
  // The interval's own sums, in samples of the output clock (sample_rate_hz):
  // what time-stretching took away and added, and what concealment made.
  int32_t sample_rate_hz = 0;
  uint32_t elapsed_samples = 0;
  uint32_t accelerated_samples = 0;
  uint32_t preemptive_samples = 0;
  uint32_t expanded_samples = 0;
  uint32_t discarded_packets = 0;
};

class StatisticsCalculator {
 public:
  static constexpr int kLenWaitingTimes = 100;
  static constexpr int kNumSlots = 200;         // 10 ms output blocks of the window
  static constexpr int kArrivalRingSize = 202;  // also the arrival list's cap
  static constexpr int kFrameIndexBins = 150;

  struct ArrivalEntry {
    uint16_t sequence_number = 0;
    uint32_t timestamp = 0;
    int32_t slot = 0;
  };

  StatisticsCalculator();
  virtual ~StatisticsCalculator();
  StatisticsCalculator(const StatisticsCalculator&) = delete;
  StatisticsCalculator& operator=(const StatisticsCalculator&) = delete;

  void AddPreemptiveSamples(int n) { preemptive_samples_ += n; }
  void AddAcceleratedSamples(int n) { accelerated_samples_ += n; }
  void AddZeroSamples(int n) { zero_samples_ += n; }
  void AddExpandedSpeechSamples(int n) { expanded_speech_samples_ += n; }
  void AddExpandedNoiseSamples(int n) { expanded_noise_samples_ += n; }
  void AddDiscardedPackets(int n) { discarded_packets_ += n; }
  void AddLostSamples(int n) { lost_samples_ += n; }

  // Once per output block.
  void AdvanceClock(uint32_t samples, uint32_t fs_hz);
  void StoreWaitingTime(int waiting_time_ms);
  void TakeWaitingTimes(std::vector<int>* waiting_times);
  void ResetWaitingTimes();
  void ResetIntervalCounters();

  void NoteArrival(uint16_t sequence_number, bool follows_repeat_run, bool comfort_noise);
  void NoteArrivalAge(uint16_t sequence_number, bool late);
  void NoteDuplicate(bool repeat_run_or_comfort_noise);
  void NoteAccepted(bool late);
  void NoteDecode(bool produced_samples);
  void AddDecodedBytes(int n) { decoded_payload_bytes_ += n; }
  void NoteRefusedPacket() { ++refused_packets_; }
  int refused_packets() const { return refused_packets_; }
  void SetPacketSamples(int n);
  void NoteFrameIndex(int frame_index);
  void NoteSlotTimestamp(int timestamp);

  void NoteExtractedPacket(uint16_t sequence_number, uint32_t timestamp);
  void NoteOperation(int operation);
  void ConfirmOperation(int operation);
  void SetBlockSize(int samples);
  void SetArrivalParameters(int frame_samples, int parameter);

  // Fills stats and starts a new interval.
  void GetNetworkStatistics(int fs_hz, int num_samples_in_buffers, int ignored,
                            const DelayManager& delay_manager,
                            const DecisionLogic& decision_logic,
                            DejitterNetworkStatistics* stats);

  static int CalculateQ14Ratio(uint32_t numerator, uint32_t denominator);

  size_t arrival_list_size() const { return arrival_list_.size(); }
  int slot_index() const { return slot_index_; }
  bool expand_flag(int slot) const { return expand_flags_[slot] != 0; }
  uint32_t elapsed_samples() const { return elapsed_samples_; }
  uint32_t lost_samples() const { return lost_samples_; }
  int frame_index_count(int bin) const { return frame_index_histogram_[bin]; }

 private:
  void ClearFlags(int first, int last);
  void ClearConcealmentSlots(int start, int end, int gap, int span);
  // The nodes go to the spares, for the next arrivals.
  void ClearArrivalList() { spare_arrivals_.splice(spare_arrivals_.end(), arrival_list_); }
  // At the front, in a spare node when there is one.
  void PushArrival(ArrivalEntry* entry);
  static bool Marked(const std::vector<uint8_t>& bits, int b) {
    return (bits[b >> 3] >> (b & 7)) & 1;
  }
  static void Mark(std::vector<uint8_t>* bits, int b) { (*bits)[b >> 3] |= 1 << (b & 7); }

  uint32_t preemptive_samples_ = 0;
  uint32_t accelerated_samples_ = 0;
  uint32_t zero_samples_ = 0;
  uint32_t expanded_speech_samples_ = 0;
  uint32_t expanded_noise_samples_ = 0;
  uint32_t discarded_packets_ = 0;
  uint32_t lost_samples_ = 0;
  uint32_t elapsed_samples_ = 0;
  std::vector<int32_t> waiting_times_;
  int32_t len_waiting_times_ = 0;
  int32_t next_waiting_time_index_ = 0;
  std::vector<int32_t> frame_index_histogram_;
  bool frame_index_base_set_ = false;
  int32_t frame_index_base_ = 0;
  std::list<ArrivalEntry*> arrival_list_;  // newest first
  // Nodes of entries gone (at most the cap in all): a steady stream of
  // packets then takes none from the heap.
  std::list<ArrivalEntry*> spare_arrivals_;
  std::vector<uint8_t> expand_flags_;
  std::vector<ArrivalEntry> arrival_ring_;
  int32_t ring_index_ = 0;
  int32_t slot_index_ = -1;
  int32_t block_samples_ = 320;
  int32_t packet_samples_ = 640;
  int32_t frame_samples_ = 640;
  int32_t frames_parameter_ = 0;
  std::vector<int32_t> slot_timestamps_;
  int32_t distinct_sequences_ = 0;
  int32_t arrivals_ = 0;
  int32_t on_time_arrivals_ = 0;
  int32_t duplicates_ = 0;
  int32_t on_time_distinct_ = 0;
  int32_t distinct_speech_sequences_ = 0;
  int32_t accepted_packets_ = 0;
  int32_t accepted_late_packets_ = 0;
  int32_t decode_calls_ = 0;
  int32_t decoded_packets_ = 0;
  int32_t refused_packets_ = 0;
  std::vector<uint8_t> seen_all_;
  std::vector<uint8_t> seen_on_time_;
  std::vector<uint8_t> seen_speech_;
  int64_t decoded_payload_bytes_ = 0;
};

struct RtcpReceiveReport {
  uint8_t loss_fraction = 0;  // Q8
  uint32_t cumulative_loss = 0;
  uint32_t extended_highest_index = 0;
  uint32_t jitter = 0;  // timestamp units
};

// RTCP-style receive figures over 16-bit packet indexes.
class RtcpReceiveCounters {
 public:
  RtcpReceiveCounters() { Restart(0); }

  void Restart(uint16_t start_index);
  void NotePacket(uint16_t index, uint32_t rtp_timestamp, uint32_t receive_timestamp);
  // keep_interval: the loss interval does not restart.
  void FillReport(bool keep_interval, RtcpReceiveReport* report);

  uint16_t cycles() const { return cycles_; }
  uint16_t highest_index() const { return highest_index_; }
  uint32_t received() const { return received_; }

 private:
  uint16_t cycles_ = 0;
  uint16_t highest_index_ = 0;
  uint16_t base_index_ = 0;
  uint32_t received_ = 0;
  uint32_t received_prior_ = 0;
  uint32_t expected_prior_ = 0;
  uint32_t jitter_q4_ = 0;
  int32_t transit_ = 0;
};

}  // namespace TavroRTC
