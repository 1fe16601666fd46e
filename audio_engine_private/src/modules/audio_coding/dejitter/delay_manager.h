// Inter-arrival histogram of the received packets and the jitter buffer's
// target level and limits derived from it, bounded by the delay settings;
// a peak detector and a long-period predictor raise the target when delay
// spikes recur.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_decoder.h"
#include "long_period_predictor.h"

namespace TavroRTC {

class Clock;
class DelayPeakDetector;

class DelayManager {
 public:
  typedef std::vector<int> IATVector;

  // peak_detector is borrowed and must not be null; a null clock means the
  // process's real-time clock (read by the long-period predictor).
  DelayManager(int max_packets_in_buffer, DelayPeakDetector* peak_detector,
               Clock* clock = nullptr);
  virtual ~DelayManager();
  DelayManager(const DelayManager&) = delete;
  DelayManager& operator=(const DelayManager&) = delete;

  virtual const IATVector& iat_vector() const { return iat_vector_; }
  // late: the packet is older than the audio already decoded.
  virtual int Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz,
                     bool late = false);
  virtual int CalculateTargetLevel(int iat_packets, bool late = false);
  virtual int SetPacketAudioLength(int length_ms);
  virtual void Reset();
  // Mean inter-arrival time minus one packet, in parts per million.
  virtual int AverageIAT() const;
  virtual bool PeakFound() const;
  virtual void UpdateCounters(int elapsed_time_ms);
  virtual void ResetPacketIatCount() { packet_iat_count_ms_ = 0; }
  // Both in Q8 packets.
  virtual void BufferLimits(int* lower_limit, int* higher_limit) const;
  virtual int TargetLevel() const { return target_level_; }
  virtual int TargetDelayMs() const { return (target_level_ * packet_len_ms_) >> 8; }
  virtual void NoteDecoderKind(DejitterDecoder kind);
  virtual bool SetMinimumFrameDelay(int delay_ms);
  virtual bool SetMinimumDelay(int delay_ms);
  virtual bool SetMaximumDelay(int delay_ms);
  virtual int LeastRequiredDelayMs() const { return least_required_delay_ms_; }
  virtual int base_target_level() const { return base_target_level_; }
  virtual void set_streaming_mode(bool value) { streaming_mode_ = value; }
  virtual int cng_or_dtmf_state() const { return cng_or_dtmf_state_; }
  virtual void set_cng_or_dtmf_state(int value) { cng_or_dtmf_state_ = value; }
  virtual bool SetExternalDelay(int delay_ms);
  virtual int minimum_delay_ms() const { return minimum_delay_ms_; }
  virtual int external_delay_ms() const { return external_delay_ms_; }

  void UpdateHistogram(size_t iat_packets);
  void LimitTargetLevel();
  void UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number);

  int iat_factor() const { return iat_factor_; }
  int packet_len_ms() const { return packet_len_ms_; }
  int high_percentile_level() const { return high_percentile_level_; }
  bool streaming_mode() const { return streaming_mode_; }
  int iat_cumulative_sum() const { return iat_cumulative_sum_; }
  int max_iat_cumulative_sum() const { return max_iat_cumulative_sum_; }
  int maximum_delay_ms() const { return maximum_delay_ms_; }
  const LongPeriodPredictor& long_period_predictor() const { return long_period_predictor_; }

 private:
  static constexpr int kLimitProbability = 53687091;          // 0.05 in Q30
  static constexpr int kLimitProbabilityStreaming = 536871;   // 0.0005 in Q30
  static constexpr int kHighPercentileProbability = 10737418; // 0.01 in Q30
  static constexpr int kMaxStreamingPeakPeriodMs = 600000;
  static constexpr int kCumulativeSumDrift = 2;
  static constexpr int kMaxIat = 64;

  int TailIndex(int limit) const;

  bool first_packet_received_ = false;
  const int max_packets_in_buffer_;
  IATVector iat_vector_;
  int iat_factor_ = 0;
  int packet_iat_count_ms_ = 0;
  int base_target_level_ = 4;
  int high_percentile_level_ = 0;
  int target_level_ = 1024;
  int packet_len_ms_ = 0;
  bool streaming_mode_ = false;
  uint16_t last_seq_no_ = 0;
  uint32_t last_timestamp_ = 0;
  int minimum_delay_ms_ = 0;
  int frame_delay_ms_ = 0;
  int external_delay_ms_ = 0;
  int least_required_delay_ms_ = 1024;
  int maximum_delay_ms_ = 1024;
  int iat_cumulative_sum_ = 0;
  int max_iat_cumulative_sum_ = 0;
  int max_timer_ms_ = 0;
  DelayPeakDetector* peak_detector_;
  int cng_or_dtmf_state_ = 1;
  LongPeriodPredictor long_period_predictor_;
};

}  // namespace TavroRTC
