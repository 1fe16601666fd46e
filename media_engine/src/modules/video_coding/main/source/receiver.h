// One remote stream's jitter buffer with its playout timing: inserts packets,
// feeds the timing, hands out the next due frame, and resets when the timing
// runs out of bounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "modules/video_coding/main/source/jitter_buffer.h"
#include "modules/video_coding/main/source/timing.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"

namespace TavroRTC {

enum VCMReceiverState : int32_t {
  kReceiving = 0,
  kPassive = 1,
  kWaitForPrimaryDecode = 2,
};

class VCMReceiver {
 public:
  VCMReceiver(VCMTiming* timing, Clock* clock, int32_t vcm_id = 0, int32_t receiver_id = 1,
              bool master = true);
  ~VCMReceiver();
  VCMReceiver(const VCMReceiver&) = delete;
  VCMReceiver& operator=(const VCMReceiver&) = delete;

  void Reset();
  int32_t Initialize();
  // Ends a wait for a frame or its render time at once, and every later
  // one: the stream's decoding thread is being stopped.
  void EndWaits();
  void SetRtt(uint32_t rtt_ms) { jitter_buffer_.SetRttMs(rtt_ms); }
  // 0, 4 (flush: a key frame is needed), 5 (non-decodable too long), -9.
  int32_t InsertPacket(const VCMPacket& packet);
  // order, when given, is locked before a frame is taken (and left locked):
  // the caller holds it until the frame is decoded.
  VCMEncodedFrame* NextFrameForDecode(uint16_t max_wait_ms, int64_t* next_render_time_ms,
                                      bool render_timing = true, VCMReceiver* dual = nullptr,
                                      std::unique_lock<std::mutex>* order = nullptr);
  // due_in_ms, when given, says why no frame came: -1 none was whole within
  // max_wait_ms, above 0 the ms until the oldest whole frame is due, 0 else.
  VCMEncodedFrame* NextLiveFrame(uint16_t max_wait_ms, int64_t* render_time_ms, int16_t* wait_ms,
                                 std::unique_lock<std::mutex>* order = nullptr,
                                 int64_t* due_in_ms = nullptr);
  // The next whole frame at once, its render time not waited for.
  VCMEncodedFrame* NextHeldFrame(std::unique_lock<std::mutex>* order);
  bool CopyNextCompleteFrame(VCMEncodedFrame* frame, int16_t* wait_ms);
  void ReleaseFrame(VCMEncodedFrame* frame) { jitter_buffer_.ReleaseFrame(frame); }
  void ReceiveStatistics(uint32_t* bitrate, uint32_t* frame_rate);
  void ReceivedFrameCount(uint32_t* delta_frames, uint32_t* key_frames) const;
  int32_t DiscardedPacketCount() const { return jitter_buffer_.DiscardedPackets(); }
  void TakeFrameCounters(uint32_t* complete_inserts, uint32_t* dropped_complete) {
    jitter_buffer_.TakeFrameCounters(complete_inserts, dropped_complete);
  }
  void SetNackSettings(size_t max_nack_list_size, int32_t max_packet_age_to_nack,
                       int32_t max_incomplete_time_ms) {
    jitter_buffer_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack,
                                   max_incomplete_time_ms);
  }
  void SetErrorMode(VCMErrorTolerance mode) { jitter_buffer_.SetErrorTolerance(mode); }
  void SetBackChannelMode(bool on) { jitter_buffer_.SetBackChannelMode(on); }
  void SetNackMode(VCMNackMode mode, int32_t low_rtt_threshold_ms, int32_t high_rtt_threshold_ms);
  VCMNackMode NackMode() const { return jitter_buffer_.GetNackMode(); }
  // 0, 1 (list longer than the room), 2 (a key frame is needed).
  int32_t BuildNackList(uint16_t* nack_list, uint16_t capacity, uint16_t* length);
  void CopyJitterBufferStateFrom(const VCMReceiver& other);
  VCMReceiverState State() const;
  void UpdateState(VCMReceiverState new_state);
  bool DualCaughtUp(VCMEncodedFrame* dual_frame, VCMReceiver* primary);
  int32_t SetMinDelay(uint32_t desired_delay_ms);
  int32_t RenderBufferSizeMs();
  void SetNetworkDelayHint(int32_t a, int32_t b) { timing_->SetDelayHint(a, b); }
  VCMJitterBuffer* jitter_buffer() { return &jitter_buffer_; }

 private:
  // Steps shared by both hand-out paths; false when everything was reset.
  bool RenderTimeInBounds(uint32_t timestamp, int64_t* render_time_ms);
  void UpdateState(const VCMEncodedFrame& frame);
  void UpdateTimingFromIncomplete(const VCMEncodedFrame& frame, uint32_t timestamp);

  std::unique_ptr<CriticalSectionWrapper> crit_;
  int32_t vcm_id_;
  Clock* clock_;
  int32_t receiver_id_;
  bool master_;
  VCMJitterBuffer jitter_buffer_;
  VCMTiming* timing_;
  std::unique_ptr<EventWrapper> render_wait_event_;
  std::atomic<bool> waits_ended_{false};
  VCMReceiverState state_;
  int32_t max_video_delay_ms_;
  int32_t handed_key_frames_;
  int32_t inserted_key_frames_;
  uint32_t last_complete_timestamp_;
  uint32_t highest_handed_frame_number_;
  int64_t late_since_ms_;
};

}  // namespace TavroRTC
