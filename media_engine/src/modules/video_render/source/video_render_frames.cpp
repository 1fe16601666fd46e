#include "modules/video_render/source/video_render_frames.h"

#include <algorithm>

#include "common_video/interface/texture_video_frame.h"
#include "modules/video_render/source/render_stats_dumper.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

std::atomic<int32_t> g_live_buffers{0};

int64_t NowMs() { return TickTime::MillisecondTimestamp(); }

}  // namespace

VideoRenderFrames::VideoRenderFrames(uint32_t stream_id) : stream_id_(stream_id) {
  g_live_buffers.fetch_add(1);
}

VideoRenderFrames::~VideoRenderFrames() {
  ReleaseAllFrames();
  g_live_buffers.fetch_sub(1);
}

void VideoRenderFrames::RecordMissed(uint32_t reason) {
  if (statistics_dump_ != nullptr) statistics_dump_->RecordMissedFrame(reason, 1, 0);
}

void VideoRenderFrames::AddPlaneBytes(const I420VideoFrame& frame, int sign) {
  const int64_t bytes = static_cast<int64_t>(frame.allocated_size(kYPlane)) +
                        frame.allocated_size(kUPlane) + frame.allocated_size(kVPlane);
  pool_bytes_.fetch_add(sign * bytes);
}

int32_t VideoRenderFrames::AddFrame(I420VideoFrame* new_frame) {
  const int64_t now = NowMs();
  if (!incoming_frames_.empty() && new_frame->render_time_ms() + kOldFrameMs < now) {
    RecordMissed(1);
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: too old frame, timestamp=%u.",
               "AddFrame", new_frame->timestamp());
    return -1;
  }
  if (new_frame->render_time_ms() > now + kFutureFrameMs) {
    RecordMissed(2);
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1,
               "%s: frame too long into the future, timestamp=%u.", "AddFrame",
               new_frame->timestamp());
    return -1;
  }
  I420VideoFrame* frame = nullptr;
  if (new_frame->texture_handle() != nullptr) {
    frame = new TextureVideoFrame(static_cast<NativeHandle*>(new_frame->texture_handle()),
                                  new_frame->width(), new_frame->height(),
                                  new_frame->timestamp(), new_frame->render_time_ms());
  } else {
    if (!empty_frames_.empty()) {
      frame = empty_frames_.front();
      empty_frames_.pop_front();
    } else {
      const size_t total = empty_frames_.size() + incoming_frames_.size();
      const uint32_t live = static_cast<uint32_t>(g_live_buffers.load());
      const uint32_t share = live == 0 ? kMemoryBudget : kMemoryBudget / live;
      if (total > static_cast<size_t>(kFrameLimit) ||
          (total > 3 && pool_bytes_.load() > static_cast<int64_t>(share))) {
        RecordMissed(3);
        Trace::Add(kTraceWarning, kTraceVideoRenderer, -1,
                   "%s: too many frames, timestamp=%u, limit=%d", "AddFrame",
                   new_frame->timestamp(), kFrameLimit);
        return -1;
      }
      Trace::Add(kTraceMemory, kTraceVideoRenderer, -1, "%s: allocating buffer %d", "AddFrame",
                 static_cast<int>(total));
      frame = new (std::nothrow) I420VideoFrame();
      if (frame == nullptr) {
        RecordMissed(4);
        Trace::Add(kTraceError, kTraceVideoRenderer, -1, "%s: could not create new frame for",
                   "AddFrame");
        return -1;
      }
    }
    AddPlaneBytes(*frame, -1);
    frame->CreateEmptyFrame(new_frame->width(), new_frame->height(),
                            new_frame->stride(kYPlane), new_frame->stride(kUPlane),
                            new_frame->stride(kVPlane));
    AddPlaneBytes(*frame, 1);
    frame->SwapFrame(new_frame);
  }
  incoming_frames_.push_back(frame);
  return static_cast<int32_t>(incoming_frames_.size());
}

