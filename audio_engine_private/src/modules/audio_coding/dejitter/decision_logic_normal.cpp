#include "decision_logic_normal.h"

#include <algorithm>

#include "buffer_level_filter.h"
#include "decoder_database.h"
#include "delay_manager.h"
#include "expand.h"
#include "packet_buffer.h"
#include "sync_buffer.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {
constexpr int kMaxHeldBlocks = 100;  // a second
}  // namespace

Operations DecisionLogicNormal::GetDecisionSpecialized(const SyncBuffer& sync_buffer,
                                                       const Expand& expand,
                                                       int decoder_frame_length,
                                                       const RTPHeader* packet_header,
                                                       Modes prev_mode, bool play_dtmf,
                                                       bool* reset_decoder) {
  TAVRO_CHECK(playout_mode_ == kPlayoutOn || playout_mode_ == kPlayoutStreaming);
  const uint32_t target_timestamp = sync_buffer.end_timestamp();

  if (!packet_header) return NoPacket(play_dtmf);

  const uint32_t available_timestamp = packet_header->timestamp;
  if (decoder_database_->IsComfortNoise(packet_header->payloadType)) {
    return CngOperation(prev_mode, target_timestamp, available_timestamp);
  }

  if (WaitsForItsTime(sync_buffer, expand, prev_mode, available_timestamp - target_timestamp)) {
    return play_dtmf ? kDtmf : kExpand;
  }
  if (num_consecutive_expands_ > kMaxConsecutiveExpands) {
    *reset_decoder = true;
    return kNormal;
  }

  if (available_timestamp == target_timestamp) {
    return ExpectedPacketAvailable(prev_mode, play_dtmf);
  }
  if (static_cast<int32_t>(available_timestamp - target_timestamp) < 0) {
    // Older than the audio already played: the output path restarts.
    return kUndefined;
  }
  return FuturePacketAvailable(sync_buffer, expand, decoder_frame_length, prev_mode,
                               target_timestamp, available_timestamp, play_dtmf);
}

// Audio that goes to a file keeps its time line across a pause. The first
// packet after it lies as far ahead of the audio last played as the sender
// paused, and a live playout plays it as soon as a few blocks have been
// concealed (or, after a second, restarts with it) to win the latency back.
// Written so, it would come the stream's whole delay early, and the buffer,
// run dry, would conceal again while it builds its delay back up: the
// speech's first syllable heard early, then again after a gap. Whether
// nothing came in the pause or a DTX encoder's noise updates did, the packet
// waits until as much has been concealed as it lies ahead, at most a second
// (beyond, a new time line). By then about the delay's worth of packets has
// come after it; twice that many, and the stamps run ahead of the packets'
// coming (a sender's clock, not a pause): they play as they come.
bool DecisionLogicNormal::WaitsForItsTime(const SyncBuffer& sync_buffer, const Expand& expand,
                                          Modes prev_mode, uint32_t leap) {
  const int64_t queued = static_cast<int64_t>(sync_buffer.FutureLength()) -
                         static_cast<int64_t>(expand.overlap_length());
  const int64_t concealed = generated_noise_samples_ + std::max<int64_t>(queued, 0);
  const bool within_the_delay =
      packet_buffer_->NumPacketsInBuffer() * 256 <= 2 * std::max(delay_manager_->TargetLevel(), 256);
  const bool waits = keeps_received_audio_ && prev_mode == kModeExpand && stream_mode_ != 2 &&
                     static_cast<int32_t>(leap) > 0 &&
                     static_cast<int64_t>(leap) - concealed >= output_size_samples_ &&
                     within_the_delay && held_blocks_ < kMaxHeldBlocks;
  held_blocks_ = waits ? held_blocks_ + 1 : 0;
  return waits;
}

Operations DecisionLogicNormal::CngOperation(Modes prev_mode, uint32_t target_timestamp,
                                             uint32_t available_timestamp) {
  const int32_t timestamp_diff = static_cast<int32_t>(
      static_cast<uint32_t>(generated_noise_samples_) + target_timestamp - available_timestamp);
  if (timestamp_diff >= 0) return kRfc3389Cng;
  return prev_mode == kModeRfc3389Cng ? kRfc3389CngNoPacket : kExpand;
}

Operations DecisionLogicNormal::NoPacket(bool play_dtmf) {
  if (cng_state_ == kCngRfc3389On) return kRfc3389CngNoPacket;
  if (cng_state_ == kCngInternalOn) return kCodecInternalCng;
  return play_dtmf ? kDtmf : kExpand;
}

