#include "modules/video_coding/main/source/receiver.h"

#include <algorithm>
#include <cstdlib>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VCMReceiver::VCMReceiver(VCMTiming* timing, Clock* clock, int32_t vcm_id, int32_t receiver_id,
                         bool master)
    : crit_(CriticalSectionWrapper::CreateCriticalSection()),
      vcm_id_(vcm_id),
      clock_(clock),
      receiver_id_(receiver_id),
      master_(master),
      jitter_buffer_(clock, vcm_id, receiver_id, master),
      timing_(timing),
      render_wait_event_(EventWrapper::Create()),
      state_(kPassive),
      max_video_delay_ms_(kMaxVideoDelayMs),
      handed_key_frames_(0),
      inserted_key_frames_(0),
      last_complete_timestamp_(0),
      highest_handed_frame_number_(0xFFFFFFFFu),
      late_since_ms_(0) {}

VCMReceiver::~VCMReceiver() { render_wait_event_->Set(); }

void VCMReceiver::Reset() {
  CriticalSectionScoped cs(crit_.get());
  if (!jitter_buffer_.IsRunning()) {
    jitter_buffer_.Start();
  } else {
    jitter_buffer_.Flush();
  }
  render_wait_event_->Reset();
  state_ = master_ ? kReceiving : kPassive;
  handed_key_frames_ = 0;
  inserted_key_frames_ = 0;
  last_complete_timestamp_ = 0;
  highest_handed_frame_number_ = 0xFFFFFFFFu;
  late_since_ms_ = 0;
}

void VCMReceiver::EndWaits() {
  waits_ended_ = true;
  jitter_buffer_.EndWaits();
  render_wait_event_->Set();
}

int32_t VCMReceiver::Initialize() {
  Reset();
  if (!master_) SetNackMode(kNackOff, -1, -1);
  return 0;
}

int32_t VCMReceiver::InsertPacket(const VCMPacket& packet) {
  bool retransmitted = false;
  const VCMFrameBufferEnum r = jitter_buffer_.InsertPacket(packet, &retransmitted);
  if (r == kStalePacket) return 0;
  if (r == kFlushSignal) return 4;
  if (r == kIncompleteTooLong) return 5;
  if (r < 0) {
    TAVRO_TRACE_DROPS("refused packets", kTraceError, kTraceVideoCoding, Trace::InstanceId(vcm_id_, receiver_id_),
                      "Error inserting packet to jitter buffer, seqnum=%u, timestamp=%u, err=%d", packet.seqNum,
                      packet.timestamp, static_cast<int>(r));
    return -9;
  }
  if (r != kFrameComplete || retransmitted) return 0;
  CriticalSectionScoped cs(crit_.get());
  if (packet.frameType == kVideoFrameKey && inserted_key_frames_ <= 9) {
    ++inserted_key_frames_;
    if (inserted_key_frames_ == 1) {
      last_complete_timestamp_ = packet.timestamp;
    } else if (inserted_key_frames_ >= 2 && inserted_key_frames_ <= 4) {
      // A start-up jump of 0.4 s or more: the timing's line is wrong.
      const uint32_t ahead = packet.timestamp - last_complete_timestamp_;
      if (ahead >= 36001 && ahead <= 0x7FFFFFFEu) {
        inserted_key_frames_ = 5;
        timing_->Reset();
      }
    }
  }
  const uint32_t newer = packet.timestamp - last_complete_timestamp_;
  if (newer >= 1 && newer <= 0x7FFFFFFEu) last_complete_timestamp_ = packet.timestamp;
  timing_->AddTimestampSample(packet.timestamp, clock_->TimeInMilliseconds());
  return 0;
}