I420VideoFrame* VideoRenderFrames::FrameToRender() {
  I420VideoFrame* candidate = nullptr;
  while (!incoming_frames_.empty()) {
    I420VideoFrame* first = incoming_frames_.front();
    if (last_released_timestamp_ != 0 && TimeToRelease(*first, candidate) > 16) break;
    if (candidate != nullptr) {
      RecordMissed(5);
      ReturnFrame(candidate);
    }
    incoming_frames_.pop_front();
    last_dequeue_time_ms_ = NowMs();
    last_dequeued_timestamp_ = first->timestamp();
    candidate = first;
  }
  if (candidate == nullptr) return nullptr;
  if (candidate->frame_type() == 6) ++fast_release_count_;
  last_release_time_ms_ = NowMs();
  last_released_timestamp_ = candidate->timestamp();
  return candidate;
}

uint32_t VideoRenderFrames::TimeToRelease(const I420VideoFrame& frame,
                                          const I420VideoFrame* previous) {
  const size_t n = incoming_frames_.size();
  const int64_t now = NowMs();
  const double factor = std::max(0.0, 1.0 - static_cast<double>(n) * 0.03125);
  if (frame.timestamp() < last_released_timestamp_) return 0;
  const int64_t wait = static_cast<int64_t>(
      static_cast<double>(frame.timestamp() - last_released_timestamp_) * factor / 90.0);
  const auto paced = [&]() -> uint32_t {
    if (now - last_release_time_ms_ >= wait) return 0;
    return std::min<uint32_t>(static_cast<uint32_t>(wait + last_release_time_ms_ - now), 100);
  };
  if (stream_id_ == kLocalStreamId) return paced();

  const I420VideoFrame& newest = *incoming_frames_.back();
  const uint32_t span = newest.timestamp() - last_dequeued_timestamp_;
  const uint32_t expected = expected_delay_ticks_;
  uint32_t result;
  if (span < expected && n <= 40) {
    result = static_cast<uint32_t>(now - last_dequeue_time_ms_) > 200 ? 0 : 100;
  } else if (expected > 8999 && span < expected + 9000 && previous != nullptr && n <= 40) {
    result = 100;
  } else if (fast_release_count_ <= 4 && frame.frame_type() == 6 && expected == 0 &&
             wait > 300) {
    fast_release_count_ = 5;
    result = 0;
  } else {
    result = paced();
  }
  if (newest.stream_index() != current_stream_index_) {
    current_stream_index_ = newest.stream_index();
    fast_release_count_ = 1;
    return 0;
  }
  return result;
}

int32_t VideoRenderFrames::ReturnFrame(I420VideoFrame* frame) {
  if (frame->texture_handle() != nullptr) {
    delete frame;
    return 0;
  }
  if (empty_frames_.size() > kPoolKeep) {
    AddPlaneBytes(*frame, -1);
    delete frame;
    return 0;
  }
  frame->ResetSize();
  frame->set_timestamp(0);
  frame->set_render_time_ms(0);
  frame->set_origin_time_ms(0);
  empty_frames_.push_back(frame);
  return 0;
}

int32_t VideoRenderFrames::ReleaseAllFrames() {
  for (I420VideoFrame* frame : incoming_frames_) {
    if (frame == nullptr) AssertionFailed("frame != __null", __FILE__, __LINE__, __func__);
    delete frame;
  }
  incoming_frames_.clear();
  for (I420VideoFrame* frame : empty_frames_) {
    if (frame == nullptr) AssertionFailed("frame != __null", __FILE__, __LINE__, __func__);
    delete frame;
  }
  empty_frames_.clear();
  pool_bytes_.store(0, std::memory_order_seq_cst);
  last_released_timestamp_ = 0;
  last_release_time_ms_ = 0;
  expected_delay_ticks_ = 0;
  last_dequeue_time_ms_ = 0;
  last_dequeued_timestamp_ = 0;
  return 0;
}

int32_t VideoRenderFrames::SetExpectedRenderDelay(int32_t delay_ms) {
  if (delay_ms < 0) return -1;
  expected_delay_ticks_ = static_cast<uint32_t>(delay_ms) * 90;
  return 0;
}

}  // namespace TavroRTC
