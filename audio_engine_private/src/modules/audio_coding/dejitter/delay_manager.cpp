#include "delay_manager.h"

#include <algorithm>
#include <cstdint>

#include "delay_peak_detector.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/logging.h"

namespace TavroRTC {

namespace {
// a is newer than b with 16-bit wrap-around.
bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
  return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}
}  // namespace

DelayManager::DelayManager(int max_packets_in_buffer, DelayPeakDetector* peak_detector,
                           Clock* clock)
    : max_packets_in_buffer_(max_packets_in_buffer),
      iat_vector_(kMaxIat + 1, 0),
      peak_detector_(peak_detector),
      long_period_predictor_(clock) {
  TAVRO_CHECK(peak_detector);
  Reset();
}

DelayManager::~DelayManager() = default;

int DelayManager::Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz,
                         bool late) {
  if (sample_rate_hz <= 0) return -1;
  if (!first_packet_received_) {
    packet_iat_count_ms_ = 0;
    last_seq_no_ = sequence_number;
    last_timestamp_ = timestamp;
    first_packet_received_ = true;
    return 0;
  }

  int packet_len_ms = packet_len_ms_;
  const uint32_t ts_diff = timestamp - last_timestamp_;
  if (static_cast<int32_t>(ts_diff) > 0 && IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
    const uint16_t seq_diff = static_cast<uint16_t>(sequence_number - last_seq_no_);
    const int32_t per_packet = static_cast<int32_t>(ts_diff / seq_diff);
    packet_len_ms = static_cast<int32_t>(static_cast<int64_t>(per_packet) * 1000 / sample_rate_hz);
  }

  if (packet_len_ms > 0) {
    int iat_packets = packet_iat_count_ms_ / packet_len_ms;
    if (streaming_mode_) UpdateCumulativeSums(packet_len_ms, sequence_number);
    if (IsNewerSequenceNumber(sequence_number, static_cast<uint16_t>(last_seq_no_ + 1))) {
      iat_packets -= static_cast<uint16_t>(sequence_number - last_seq_no_ - 1);
      iat_packets = std::max(iat_packets, 0);
    } else if (!IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
      iat_packets += static_cast<uint16_t>(last_seq_no_ + 1 - sequence_number);
    }
    iat_packets = std::min(iat_packets, kMaxIat);
    UpdateHistogram(static_cast<size_t>(iat_packets));
    target_level_ = CalculateTargetLevel(iat_packets, late);
    if (streaming_mode_) target_level_ = std::max(target_level_, max_iat_cumulative_sum_);
    LimitTargetLevel();
  }

  packet_iat_count_ms_ = 0;
  last_seq_no_ = sequence_number;
  last_timestamp_ = timestamp;
  return 0;
}

void DelayManager::UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number) {
  const int iat_q8 = static_cast<int>(
      std::min<int64_t>((static_cast<int64_t>(packet_iat_count_ms_) << 8) / packet_len_ms,
                        INT32_MAX / 2));
  const int advance = static_cast<int16_t>(sequence_number - last_seq_no_);
  iat_cumulative_sum_ += iat_q8 - (advance << 8) - kCumulativeSumDrift;
  iat_cumulative_sum_ = std::max(iat_cumulative_sum_, 0);
  if (iat_cumulative_sum_ > max_iat_cumulative_sum_) {
    max_iat_cumulative_sum_ = iat_cumulative_sum_;
    max_timer_ms_ = 0;
  } else if (max_timer_ms_ > kMaxStreamingPeakPeriodMs) {
    max_iat_cumulative_sum_ -= kCumulativeSumDrift;
  }
}

void DelayManager::UpdateHistogram(size_t iat_packets) {
  TAVRO_CHECK(iat_packets < iat_vector_.size());
  int64_t vector_sum = 0;
  for (int& entry : iat_vector_) {
    entry = static_cast<int>((static_cast<int64_t>(entry) * iat_factor_) >> 15);
    vector_sum += entry;
  }
  iat_vector_[iat_packets] += (32768 - iat_factor_) << 15;
  vector_sum += (32768 - iat_factor_) << 15;

  // Rounding in the forgetting step leaves the sum a little off 1.0 (Q30);
  // spread the correction over the entries from the start.
  vector_sum -= 1 << 30;
  if (vector_sum != 0) {
    const int flip_sign = vector_sum > 0 ? -1 : 1;
    for (int& entry : iat_vector_) {
      if (vector_sum == 0) break;
      const int64_t correction =
          flip_sign * std::min<int64_t>(vector_sum > 0 ? vector_sum : -vector_sum, entry >> 4);
      entry += static_cast<int>(correction);
      vector_sum += correction;
    }
  }
  TAVRO_CHECK(vector_sum == 0);

  iat_factor_ += (32748 - iat_factor_) >> 2;
}

int DelayManager::TailIndex(int limit) const {
  int64_t tail = (1 << 30) - iat_vector_[0];
  size_t index = 1;
  do {
    tail -= iat_vector_[index];
    if (tail <= limit) break;
    ++index;
  } while (index < iat_vector_.size());
  return static_cast<int>(std::min(index, iat_vector_.size() - 1));
}

int DelayManager::CalculateTargetLevel(int iat_packets, bool late) {
  const int limit = streaming_mode_ ? kLimitProbabilityStreaming : kLimitProbability;
  base_target_level_ = TailIndex(limit);
  high_percentile_level_ = TailIndex(kHighPercentileProbability) << 8;

  int target_level = base_target_level_;
  if (!late) {
    const bool peak = peak_detector_->Update(iat_packets, target_level);
    long_period_predictor_.Update(iat_packets, base_target_level_);
    const int predicted = long_period_predictor_.Predict();
    if (peak) {
      target_level = std::max(target_level, peak_detector_->MaxPeakHeight());
    } else {
      target_level = std::max(target_level, predicted);
    }
  }
  target_level_ = target_level <= 0 ? 256 : target_level << 8;
  return target_level_;
}

