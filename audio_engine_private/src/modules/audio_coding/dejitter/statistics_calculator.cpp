#include "statistics_calculator.h"

#include <algorithm>
#include <iterator>

#include "decision_logic.h"
#include "defines.h"
#include "delay_manager.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

StatisticsCalculator::StatisticsCalculator()
    : waiting_times_(kLenWaitingTimes, 0),
      frame_index_histogram_(kFrameIndexBins, 0),
      expand_flags_(kNumSlots, 0),
      arrival_ring_(kArrivalRingSize),
      slot_timestamps_(kNumSlots, 0),
      seen_all_(512 / 8, 0),
      seen_on_time_(512 / 8, 0),
      seen_speech_(512 / 8, 0) {}

StatisticsCalculator::~StatisticsCalculator() = default;

void StatisticsCalculator::AdvanceClock(uint32_t samples, uint32_t fs_hz) {
  elapsed_samples_ += samples;
  if (elapsed_samples_ > 60 * fs_hz) {
    lost_samples_ = 0;
    elapsed_samples_ = 0;
    discarded_packets_ = 0;
  }
  slot_index_ = std::min(slot_index_ + 1, kNumSlots - 1);
}

void StatisticsCalculator::StoreWaitingTime(int waiting_time_ms) {
  TAVRO_CHECK(next_waiting_time_index_ < kLenWaitingTimes);
  waiting_times_[next_waiting_time_index_] = waiting_time_ms;
  next_waiting_time_index_ = (next_waiting_time_index_ + 1) % kLenWaitingTimes;
  len_waiting_times_ = std::min(len_waiting_times_ + 1, kLenWaitingTimes);
}

void StatisticsCalculator::TakeWaitingTimes(std::vector<int>* waiting_times) {
  if (waiting_times) {
    waiting_times->assign(waiting_times_.begin(), waiting_times_.begin() + len_waiting_times_);
  }
  ResetWaitingTimes();
}

void StatisticsCalculator::ResetWaitingTimes() {
  std::fill(waiting_times_.begin(), waiting_times_.end(), 0);
  len_waiting_times_ = 0;
  next_waiting_time_index_ = 0;
}

void StatisticsCalculator::ResetIntervalCounters() {
  discarded_packets_ = 0;
  lost_samples_ = 0;
  elapsed_samples_ = 0;
  std::fill(frame_index_histogram_.begin(), frame_index_histogram_.end(), 0);
  frame_index_base_set_ = false;
  frame_index_base_ = 0;
}

void StatisticsCalculator::NoteArrival(uint16_t sequence_number, bool follows_repeat_run,
                                       bool comfort_noise) {
  ++arrivals_;
  const int b = sequence_number & 511;
  if (Marked(seen_all_, b)) return;
  Mark(&seen_all_, b);
  ++distinct_sequences_;
  if (!follows_repeat_run && !comfort_noise && !Marked(seen_speech_, b)) {
    Mark(&seen_speech_, b);
    ++distinct_speech_sequences_;
  }
}

void StatisticsCalculator::NoteArrivalAge(uint16_t sequence_number, bool late) {
  if (late) return;
  ++on_time_arrivals_;
  const int b = sequence_number & 511;
  if (!Marked(seen_on_time_, b)) {
    Mark(&seen_on_time_, b);
    ++on_time_distinct_;
  }
}

void StatisticsCalculator::NoteDuplicate(bool repeat_run_or_comfort_noise) {
  if (!repeat_run_or_comfort_noise) ++duplicates_;
}

void StatisticsCalculator::NoteAccepted(bool late) {
  ++accepted_packets_;
  if (late) ++accepted_late_packets_;
}

void StatisticsCalculator::NoteDecode(bool produced_samples) {
  ++decode_calls_;
  if (produced_samples) ++decoded_packets_;
}

void StatisticsCalculator::SetPacketSamples(int n) {
  if (n > 0) packet_samples_ = n;
}

void StatisticsCalculator::NoteFrameIndex(int frame_index) {
  if (!frame_index_base_set_) {
    frame_index_base_set_ = true;
    frame_index_base_ = frame_index;
  }
  const int64_t bin = static_cast<int64_t>(frame_index) - frame_index_base_;
  if (bin >= 0 && bin < kFrameIndexBins) ++frame_index_histogram_[bin];
}