bool VCMReceiver::RenderTimeInBounds(uint32_t timestamp, int64_t* render_time_ms) {
  const uint32_t jitter_delay = jitter_buffer_.JitterDelayMs();
  timing_->SetJitterDelayMs(jitter_delay);
  const int64_t now = clock_->TimeInMilliseconds();
  timing_->MoveCurrentDelay(timestamp);
  *render_time_ms = timing_->RenderTimeOf(timestamp, now);
  bool reset = false;
  if (*render_time_ms < 0) {
    reset = true;
  } else if (std::llabs(*render_time_ms - now) > max_video_delay_ms_) {
    TAVRO_TRACE_DROPS("jitter buffer resets", kTraceWarning, kTraceVideoCoding,
                      Trace::InstanceId(vcm_id_, receiver_id_),
                      "This frame is out of our delay bounds, resetting jitter buffer: %d > %d",
                      static_cast<int>(std::llabs(*render_time_ms - now)), max_video_delay_ms_);
    reset = true;
  } else if (std::max<int64_t>(timing_->TargetDelayMs(), jitter_delay) > max_video_delay_ms_) {
    // The target is capped at the timing's 10 s playout maximum, so against
    // it alone this never fires: a jitter estimate run past the bound (a
    // remote sender's stamps can do that with two frames) would hold every
    // frame up to 10 s instead of starting again.
    TAVRO_TRACE_DROPS("jitter buffer resets", kTraceWarning, kTraceVideoCoding,
                      Trace::InstanceId(vcm_id_, receiver_id_),
                      "More than %u ms target delay. Flushing jitter buffer andresetting timing.",
                      static_cast<unsigned>(max_video_delay_ms_));
    reset = true;
  }
  if (reset) {
    jitter_buffer_.Flush();
    timing_->Reset();
    return false;
  }
  return true;
}

void VCMReceiver::UpdateTimingFromIncomplete(const VCMEncodedFrame& frame, uint32_t timestamp) {
  if (frame.Complete()) return;
  bool retransmitted = false;
  const int64_t last_packet = jitter_buffer_.LastPacketTime(&frame, &retransmitted);
  if (last_packet >= 0 && !retransmitted) timing_->AddTimestampSample(timestamp, last_packet);
}

VCMEncodedFrame* VCMReceiver::NextFrameForDecode(uint16_t max_wait_ms,
                                                 int64_t* next_render_time_ms, bool render_timing,
                                                 VCMReceiver* dual,
                                                 std::unique_lock<std::mutex>* order) {
  const int64_t start = clock_->TimeInMilliseconds();
  uint32_t timestamp = 0;
  bool found = jitter_buffer_.PeekCompleteTimestamp(max_wait_ms, &timestamp);
  if (!found) {
    if (dual != nullptr && dual->State() == kPassive && dual->NackMode() == kNackOn &&
        !jitter_buffer_.NextFrameIsReady()) {
      dual->CopyJitterBufferStateFrom(*this);
    }
    found = jitter_buffer_.PeekDecodableTimestamp(&timestamp);
  }
  if (!found) return nullptr;
  int64_t render = 0;
  unsigned long render_wait_ms = 0;
  bool give_nothing = false;
  unsigned long hold_ms = 0;
  bool hold = false;
  {
    CriticalSectionScoped cs(crit_.get());
    if (!RenderTimeInBounds(timestamp, &render)) return nullptr;
    const int64_t now = clock_->TimeInMilliseconds();
    const uint32_t wait = timing_->WaitTimeBeforeDecode(render, now);
    const int64_t left = static_cast<int64_t>(max_wait_ms) - (now - start);
    const uint16_t available = static_cast<uint16_t>(left > 0 ? left : 0);
    // A key frame that would overtake frames still being repaired waits for
    // them until it falls due, woken by each frame that completes; taken at
    // once it would throw them away with their resent packets on the way.
    const bool skips = jitter_buffer_.KeyFrameSkipsFrames(timestamp);
    hold = skips && wait > 0 && !waits_ended_;
    if (hold) {
      hold_ms = std::min<unsigned long>(wait, available);
    } else {
      if (skips) {
        TAVRO_TRACE_DROPS("early key frames", kTraceWarning, kTraceVideoCoding,
                          Trace::InstanceId(vcm_id_, receiver_id_),
                          "key frame ts %u falls due with frames before it still missing", timestamp);
      }
      if (!render_timing) {
        give_nothing = wait > available;
        render_wait_ms = give_nothing ? max_wait_ms : wait;
      }
    }
  }
  if (hold) {
    if (hold_ms > 0) jitter_buffer_.FrameEvent()->Wait(hold_ms);
    return nullptr;
  }
  // Waited without the lock: packet delivery must not stall behind a decoder
  // waiting for its frame to fall due.
  if (!render_timing && !waits_ended_) render_wait_event_->Wait(render_wait_ms);
  if (give_nothing || waits_ended_) return nullptr;
  if (order) order->lock();
  CriticalSectionScoped cs(crit_.get());
  int16_t wait_figure = 0;
  VCMEncodedFrame* frame = jitter_buffer_.TakeFrameForDecode(timestamp, &wait_figure);
  if (frame == nullptr) return nullptr;
  frame->SetRenderTime(render);
  *next_render_time_ms = render;
  if (dual != nullptr) dual->UpdateState(*frame);
  UpdateTimingFromIncomplete(*frame, timestamp);
  return frame;
}

