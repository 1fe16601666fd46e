// The picture queue of one render stream: paces the pictures' 90 kHz stamps
// against the tick clock, recycles picture memory through a small pool and
// keeps all queues of the process within one memory budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <list>

#include "common_video/interface/i420_video_frame.h"

namespace TavroRTC {

class RenderStatsDumper;

class VideoRenderFrames {
 public:
  explicit VideoRenderFrames(uint32_t stream_id);
  ~VideoRenderFrames();
  VideoRenderFrames(const VideoRenderFrames&) = delete;
  VideoRenderFrames& operator=(const VideoRenderFrames&) = delete;

  // Queue length after adding, or -1 when refused (the caller keeps its
  // picture then). Takes the picture by swapping planes.
  int32_t AddFrame(I420VideoFrame* new_frame);
  // The picture due now or null; hand it back with ReturnFrame.
  I420VideoFrame* FrameToRender();
  int32_t ReturnFrame(I420VideoFrame* frame);
  int32_t ReleaseAllFrames();
  int32_t SetExpectedRenderDelay(int32_t delay_ms);
  int32_t GetExpectedRenderDelay() const { return static_cast<int32_t>(expected_delay_ticks_ / 90); }
  void SetStatisticsDump(RenderStatsDumper* dump) { statistics_dump_ = dump; }
  int64_t LastDequeueTime() const { return last_dequeue_time_ms_; }
  int64_t PoolBytes() const { return pool_bytes_.load(); }
  int32_t FastReleaseCount() const { return fast_release_count_; }
  size_t QueuedFrames() const { return incoming_frames_.size(); }
  size_t PooledFrames() const { return empty_frames_.size(); }

  static constexpr uint32_t kMemoryBudget = 209715200;
  static constexpr int kFrameLimit = 100;
  static constexpr size_t kPoolKeep = 6;
  static constexpr int64_t kOldFrameMs = 500;
  static constexpr int64_t kFutureFrameMs = 10000;
  static constexpr uint32_t kLocalStreamId = 4097;

 private:
  uint32_t TimeToRelease(const I420VideoFrame& frame, const I420VideoFrame* previous);
  void RecordMissed(uint32_t reason);
  void AddPlaneBytes(const I420VideoFrame& frame, int sign);

  std::list<I420VideoFrame*> incoming_frames_;
  std::list<I420VideoFrame*> empty_frames_;
  std::atomic<int64_t> pool_bytes_{0};
  int64_t last_release_time_ms_ = 0;
  uint32_t last_released_timestamp_ = 0;
  uint32_t stream_id_;
  uint32_t expected_delay_ticks_ = 0;
  int64_t last_dequeue_time_ms_ = 0;
  uint32_t last_dequeued_timestamp_ = 0;
  int32_t fast_release_count_ = 0;
  int32_t current_stream_index_ = -1;
  RenderStatsDumper* statistics_dump_ = nullptr;
};

}  // namespace TavroRTC