Operations DecisionLogicNormal::ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf) {
  if (prev_mode == kModeExpand || play_dtmf) return kNormal;
  int low_limit = 0;
  int high_limit = 0;
  delay_manager_->BufferLimits(&low_limit, &high_limit);
  const int level = buffer_level_filter_->filtered_current_level();
  if (keeps_received_audio_) {
    // Late packets that concealment ran ahead of are kept, not cut away to
    // win the latency back: nobody listens live to a file. The allowance
    // is above the higher limit, which a long minimum delay raises.
    const int64_t excess_samples =
        (static_cast<int64_t>(level - high_limit) * packet_length_samples_) >> 8;
    if (excess_samples > int64_t{kKeptAudioCeilingMs} * 8 * fs_mult_) return kAccelerate;
  } else if ((level >= high_limit && timescale_hold_off_ == 0) || level >= high_limit << 2) {
    return kAccelerate;
  }
  // A file's level is read every 10 ms: a packet longer than two blocks
  // lies in whole packets for its first pull only, and a level seen below
  // the target the rest of its time would have every packet stretched in,
  // the file's time line drifting for good. Its gaps are concealed and the
  // late packet kept instead.
  const bool under_read = keeps_received_audio_ && packet_length_samples_ > 2 * output_size_samples_;
  if (level < low_limit && timescale_hold_off_ == 0 && !under_read) return kPreemptiveExpand;
  return kNormal;
}

Operations DecisionLogicNormal::FuturePacketAvailable(const SyncBuffer& sync_buffer,
                                                      const Expand& expand,
                                                      int decoder_frame_length, Modes prev_mode,
                                                      uint32_t target_timestamp,
                                                      uint32_t available_timestamp,
                                                      bool play_dtmf) {
  const int level = buffer_level_filter_->filtered_current_level();
  if (prev_mode == kModeExpand) {
    const uint32_t leap = available_timestamp - target_timestamp;
    if (leap < static_cast<uint32_t>(100 * output_size_samples_)) {
      bool keep_expanding;
      if (stream_mode_ == 2) {
        keep_expanding =
            expand_decision_count_ <= 41 &&
            leap >= static_cast<uint32_t>(output_size_samples_ * expand_decision_count_) &&
            level <= 2 * delay_manager_->TargetLevel();
      } else {
        // Concealment already made; counting blocks alone would hold the next
        // packet back while a decoder's whole-frame concealment fades.
        const int concealed =
            std::max(output_size_samples_ * num_consecutive_expands_, decoder_concealed_samples_);
        keep_expanding = num_consecutive_expands_ <= 9 &&
                         leap > static_cast<uint32_t>(concealed) &&
                         level <= delay_manager_->TargetLevel();
      }
      if (keep_expanding) return play_dtmf ? kDtmf : kExpand;
    }
  }

  int cur_size_samples = static_cast<int>(sync_buffer.FutureLength()) -
                         static_cast<int>(expand.overlap_length()) +
                         packet_buffer_->NumPacketsInBuffer() * decoder_frame_length;
  cur_size_samples = StreamModeBufferSize(cur_size_samples, decoder_frame_length);

  if (prev_mode == kModeRfc3389Cng || prev_mode == kModeCodecInternalCng) {
    const int32_t timestamp_diff = static_cast<int32_t>(
        target_timestamp + static_cast<uint32_t>(generated_noise_samples_) - available_timestamp);
    if (timestamp_diff >= 0) return kNormal;
    const int optimal_level_samples =
        (packet_length_samples_ * delay_manager_->TargetLevel()) >> 8;
    if (cur_size_samples > 4 * optimal_level_samples) return kNormal;
    if (stream_mode_ > 0) {
      // Move the noise clock on so the packet is not held longer than needed.
      const int excess_waiting_time_samples = -timestamp_diff - optimal_level_samples;
      if (excess_waiting_time_samples > optimal_level_samples / 4) {
        generated_noise_samples_ += excess_waiting_time_samples;
      }
    }
    return prev_mode == kModeRfc3389Cng ? kRfc3389CngNoPacket : kCodecInternalCng;
  }

  if (prev_mode == kModeExpand) return kMerge;
  if (decoder_frame_length < output_size_samples_ && cur_size_samples > 160 * fs_mult_) {
    return kMerge;
  }
  return play_dtmf ? kDtmf : kExpand;
}

}  // namespace TavroRTC
