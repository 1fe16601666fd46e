#include "decision_logic.h"

#include <algorithm>

#include "buffer_level_filter.h"
#include "decision_logic_fax.h"
#include "decision_logic_normal.h"
#include "delay_manager.h"
#include "expand.h"
#include "packet_buffer.h"
#include "sync_buffer.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

DecisionLogic* DecisionLogic::Create(int fs_hz, int output_size_samples,
                                     DejitterPlayoutMode playout_mode,
                                     DecoderDatabase* decoder_database,
                                     PacketBuffer* packet_buffer, DelayManager* delay_manager,
                                     BufferLevelFilter* buffer_level_filter) {
  switch (playout_mode) {
    case kPlayoutOn:
    case kPlayoutStreaming:
      return new DecisionLogicNormal(fs_hz, output_size_samples, playout_mode, decoder_database,
                                     packet_buffer, delay_manager, buffer_level_filter);
    case kPlayoutFax:
    case kPlayoutOff:
      return new DecisionLogicFax(fs_hz, output_size_samples, playout_mode, decoder_database,
                                  packet_buffer, delay_manager, buffer_level_filter);
  }
  TAVRO_CHECK(false);
  return nullptr;
}

DecisionLogic::DecisionLogic(int fs_hz, int output_size_samples, DejitterPlayoutMode playout_mode,
                             DecoderDatabase* decoder_database, PacketBuffer* packet_buffer,
                             DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter)
    : decoder_database_(decoder_database),
      packet_buffer_(packet_buffer),
      delay_manager_(delay_manager),
      buffer_level_filter_(buffer_level_filter),
      playout_mode_(playout_mode) {
  delay_manager_->set_streaming_mode(playout_mode_ == kPlayoutStreaming);
  SetSampleRate(fs_hz, output_size_samples);
}

void DecisionLogic::Reset() {
  cng_state_ = kCngOff;
  generated_noise_samples_ = 0;
  packet_length_samples_ = 0;
  sample_memory_ = 0;
  prev_time_scale_ = false;
  timescale_hold_off_ = 0;
  num_consecutive_expands_ = 0;
  decoder_concealed_samples_ = 0;
  expand_decision_count_ = 0;
}

void DecisionLogic::SoftReset() {
  sample_memory_ = 0;
  prev_time_scale_ = false;
  timescale_hold_off_ = kMinTimescaleInterval;
}

void DecisionLogic::SetSampleRate(int fs_hz, int output_size_samples) {
  TAVRO_CHECK(fs_hz == 8000 || fs_hz == 16000 || fs_hz == 32000 || fs_hz == 48000);
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = output_size_samples;
}

int DecisionLogic::StreamModeBufferSize(int cur_size_samples, int decoder_frame_length) const {
  if (stream_mode_ <= 0) return cur_size_samples;
  uint32_t newest = 0;
  uint32_t oldest = 0;
  if (packet_buffer_->BufferedTimestampRange(&newest, &oldest) != PacketBuffer::kOK) {
    return cur_size_samples;
  }
  if (playout_timestamp_copy_ != 0 && playout_timestamp_copy_ < newest) {
    // A leap of the sender's time stamps can span most of the 32-bit range.
    const int64_t span = int64_t{newest - playout_timestamp_copy_} + decoder_frame_length;
    return static_cast<int>(std::min<int64_t>(INT32_MAX, span));
  }
  return cur_size_samples;
}

Operations DecisionLogic::GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                                      int decoder_frame_length, const RTPHeader* packet_header,
                                      Modes prev_mode, bool play_dtmf, bool* reset_decoder) {
  if (prev_mode == kModeRfc3389Cng || prev_mode == kModeCodecInternalCng ||
      prev_mode == kModeExpand) {
    generated_noise_samples_ += output_size_samples_;
    if (prev_mode == kModeRfc3389Cng) cng_state_ = kCngRfc3389On;
    if (prev_mode == kModeCodecInternalCng) cng_state_ = kCngInternalOn;
  }

  int cur_size_samples = static_cast<int>(sync_buffer.FutureLength()) -
                         static_cast<int>(expand.overlap_length()) +
                         packet_buffer_->NumSamplesInBuffer(decoder_database_,
                                                            decoder_frame_length);
  cur_size_samples = StreamModeBufferSize(cur_size_samples, decoder_frame_length);

  prev_time_scale_ = prev_time_scale_ &&
                     (prev_mode == kModeAccelerateSuccess ||
                      prev_mode == kModeAccelerateLowEnergy ||
                      prev_mode == kModePreemptiveExpandSuccess ||
                      prev_mode == kModePreemptiveExpandLowEnergy);

  FilterBufferLevel(cur_size_samples, prev_mode);

  const Operations operation =
      GetDecisionSpecialized(sync_buffer, expand, decoder_frame_length, packet_header, prev_mode,
                             play_dtmf, reset_decoder);
  expand_decision_count_ = operation == kExpand ? expand_decision_count_ + 1 : 0;
  return operation;
}

void DecisionLogic::ExpandDecision(Operations operation) {
  num_consecutive_expands_ = operation == kExpand ? num_consecutive_expands_ + 1 : 0;
  if (operation != kExpand) decoder_concealed_samples_ = 0;
}

void DecisionLogic::FilterBufferLevel(int buffer_size_samples, Modes prev_mode) {
  delay_manager_->UpdateCounters(output_size_samples_ / (8 * fs_mult_));

  // A file's audio conceals a pause or a gap until the packet after it is
  // due, so the delay comes through it unchanged; the buffer standing empty
  // meanwhile says nothing of its level, and counted, it would have the
  // speech after the pause stretched to fill a delay that is there.
  const bool files_concealment = keeps_received_audio_ && prev_mode == kModeExpand;
  if (!files_concealment &&
      (next_packet_speech_ ||
       (prev_mode != kModeRfc3389Cng && prev_mode != kModeCodecInternalCng))) {
    buffer_level_filter_->SetTargetBufferLevel(delay_manager_->base_target_level());
    const int buffer_size_packets =
        packet_length_samples_ > 0 ? buffer_size_samples / packet_length_samples_ : 0;
    int time_stretched_samples = 0;
    if (prev_time_scale_) {
      time_stretched_samples = sample_memory_;
      timescale_hold_off_ = kMinTimescaleInterval;
    }
    buffer_level_filter_->Update(buffer_size_packets, time_stretched_samples,
                                 packet_length_samples_);
    prev_time_scale_ = false;
  }

  timescale_hold_off_ = std::max(timescale_hold_off_ - 1, 0);
}

}  // namespace TavroRTC
