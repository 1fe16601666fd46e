// Re-times decoded playout audio onto a gap-free grid of 10 ms chunks for
// the per-user stream: gaps become silence, overlaps are trimmed, and the
// delivered timestamps advance by exactly one frame per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TavroRTC {

class ACMAudioFileCallback;
class AudioFrame;

namespace acm2 {

class AvSyncAligner {
 public:
  AvSyncAligner() = default;

  // One decoded 10 ms frame; receive_rate_hz is the decoder's rate and
  // desired_rate_hz the frame's (or -1 for the decoder's).
  void Process(const AudioFrame& frame, int receive_rate_hz, int desired_rate_hz,
               uint8_t av_sync_flag, int bitrate_class, ACMAudioFileCallback* callback);

  bool started() const { return last_end_ms_ >= 0; }
  int chunk_filled_ms() const { return chunk_filled_ms_; }

 private:
  void Deliver(const uint8_t* pcm);
  // x ms of the current frame in bytes.
  size_t Ms(int x) const { return static_cast<size_t>(x) * frame_bytes_ / 10; }

  std::vector<uint8_t> chunk_;
  int chunk_filled_ms_ = 0;
  int64_t last_end_ms_ = -1;
  uint32_t out_timestamp_ = 0;
  uint32_t ts_wraps_ = 0;
  int64_t last_rtp_ts_ = -1;
  // Per frame being processed.
  size_t frame_bytes_ = 0;
  int samples_per_channel_ = 0;
  int channels_ = 1;
  uint8_t flag_ = 0;
  int bitrate_ = 0;
  ACMAudioFileCallback* callback_ = nullptr;
};

}  // namespace acm2
}  // namespace TavroRTC
