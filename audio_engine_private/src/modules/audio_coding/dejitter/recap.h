// Replay of the last few seconds of received audio: every packet is also
// kept here; on request the window is decoded again, played back faster
// (louder audio 1.25x, quiet audio 2.5x) with a short marker sound at its
// start, until it catches up with the live playout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_decoder.h"
#include "decoder_database.h"
#include "packet_buffer.h"

namespace TavroRTC {

class CriticalSectionWrapper;

// Overlap-add time compression with a correlation search for the seam.
class RecapTimeScaler {
 public:
  // Sized for 48 kHz: N = 720, L = 1080, need up to 2520.
  static constexpr int kMaxOverlapBasis = 720;
  static constexpr int kInputSize = 4000;
  static constexpr int kOverlapSize = 4000;
  static constexpr int kMaxOutputFrame = 2 * kMaxOverlapBasis;  // hop_out at speed 0.8

  RecapTimeScaler();
  // N is clamped to 1..kMaxOverlapBasis; speed is the output/input ratio.
  int Configure(int n, int adaptive, float speed);
  // Consumes at most InputRoom() of the input samples; true when another
  // frame can be produced without more input.
  bool Process(const int16_t* input, int input_length, int16_t* output, int* produced);
  int FindBestOverlap();
  void CrossFade(const int16_t* input, int16_t* overlap, int overlap_length);

  int InputRoom() const { return kInputSize - pending_; }
  int pending() const { return pending_; }
  int hop_in() const { return hop_in_; }
  int hop_out() const { return hop_out_; }
  int need() const { return need_; }
  void set_rate(int rate_hz) { rate_hz_ = rate_hz; }
  // Interleaved input: hops and seams stay on whole sample frames.
  void set_channels(int channels) { channels_ = channels > 0 ? channels : 1; }
  int rate() const { return rate_hz_; }
  void Reset() { pending_ = 0, processed_ = 0; }

 private:
  int pending_ = 0;
  int16_t input_[kInputSize] = {};
  int processed_ = 0;
  int16_t overlap_[kOverlapSize] = {};
  int n_ = 0;
  int l_ = 0;
  int need_ = 0;
  int hop_in_ = 0;
  int hop_out_ = 0;
  int adaptive_ = 0;
  float correlation_[kMaxOverlapBasis * 3 / 2 + 8] = {};
  int rate_hz_ = 16000;
  int channels_ = 1;
};

class Recap {
 public:
  static constexpr int kMarkerLength = 6398;  // at 32 kHz
  // Largest decoder output: 120 ms at 48 kHz, two channels.
  static constexpr size_t kDecodeBufferSize = AudioDecoder::kMaxDecodedSamples;

  // Registers every payload type the jitter buffer's database knows.
  Recap(int rate_hz, int buffer_capacity, int window_seconds,
        const DecoderDatabase* jitter_decoder_database);
  virtual ~Recap();
  Recap(const Recap&) = delete;
  Recap& operator=(const Recap&) = delete;

  void SetRateAndChannels(int rate_hz, int channels);
  void SetFrameSamples(int samples);
  void SetPlayoutLimit(uint32_t timestamp) { playout_limit_ = timestamp; }
  int RegisterRecapPayload(DejitterDecoder kind, uint8_t payload_type);
  int RemoveRecapPayload(uint8_t payload_type);
  int InsertPacket(const RTPHeader& header, const uint8_t* payload, int length,
                   uint32_t receive_timestamp, int delay1, int delay2);
  int StartPlaying();
  int StopPlaying(bool flush);
  // One flag per frame slot of the window: a packet is held for it.
  int GetPlayedFlags(uint8_t* flags) const;
  // Replaces the block while a replay runs; -1 when a decode failed.
  int GetAudio(int16_t* output, int* samples_per_channel, int* channels);
  int Decode(const Packet* packet, int16_t* output);

  bool playing() const { return playing_ != 0; }
  int rate_hz() const { return rate_hz_; }
  int channels() const { return channels_; }
  int frame_samples() const { return recap_frame_samples_; }
  int frame_slots() const { return frame_slots_; }
  int NumPackets() const { return packet_buffer_->NumPacketsInBuffer(); }
  const RecapTimeScaler& time_scaler() const { return *time_scaler_; }
  CriticalSectionWrapper* lock() { return lock_.get(); }

  // The marker sound, kMarkerLength samples at 32 kHz.
  static const int16_t* Marker();

 private:
  void Stop();
  uint32_t WindowSamples() const;
  bool InWindow(uint32_t timestamp) const;
  bool AppendPending(const int16_t* samples, int count);
  bool FeedScaler(const int16_t* samples, int count);

  int32_t rate_hz_;
  int32_t channels_ = 1;
  [[maybe_unused]] int32_t buffer_capacity_;
  int32_t window_seconds_;
  std::unique_ptr<DecoderDatabase> decoder_database_;
  std::unique_ptr<PacketBuffer> packet_buffer_;
  std::unique_ptr<RecapTimeScaler> time_scaler_;
  int32_t playing_ = 0;
  uint32_t newest_timestamp_ = 0;
  uint32_t floor_timestamp_ = 0;
  bool have_newest_ = false;
  int32_t recap_frame_samples_;
  uint32_t playout_limit_ = 0;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::vector<int16_t> decoded_;
  int16_t scaled_[RecapTimeScaler::kMaxOutputFrame];
  // Whatever one decoded frame can yield after compression, plus what was left.
  std::vector<int16_t> pending_;
  int32_t pending_samples_ = 0;
  std::vector<uint32_t> frame_timestamps_;
  int32_t frame_slots_;
  int32_t marker_position_ = 0;
};

}  // namespace TavroRTC