void StatisticsCalculator::NoteSlotTimestamp(int timestamp) {
  if (slot_index_ >= 0) slot_timestamps_[slot_index_] = timestamp;
}

void StatisticsCalculator::NoteExtractedPacket(uint16_t sequence_number, uint32_t timestamp) {
  // The list points into the ring: before a ring entry is reused, the list
  // entry that still points at it (always the oldest) goes.
  if (arrival_list_.size() >= static_cast<size_t>(kArrivalRingSize))
    spare_arrivals_.splice(spare_arrivals_.end(), arrival_list_, std::prev(arrival_list_.end()));
  ArrivalEntry* entry = &arrival_ring_[ring_index_];
  entry->sequence_number = sequence_number;
  entry->timestamp = timestamp;
  entry->slot = slot_index_;
  PushArrival(entry);
  ring_index_ = (ring_index_ + 1) % kArrivalRingSize;
}

void StatisticsCalculator::PushArrival(ArrivalEntry* entry) {
  if (spare_arrivals_.empty()) {
    arrival_list_.push_front(entry);
    return;
  }
  arrival_list_.splice(arrival_list_.begin(), spare_arrivals_, spare_arrivals_.begin());
  arrival_list_.front() = entry;
}

void StatisticsCalculator::NoteOperation(int operation) {
  if (slot_index_ >= 0) expand_flags_[slot_index_] = operation == kExpand ? 1 : 0;
}

void StatisticsCalculator::ConfirmOperation(int operation) {
  if (slot_index_ == 0) {
    expand_flags_[0] = operation == kExpand ? 1 : 0;
  } else if (slot_index_ > 0) {
    const int s = slot_index_;
    if (expand_flags_[s - 1] == 0 && operation != kExpand && expand_flags_[s] == 1) {
      expand_flags_[s] = 0;
      slot_timestamps_[s] = 0;
    }
  }
}

void StatisticsCalculator::SetBlockSize(int samples) {
  if (samples < 1) return;
  if (samples != block_samples_) {
    ClearArrivalList();
    std::fill(expand_flags_.begin(), expand_flags_.end(), 0);
  }
  block_samples_ = samples;
}

void StatisticsCalculator::SetArrivalParameters(int frame_samples, int parameter) {
  if (frame_samples <= 0 || parameter < 0) return;
  if (frame_samples != frame_samples_ || parameter != frames_parameter_) {
    ClearArrivalList();
    std::fill(expand_flags_.begin(), expand_flags_.end(), 0);
    duplicates_ = 10000;
  }
  frame_samples_ = frame_samples;
  frames_parameter_ = parameter;
}

int StatisticsCalculator::CalculateQ14Ratio(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0) return 0;
  if (denominator <= numerator) return 1 << 14;
  // 64-bit: numerators from 2^18 samples on would wrap when shifted.
  const uint64_t ratio = (static_cast<uint64_t>(numerator) << 14) / denominator;
  TAVRO_CHECK(ratio < (1 << 14));
  return static_cast<int>(ratio);
}

void StatisticsCalculator::ClearFlags(int first, int last) {
  for (int s = std::max(first, 0); s <= last && s < kNumSlots; ++s) expand_flags_[s] = 0;
}

void StatisticsCalculator::ClearConcealmentSlots(int start, int end, int gap, int span) {
  if (start > end || block_samples_ <= 0) return;
  end = std::min(end, kNumSlots - 1);
  const int g = gap / block_samples_;
  const int m = span / block_samples_;
  // The first g concealed blocks account for the missing packets.
  int s = start;
  if (g > 0) {
    int count = 0;
    for (; s <= end; ++s) {
      if (expand_flags_[s] && ++count >= g) break;
    }
    if (s > end) return;
    ++s;
  }
  // Up to m of the concealed blocks after them were waiting, not loss.
  int cleared = 0;
  for (; s <= end; ++s) {
    if (cleared >= m) break;
    if (expand_flags_[s]) {
      expand_flags_[s] = 0;
      ++cleared;
    }
  }
}