VCMEncodedFrame* VCMReceiver::NextLiveFrame(uint16_t max_wait_ms, int64_t* render_time_ms,
                                            int16_t* wait_ms, std::unique_lock<std::mutex>* order,
                                            int64_t* due_in_ms) {
  if (due_in_ms) *due_in_ms = -1;
  uint32_t timestamp = 0;
  if (!jitter_buffer_.PeekCompleteTimestamp(max_wait_ms, &timestamp)) return nullptr;
  if (due_in_ms) *due_in_ms = 0;
  if (order) order->lock();
  CriticalSectionScoped cs(crit_.get());
  int64_t render = 0;
  if (!RenderTimeInBounds(timestamp, &render)) return nullptr;
  const int64_t now = clock_->TimeInMilliseconds();
  timing_->MoveCurrentDelay(render, now);
  if (render <= now + 50) {
    late_since_ms_ = 0;
    VCMEncodedFrame* frame = jitter_buffer_.TakeFrameForDecode(timestamp, wait_ms);
    if (frame == nullptr) return nullptr;
    frame->SetRenderTime(render);
    *render_time_ms = render;
    if (handed_key_frames_ == 0) {
      TAVRO_TRACE_DROPS("early key frames", kTraceWarning, kTraceVideoCoding, Trace::InstanceId(vcm_id_, receiver_id_),
                        "first key frame (ts %u type %d) hand over to decoder directly, not to buffer it",
                        frame->TimeStamp(), static_cast<int>(frame->frame_type));
    }
    UpdateTimingFromIncomplete(*frame, timestamp);
    if (frame->frame_type == kKeyFrame) ++handed_key_frames_;
    const VCMFrameBuffer* buffer = static_cast<const VCMFrameBuffer*>(frame);
    const uint32_t number = buffer->FrameNumber();
    if (highest_handed_frame_number_ == 0xFFFFFFFFu || number > highest_handed_frame_number_) {
      highest_handed_frame_number_ = number;
    }
    return frame;
  }
  if (due_in_ms) *due_in_ms = render - 50 - now;
  if (late_since_ms_ == 0) late_since_ms_ = now;
  if (static_cast<uint32_t>(now - late_since_ms_) > 4999 && jitter_buffer_.BacklogHasKeyFrame()) {
    TAVRO_TRACE_DROPS("jitter buffer resets", kTraceError, kTraceVideoCoding, Trace::InstanceId(vcm_id_, receiver_id_),
                      "JBAn long term render_time_err flush JB");
    late_since_ms_ = 0;
    jitter_buffer_.Flush();
    timing_->Reset();
  }
  return nullptr;
}

VCMEncodedFrame* VCMReceiver::NextHeldFrame(std::unique_lock<std::mutex>* order) {
  uint32_t timestamp = 0;
  if (!jitter_buffer_.PeekCompleteTimestamp(0, &timestamp)) return nullptr;
  order->lock();
  CriticalSectionScoped cs(crit_.get());
  int64_t render = 0;
  if (!RenderTimeInBounds(timestamp, &render)) return nullptr;
  int16_t wait_ms = 0;
  VCMEncodedFrame* frame = jitter_buffer_.TakeFrameForDecode(timestamp, &wait_ms);
  if (frame != nullptr) frame->SetRenderTime(render);
  return frame;
}

bool VCMReceiver::CopyNextCompleteFrame(VCMEncodedFrame* frame, int16_t* wait_ms) {
  if (!jitter_buffer_.CopyFrameAfterNumber(frame, wait_ms,
                                           static_cast<int32_t>(highest_handed_frame_number_))) {
    return false;
  }
  highest_handed_frame_number_ = static_cast<uint32_t>(frame->CodecSpecific().h26x.frameNumber);
  return true;
}

