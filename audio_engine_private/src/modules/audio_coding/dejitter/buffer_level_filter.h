// Exponential smoothing of the jitter buffer's level, in Q8 packets.
#pragma once

namespace TavroRTC {

class BufferLevelFilter {
 public:
  BufferLevelFilter() { Reset(); }
  virtual ~BufferLevelFilter() = default;
  BufferLevelFilter(const BufferLevelFilter&) = delete;
  BufferLevelFilter& operator=(const BufferLevelFilter&) = delete;

  virtual void Reset();
  // time_stretched_samples were just added or removed by a time-scale step.
  virtual void Update(int buffer_size_packets, int time_stretched_samples,
                      int packet_len_samples);
  // The smoothing weight follows the target: slower for deeper buffers.
  virtual void SetTargetBufferLevel(int target_buffer_level);
  virtual int filtered_current_level() const { return filtered_current_level_; }
  virtual void AdjustLevel(int delta_q8);

  int level_factor() const { return level_factor_; }

 private:
  int level_factor_ = 253;  // Q8
  int filtered_current_level_ = 0;
};

}  // namespace TavroRTC
