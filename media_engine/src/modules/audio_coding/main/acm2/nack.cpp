#include "nack.h"

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

Nack* Nack::Create(int nack_threshold_packets) { return new Nack(nack_threshold_packets); }

Nack::Nack(int nack_threshold_packets) : nack_threshold_(nack_threshold_packets) {}

void Nack::UpdateSampleRate(int sample_rate_hz) {
  if (sample_rate_hz <= 0) return;
  sample_rate_khz_ = sample_rate_hz / 1000;
}

uint32_t Nack::EstimateTimestamp(uint16_t sequence_number) const {
  const uint16_t diff = static_cast<uint16_t>(sequence_number - last_received_seq_);
  return static_cast<uint32_t>(diff) * samples_per_packet_ + last_received_ts_;
}

int32_t Nack::TimeToPlay(uint32_t timestamp) const {
  const uint32_t diff = timestamp - last_decoded_ts_;
  return static_cast<int32_t>(diff / static_cast<uint32_t>(sample_rate_khz_ > 0 ? sample_rate_khz_ : 1));
}

void Nack::OrderFault(const char* what) {
  // Senders restart and networks reorder: such numbers come from outside,
  // so the list starts afresh instead of stopping.
  Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "Nack: %s, list reset", what);
  ++order_faults_;
  nack_list_.clear();
}

void Nack::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (!any_rtp_received_) {
    last_received_seq_ = sequence_number;
    last_received_ts_ = timestamp;
    any_rtp_received_ = true;
    if (!any_rtp_decoded_) {
      sequence_num_last_decoded_rtp_ = sequence_number;
      last_decoded_ts_ = timestamp;
    }
    return;
  }
  if (sequence_number == last_received_seq_) return;
  nack_list_.erase(sequence_number);
  if (IsNewerSequenceNumber(last_received_seq_, sequence_number)) return;

  const uint16_t seq_diff = static_cast<uint16_t>(sequence_number - last_received_seq_);
  samples_per_packet_ = (timestamp - last_received_ts_) / seq_diff;
  UpdateList(sequence_number);
  last_received_seq_ = sequence_number;
  last_received_ts_ = timestamp;
  LimitNackListSize();
}

void Nack::UpdateList(uint16_t current) {
  if (any_rtp_decoded_ && !IsNewerSequenceNumber(current, sequence_num_last_decoded_rtp_)) {
    OrderFault("received number not newer than the last decoded");
    return;
  }
  const uint16_t upper_missing = static_cast<uint16_t>(current - nack_threshold_);
  for (auto& entry : nack_list_) {
    if (NackListCompare()(entry.first, upper_missing)) entry.second.is_missing = true;
  }
  if (current != static_cast<uint16_t>(last_received_seq_ + 1)) {
    for (uint16_t n = static_cast<uint16_t>(last_received_seq_ + 1); n != current; ++n) {
      if (nack_list_.count(n)) continue;
      const uint32_t ts = EstimateTimestamp(n);
      nack_list_.insert(std::make_pair(
          n, NackElement(TimeToPlay(ts), ts, IsNewerSequenceNumber(upper_missing, n))));
    }
  }
}

void Nack::UpdateEstimatedPlayoutTimeBy10ms() {
  while (!nack_list_.empty() && nack_list_.begin()->second.time_to_play_ms <= 10) {
    nack_list_.erase(nack_list_.begin());
  }
  for (auto& entry : nack_list_) entry.second.time_to_play_ms -= 10;
}

void Nack::UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (IsNewerSequenceNumber(sequence_number, sequence_num_last_decoded_rtp_) ||
      !any_rtp_decoded_) {
    sequence_num_last_decoded_rtp_ = sequence_number;
    last_decoded_ts_ = timestamp;
    // Holes at or before the decoded number are discarded by the jitter buffer anyway.
    auto end = nack_list_.upper_bound(sequence_number);
    nack_list_.erase(nack_list_.begin(), end);
    for (auto& entry : nack_list_) {
      entry.second.time_to_play_ms = TimeToPlay(entry.second.estimated_timestamp);
    }
  } else if (sequence_number == sequence_num_last_decoded_rtp_) {
    UpdateEstimatedPlayoutTimeBy10ms();
    last_decoded_ts_ += static_cast<uint32_t>(sample_rate_khz_ * 10);
  } else {
    // An older decoded number: the sender restarted or the jitter buffer jumped.
    OrderFault("decoded number older than the last decoded");
    sequence_num_last_decoded_rtp_ = sequence_number;
    last_decoded_ts_ = timestamp;
  }
  any_rtp_decoded_ = true;
}

std::vector<uint16_t> Nack::GetNackList(int round_trip_time_ms) const {
  std::vector<uint16_t> list;
  for (const auto& entry : nack_list_) {
    if (entry.second.is_missing && entry.second.time_to_play_ms > round_trip_time_ms) {
      list.push_back(entry.first);
    }
  }
  return list;
}

void Nack::LimitNackListSize() {
  const uint16_t limit =
      static_cast<uint16_t>(last_received_seq_ - static_cast<uint16_t>(max_nack_list_size_) - 1);
  // Remove every entry at or before the limit.
  nack_list_.erase(nack_list_.begin(), nack_list_.upper_bound(limit));
}

int Nack::SetMaxNackListSize(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > kNackListSizeLimit) return -1;
  max_nack_list_size_ = max_nack_list_size;
  LimitNackListSize();
  return 0;
}

void Nack::Reset() {
  nack_list_.clear();
  last_received_seq_ = 0;
  last_received_ts_ = 0;
  any_rtp_received_ = false;
  sequence_num_last_decoded_rtp_ = 0;
  last_decoded_ts_ = 0;
  any_rtp_decoded_ = false;
  sample_rate_khz_ = kDefaultSampleRateKhz;
  samples_per_packet_ = kDefaultSampleRateKhz * kDefaultPacketSizeMs;
}

}  // namespace acm2
}  // namespace TavroRTC