void VCMReceiver::ReceiveStatistics(uint32_t* bitrate, uint32_t* frame_rate) {
  TAVRO_CHECK(bitrate != nullptr && frame_rate != nullptr);
  jitter_buffer_.IncomingRateStatistics(frame_rate, bitrate);
}

void VCMReceiver::ReceivedFrameCount(uint32_t* delta_frames, uint32_t* key_frames) const {
  TAVRO_CHECK(delta_frames != nullptr && key_frames != nullptr);
  jitter_buffer_.FrameStatistics(delta_frames, key_frames);
}

void VCMReceiver::SetNackMode(VCMNackMode mode, int32_t low_rtt_threshold_ms,
                              int32_t high_rtt_threshold_ms) {
  CriticalSectionScoped cs(crit_.get());
  jitter_buffer_.SetNackMode(mode, low_rtt_threshold_ms, high_rtt_threshold_ms);
  if (!master_) state_ = kPassive;
}

int32_t VCMReceiver::BuildNackList(uint16_t* nack_list, uint16_t capacity, uint16_t* length) {
  bool request_key_frame = false;
  uint16_t count = 0;
  const uint16_t* list = jitter_buffer_.GetNackList(&count, &request_key_frame);
  if (count > capacity) {
    *length = 0;
    return 1;
  }
  for (uint16_t i = 0; i < count && list != nullptr; ++i) nack_list[i] = list[i];
  *length = list != nullptr ? count : 0;
  return request_key_frame ? 2 : 0;
}

void VCMReceiver::CopyJitterBufferStateFrom(const VCMReceiver& other) {
  jitter_buffer_.CopyFrom(other.jitter_buffer_);
}

VCMReceiverState VCMReceiver::State() const {
  CriticalSectionScoped cs(crit_.get());
  return state_;
}

void VCMReceiver::UpdateState(VCMReceiverState new_state) {
  CriticalSectionScoped cs(crit_.get());
  TAVRO_CHECK(!(state_ == kPassive && new_state == kWaitForPrimaryDecode));
  state_ = new_state;
}

void VCMReceiver::UpdateState(const VCMEncodedFrame& frame) {
  if (jitter_buffer_.GetNackMode() == kNackOff) return;
  if (frame.Complete() && frame.frame_type == kKeyFrame) {
    UpdateState(kPassive);
    return;
  }
  if (State() == kWaitForPrimaryDecode && frame.Complete()) {
    UpdateState(frame.MissingFrame() ? kReceiving : kPassive);
    return;
  }
  if (frame.MissingFrame() || !frame.Complete()) UpdateState(kReceiving);
}

bool VCMReceiver::DualCaughtUp(VCMEncodedFrame* dual_frame, VCMReceiver* primary) {
  if (dual_frame == nullptr || primary == nullptr) return false;
  // Caught up when the primary's next continuous frame is this one.
  uint32_t timestamp = 0;
  if (primary->jitter_buffer_.PeekCompleteTimestamp(0, &timestamp) &&
      timestamp == dual_frame->TimeStamp()) {
    UpdateState(kWaitForPrimaryDecode);
    return true;
  }
  return false;
}

int32_t VCMReceiver::SetMinDelay(uint32_t desired_delay_ms) {
  CriticalSectionScoped cs(crit_.get());
  if (desired_delay_ms > static_cast<uint32_t>(kMaxVideoDelayMs)) return -1;
  max_video_delay_ms_ = static_cast<int32_t>(desired_delay_ms) + kMaxVideoDelayMs;
  timing_->SetMinPlayoutDelay(desired_delay_ms);
  return 0;
}

int32_t VCMReceiver::RenderBufferSizeMs() {
  uint32_t oldest = 0;
  uint32_t newest = 0;
  jitter_buffer_.DecodableTimestampRange(&oldest, &newest);
  if (oldest == newest) return 0;
  timing_->SetJitterDelayMs(jitter_buffer_.JitterDelayMs());
  const int64_t now = clock_->TimeInMilliseconds();
  return static_cast<int32_t>(timing_->RenderTimeOf(newest, now) -
                              timing_->RenderTimeOf(oldest, now));
}

}  // namespace TavroRTC