void StatisticsCalculator::GetNetworkStatistics(int fs_hz, int num_samples_in_buffers,
                                                int /*ignored*/,
                                                const DelayManager& delay_manager,
                                                const DecisionLogic& decision_logic,
                                                DejitterNetworkStatistics* stats) {
  TAVRO_CHECK(fs_hz >= 1 && stats);
  stats->zero_samples_added = static_cast<int32_t>(zero_samples_);
  stats->buffer_ms =
      static_cast<uint16_t>(static_cast<int64_t>(num_samples_in_buffers) * 1000 / fs_hz);
  // Rates below 1 kHz would divide by zero.
  const int samples_per_ms = std::max(fs_hz / 1000, 1);
  stats->target_buffer_ms = static_cast<uint16_t>(
      (decision_logic.packet_length_samples() / samples_per_ms) *
      (delay_manager.TargetLevel() >> 8));
  stats->peaks_found = delay_manager.PeakFound() ? 1 : 0;
  stats->drift_ppm = delay_manager.AverageIAT();

  stats->loss_rate_q14 = static_cast<uint16_t>(CalculateQ14Ratio(lost_samples_, elapsed_samples_));
  stats->accelerate_rate_q14 =
      static_cast<uint16_t>(CalculateQ14Ratio(accelerated_samples_, elapsed_samples_));
  stats->preemptive_rate_q14 =
      static_cast<uint16_t>(CalculateQ14Ratio(preemptive_samples_, elapsed_samples_));

  stats->sample_rate_hz = fs_hz;
  stats->elapsed_samples = elapsed_samples_;
  stats->accelerated_samples = accelerated_samples_;
  stats->preemptive_samples = preemptive_samples_;
  stats->expanded_samples = expanded_speech_samples_ + expanded_noise_samples_;
  stats->discarded_packets = discarded_packets_;

  ResetIntervalCounters();
  preemptive_samples_ = 0;
  accelerated_samples_ = 0;
  zero_samples_ = 0;
  expanded_speech_samples_ = 0;
  expanded_noise_samples_ = 0;
  ring_index_ = 0;

  if (!arrival_list_.empty()) {
    const ArrivalEntry newest = *arrival_list_.front();
    if (newest.slot + 1 <= kNumSlots - 1) ClearFlags(newest.slot + 1, kNumSlots - 1);
    for (auto it = arrival_list_.begin(); std::next(it) != arrival_list_.end(); ++it) {
      const ArrivalEntry& n = **it;
      const ArrivalEntry& o = **std::next(it);
      const int d = static_cast<int16_t>(n.sequence_number - o.sequence_number);
      if (d >= 1) {
        const int missing_samples =
            std::max(0, frame_samples_ - frames_parameter_ * packet_samples_);
        const int gap = d == 1 ? 0 : missing_samples * (d - 1);
        const int32_t span = static_cast<int32_t>(
            (n.timestamp - o.timestamp) - static_cast<uint32_t>(packet_samples_ + gap));
        if (span >= 1) {
          ClearConcealmentSlots(std::max(0, o.slot), std::max(0, n.slot), gap, span);
        }
      } else if (d == 0) {
        ClearFlags(std::max(0, o.slot), std::max(0, n.slot - 1));
      } else {
        TAVRO_TRACE_DROPS("sequence errors", kTraceWarning, kTraceUtility, -1,
                          "statistics calculator seqn error prev %d curr %d", o.sequence_number,
                          n.sequence_number);
      }
    }
    ClearArrivalList();
    arrival_ring_[0] = {newest.sequence_number, newest.timestamp, -1};
    PushArrival(&arrival_ring_[0]);
    ring_index_ = 1;
  }
  slot_index_ = -1;

  int total = 0;
  int longest = 0;
  int run = 0;
  auto close_run = [&]() {
    if (run > 19) {
      stats->long_expand_runs = static_cast<uint16_t>(stats->long_expand_runs + 1);
      stats->long_expand_ms = static_cast<uint16_t>(stats->long_expand_ms + 10 * run);
    }
    longest = std::max(longest, run);
    run = 0;
  };
  for (int s = 0; s < kNumSlots; ++s) {
    if (expand_flags_[s]) {
      ++total;
      ++run;
    } else {
      close_run();
    }
  }
  close_run();
  stats->expand_slots = static_cast<uint16_t>((total + 1) >> 1);
  stats->longest_expand_run = static_cast<uint16_t>((longest + 1) >> 1);

  const int32_t per_packet_blocks = block_samples_ > 0 ? packet_samples_ / block_samples_ : 0;
  stats->weighted_arrival_blocks = static_cast<uint16_t>(
      std::max<int32_t>(0, (distinct_speech_sequences_ * frames_parameter_ - duplicates_) *
                               per_packet_blocks) >>
      1);

  if (on_time_arrivals_ == 0) {
    stats->on_time_percent = 0;
  } else if (arrivals_ <= on_time_arrivals_) {
    stats->on_time_percent = 100;
  } else {
    stats->on_time_percent = static_cast<uint16_t>(
        (CalculateQ14Ratio(static_cast<uint32_t>(on_time_arrivals_),
                           static_cast<uint32_t>(arrivals_)) *
         100) >>
        14);
  }

  stats->distinct_sequences = static_cast<uint16_t>(distinct_sequences_);
  stats->accepted_packets = static_cast<uint16_t>(accepted_packets_);
  stats->accepted_late_packets = static_cast<uint16_t>(accepted_late_packets_);
  stats->decode_calls = static_cast<uint16_t>(decode_calls_);
  stats->decoded_packets = static_cast<uint16_t>(decoded_packets_);
  stats->decoded_payload_bytes = static_cast<uint64_t>(decoded_payload_bytes_);
  stats->refused_packets = static_cast<uint16_t>(refused_packets_);

  std::fill(expand_flags_.begin(), expand_flags_.end(), 0);
  std::fill(slot_timestamps_.begin(), slot_timestamps_.end(), 0);
  std::fill(seen_all_.begin(), seen_all_.end(), 0);
  std::fill(seen_on_time_.begin(), seen_on_time_.end(), 0);
  std::fill(seen_speech_.begin(), seen_speech_.end(), 0);
  distinct_sequences_ = 0;
  arrivals_ = 0;
  on_time_arrivals_ = 0;
  duplicates_ = 0;
  on_time_distinct_ = 0;
  distinct_speech_sequences_ = 0;
  accepted_packets_ = 0;
  accepted_late_packets_ = 0;
  decode_calls_ = 0;
  decoded_packets_ = 0;
  decoded_payload_bytes_ = 0;
  refused_packets_ = 0;
}

