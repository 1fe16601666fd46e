// When a received frame is due: its timestamp mapped to local time plus a
// playout delay that follows the jitter estimate, the decode time and the
// render delay, moved towards its target slowly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/video_coding/main/source/decode_time_filter.h"
#include "modules/video_coding/main/source/timestamp_extrapolator.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class VCMTiming {
 public:
  // A null master makes this timing the master, owning the extrapolator.
  VCMTiming(Clock* clock, int32_t vcm_id = 0, int32_t timing_id = 1, VCMTiming* master = nullptr);
  ~VCMTiming();
  VCMTiming(const VCMTiming&) = delete;
  VCMTiming& operator=(const VCMTiming&) = delete;

  void Reset();
  void ResetDecodeTimeFilter();
  void SetRenderDelay(uint32_t ms);
  void SetMinPlayoutDelay(uint32_t ms);
  void SetMaxPlayoutDelay(uint32_t ms);
  void SetJitterDelayMs(uint32_t ms);
  void MoveCurrentDelay(uint32_t frame_timestamp);
  void MoveCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);
  void AddTimestampSample(uint32_t timestamp, int64_t now_ms);
  int32_t StopDecodeTimer(uint32_t timestamp, int64_t start_ms, int64_t now_ms);
  int64_t RenderTimeOf(uint32_t timestamp, int64_t now_ms) const;
  uint32_t WaitTimeBeforeDecode(int64_t render_time_ms, int64_t now_ms) const;
  bool HasTimeToDecode(uint32_t available_ms) const;
  uint32_t TargetDelayMs() const;
  uint32_t CurrentDelayMs() const;
  // The seven figures of the decoder-timing report.
  void GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                  int* jitter_buffer_ms, int* min_playout_delay_ms, int* render_delay_ms) const;
  int32_t MaxDecodeTimeMs() const;
  // No lock: the network side sets it from its own thread.
  void SetDelayHint(int32_t a, int32_t b);

 private:
  uint32_t TargetDelayInternal() const;
  int32_t MaxDecodeTimeInternal() const;

  std::unique_ptr<CriticalSectionWrapper> crit_;
  int32_t vcm_id_;
  Clock* clock_;
  int32_t timing_id_;
  bool master_;
  std::unique_ptr<TimestampExtrapolator> own_extrapolator_;
  TimestampExtrapolator* extrapolator_;
  VCMDecodeTimeFilter decode_time_filter_;
  uint32_t render_delay_ms_;
  uint32_t min_playout_delay_ms_;
  uint32_t max_playout_delay_ms_;
  uint32_t jitter_delay_ms_;
  uint32_t current_delay_ms_;
  uint32_t last_decode_ms_;
  uint32_t prev_frame_timestamp_;
  std::atomic<uint32_t> delay_hint_ms_;
  std::atomic<int64_t> hint_time_ms_;
};

}  // namespace TavroRTC