void DelayManager::LimitTargetLevel() {
  least_required_delay_ms_ = (target_level_ * packet_len_ms_) >> 8;

  if (packet_len_ms_ > 0) {
    const int high_percentile_ms = (high_percentile_level_ * packet_len_ms_) >> 8;
    if (high_percentile_ms <= 99 && least_required_delay_ms_ <= 99) {
      target_level_ = (std::max(high_percentile_ms, least_required_delay_ms_) << 8) /
                      packet_len_ms_;
    }
    for (int delay_ms : {minimum_delay_ms_, frame_delay_ms_, external_delay_ms_}) {
      if (delay_ms > 0) target_level_ = std::max(target_level_, (delay_ms << 8) / packet_len_ms_);
    }
    if (maximum_delay_ms_ > 0) {
      target_level_ = std::min(target_level_, (maximum_delay_ms_ << 8) / packet_len_ms_);
    }
  }

  target_level_ = std::min(target_level_, max_packets_in_buffer_ * 768 / 4);
  target_level_ = std::max(target_level_, 256);
}

int DelayManager::SetPacketAudioLength(int length_ms) {
  if (length_ms <= 0) {
    TAVRO_LOG(LS_ERROR) << "SetPacketAudioLength" << ": " << "length_ms = " << length_ms;
    return -1;
  }
  packet_len_ms_ = length_ms;
  peak_detector_->SetPacketAudioLength(length_ms);
  long_period_predictor_.SetPacketAudioLength(length_ms);
  packet_iat_count_ms_ = 0;
  cng_or_dtmf_state_ = 1;
  return 0;
}

void DelayManager::Reset() {
  streaming_mode_ = false;
  peak_detector_->Reset();
  for (size_t k = 0; k < iat_vector_.size(); ++k) {
    iat_vector_[k] = k + 1 < 16 ? (16386 >> (k + 1)) << 16 : 0;
  }
  base_target_level_ = 4;
  target_level_ = base_target_level_ << 8;
  iat_factor_ = 0;
  packet_iat_count_ms_ = 0;
  max_timer_ms_ = 0;
  iat_cumulative_sum_ = 0;
  max_iat_cumulative_sum_ = 0;
  cng_or_dtmf_state_ = 1;
}

int DelayManager::AverageIAT() const {
  TAVRO_CHECK(iat_vector_.size() == 65);
  int64_t sum_q24 = 0;
  for (size_t i = 0; i < iat_vector_.size(); ++i) {
    sum_q24 += static_cast<int64_t>(iat_vector_[i] >> 6) * static_cast<int64_t>(i);
  }
  sum_q24 -= 1 << 24;
  return static_cast<int>(((sum_q24 >> 7) * 15625) >> 11);
}

bool DelayManager::PeakFound() const { return peak_detector_->peak_found(); }

void DelayManager::UpdateCounters(int elapsed_time_ms) {
  packet_iat_count_ms_ += elapsed_time_ms;
  peak_detector_->IncrementCounter(elapsed_time_ms);
  max_timer_ms_ += elapsed_time_ms;
}

void DelayManager::BufferLimits(int* lower_limit, int* higher_limit) const {
  if (!lower_limit || !higher_limit) {
    TAVRO_LOG(LS_ERROR) << "BufferLimits" << ": " << "NULL pointers supplied as input";
  }
  TAVRO_CHECK(lower_limit && higher_limit);
  int window_20ms = 0x7FFF;
  if (packet_len_ms_ > 0) window_20ms = (20 << 8) / packet_len_ms_;
  *lower_limit = target_level_;
  *higher_limit = target_level_ + window_20ms;
}

void DelayManager::NoteDecoderKind(DejitterDecoder kind) {
  if (kind == kDecoderCNGnb || kind == kDecoderCNGwb || kind == kDecoderCNGswb32kHz ||
      kind == kDecoderCNGswb48kHz || kind == kDecoderTelephoneEvent) {
    cng_or_dtmf_state_ = 1;
  } else if (cng_or_dtmf_state_ != 0) {
    cng_or_dtmf_state_ = -1;
  }
}

bool DelayManager::SetMinimumFrameDelay(int delay_ms) {
  frame_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetMinimumDelay(int delay_ms) {
  if ((maximum_delay_ms_ > 0 && delay_ms > maximum_delay_ms_) ||
      (packet_len_ms_ > 0 && delay_ms > 3 * max_packets_in_buffer_ * packet_len_ms_ / 4)) {
    return false;
  }
  minimum_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetExternalDelay(int delay_ms) {
  if ((maximum_delay_ms_ > 0 && delay_ms > maximum_delay_ms_) ||
      (packet_len_ms_ > 0 && delay_ms > 3 * max_packets_in_buffer_ * packet_len_ms_ / 4)) {
    return false;
  }
  external_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetMaximumDelay(int delay_ms) {
  if (delay_ms == 0) {
    maximum_delay_ms_ = 0;
    return true;
  }
  if (delay_ms < minimum_delay_ms_ || delay_ms < packet_len_ms_ || delay_ms < frame_delay_ms_) {
    return false;
  }
  maximum_delay_ms_ = delay_ms;
  return true;
}

}  // namespace TavroRTC
