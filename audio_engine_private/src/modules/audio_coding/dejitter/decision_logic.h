// Once per output block: from the buffer state, the previous output mode and
// the next packet, what the jitter buffer does next. A variant per playout
// mode decides; the shared part keeps the noise clock, the time-scale
// hold-off and the filtered buffer level.
#pragma once

#include <cstdint>

#include "defines.h"

namespace TavroRTC {

class BufferLevelFilter;
class DecoderDatabase;
class DelayManager;
class Expand;
class PacketBuffer;
class SyncBuffer;
struct RTPHeader;

class DecisionLogic {
 public:
  static constexpr int kMinTimescaleInterval = 6;  // blocks
  static constexpr int kMaxConsecutiveExpands = 100;

  // kPlayoutOn and kPlayoutStreaming: DecisionLogicNormal; kPlayoutFax and
  // kPlayoutOff: DecisionLogicFax. The caller owns the result.
  static DecisionLogic* Create(int fs_hz, int output_size_samples, DejitterPlayoutMode playout_mode,
                               DecoderDatabase* decoder_database,
                               PacketBuffer* packet_buffer, DelayManager* delay_manager,
                               BufferLevelFilter* buffer_level_filter);

  DecisionLogic(int fs_hz, int output_size_samples, DejitterPlayoutMode playout_mode,
                DecoderDatabase* decoder_database, PacketBuffer* packet_buffer,
                DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter);
  virtual ~DecisionLogic() = default;
  DecisionLogic(const DecisionLogic&) = delete;
  DecisionLogic& operator=(const DecisionLogic&) = delete;

  void Reset();
  void SoftReset();
  void SetSampleRate(int fs_hz, int output_size_samples);

  // packet_header is the next packet's, or null without one.
  Operations GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                         int decoder_frame_length, const RTPHeader* packet_header,
                         Modes prev_mode, bool play_dtmf, bool* reset_decoder);

  virtual void ExpandDecision(Operations operation);

  // A decoder's own concealment makes a whole frame per expand, more than the
  // one block per expand that the keep-expanding test counts otherwise.
  void AddDecoderConcealedSamples(int samples) { decoder_concealed_samples_ += samples; }
  int decoder_concealed_samples() const { return decoder_concealed_samples_; }

  void FilterBufferLevel(int buffer_size_samples, Modes prev_mode);

  int cng_state() const { return cng_state_; }
  void set_cng_state(int value) { cng_state_ = value; }
  int generated_noise_samples() const { return generated_noise_samples_; }
  void set_generated_noise_samples(int value) { generated_noise_samples_ = value; }
  int packet_length_samples() const { return packet_length_samples_; }
  void set_packet_length_samples(int value) { packet_length_samples_ = value; }
  int sample_memory() const { return sample_memory_; }
  void set_sample_memory(int value) { sample_memory_ = value; }
  bool prev_time_scale() const { return prev_time_scale_; }
  void set_prev_time_scale(bool value) { prev_time_scale_ = value; }
  int timescale_hold_off() const { return timescale_hold_off_; }
  int num_consecutive_expands() const { return num_consecutive_expands_; }
  DejitterPlayoutMode playout_mode() const { return playout_mode_; }
  void set_playout_mode(DejitterPlayoutMode value) { playout_mode_ = value; }
  int expand_decision_count() const { return expand_decision_count_; }
  int stream_mode() const { return stream_mode_; }
  void set_stream_mode(int value) { stream_mode_ = value; }
  uint32_t playout_timestamp_copy() const { return playout_timestamp_copy_; }
  void set_playout_timestamp_copy(uint32_t value) { playout_timestamp_copy_ = value; }
  bool next_packet_speech() const { return next_packet_speech_; }
  void set_next_packet_speech(bool value) { next_packet_speech_ = value; }
  // Audio that reaches a file keeps every received sample: time-compression
  // waits until the buffer holds more than kKeptAudioCeilingMs above its
  // higher limit, which bounds how far a file's audio can fall behind its
  // video.
  static constexpr int kKeptAudioCeilingMs = 1000;
  bool keeps_received_audio() const { return keeps_received_audio_; }
  void set_keeps_received_audio(bool value) { keeps_received_audio_ = value; }
  int fs_mult() const { return fs_mult_; }
  int output_size_samples() const { return output_size_samples_; }

 protected:
  enum CngState { kCngOff = 0, kCngRfc3389On = 1, kCngInternalOn = 2 };

  virtual Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                            int decoder_frame_length,
                                            const RTPHeader* packet_header, Modes prev_mode,
                                            bool play_dtmf, bool* reset_decoder) = 0;

  // In the stream modes the buffer size counts from the playout position to
  // the newest buffered packet's end.
  int StreamModeBufferSize(int cur_size_samples, int decoder_frame_length) const;

  DecoderDatabase* decoder_database_;
  PacketBuffer* packet_buffer_;
  DelayManager* delay_manager_;
  BufferLevelFilter* buffer_level_filter_;
  int fs_mult_ = 1;
  int output_size_samples_ = 0;
  int cng_state_ = kCngOff;
  int generated_noise_samples_ = 0;
  int packet_length_samples_ = 0;
  int sample_memory_ = 0;
  bool prev_time_scale_ = false;
  int timescale_hold_off_ = kMinTimescaleInterval;
  int num_consecutive_expands_ = 0;
  int decoder_concealed_samples_ = 0;  // during the current run of expands
  DejitterPlayoutMode playout_mode_;
  int expand_decision_count_ = 0;
  int stream_mode_ = 0;
  uint32_t playout_timestamp_copy_ = 0;
  bool next_packet_speech_ = true;
  bool keeps_received_audio_ = false;
};

}  // namespace TavroRTC