void RtcpReceiveCounters::Restart(uint16_t start_index) {
  highest_index_ = start_index;
  base_index_ = start_index;
  cycles_ = 0;
  received_ = 0;
  received_prior_ = 0;
  expected_prior_ = 0;
  jitter_q4_ = 0;
  transit_ = 0;
}

void RtcpReceiveCounters::NotePacket(uint16_t index, uint32_t rtp_timestamp,
                                     uint32_t receive_timestamp) {
  ++received_;
  if (static_cast<int16_t>(index - highest_index_) >= 0) {
    if (index < highest_index_) ++cycles_;
    highest_index_ = index;
  }
  if (received_ > 1) {
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(transit_) + receive_timestamp -
                                           rtp_timestamp);
    const int64_t abs_d = d < 0 ? -static_cast<int64_t>(d) : d;
    const int64_t step = (abs_d * 16 - static_cast<int64_t>(jitter_q4_) + 8) >> 4;
    jitter_q4_ = static_cast<uint32_t>(static_cast<int64_t>(jitter_q4_) + step);
  }
  transit_ = static_cast<int32_t>(rtp_timestamp - receive_timestamp);
}

void RtcpReceiveCounters::FillReport(bool keep_interval, RtcpReceiveReport* report) {
  if (!report) return;
  const uint32_t ext = static_cast<uint32_t>(cycles_) * 65536u + highest_index_;
  const uint32_t expected = ext - base_index_ + 1;
  report->extended_highest_index = ext;
  report->cumulative_loss =
      received_ != 0 && expected > received_ ? std::min<uint32_t>(expected - received_, 0xFFFFFF)
                                             : 0;
  const uint32_t e = expected - expected_prior_;
  const uint32_t r = received_ - received_prior_;
  if (!keep_interval) {
    expected_prior_ = expected;
    received_prior_ = received_;
  }
  const int32_t lost = static_cast<int32_t>(e - r);
  report->loss_fraction =
      e != 0 && lost > 0 && received_ != 0
          ? static_cast<uint8_t>(std::min<uint32_t>(255, (static_cast<uint32_t>(lost) << 8) / e))
          : 0;
  report->jitter = jitter_q4_ >> 4;
}

}  // namespace TavroRTC
