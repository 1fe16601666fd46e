// Received video packets into frames: pooled frame buffers in two timestamp
// ordered lists (decodable and incomplete), continuity with what was decoded,
// stale-frame drops, the NACK list and key-frame recovery, the jitter
// estimate, and the Reed-Solomon pass on every extracted frame.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "modules/video_coding/main/source/decoding_state.h"
#include "modules/video_coding/main/source/frame_buffer.h"
#include "modules/video_coding/main/source/frame_delay_tracker.h"
#include "modules/video_coding/main/source/jitter_estimator.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

struct TimestampLessThan {
  bool operator()(uint32_t a, uint32_t b) const { return IsNewerTimestamp(b, a); }
};
struct SequenceNumberLessThan {
  bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
};

using UnorderedFrameList = std::list<VCMFrameBuffer*>;

// Frames found by their timestamp and kept in decode order, by the sequence
// number each was listed with: a stream may send a picture before ones with
// earlier timestamps (B-frames), and its frames are decoded as they were sent.
class TimestampFrameList : public std::map<uint16_t, VCMFrameBuffer*, SequenceNumberLessThan> {
 public:
  // False when another frame holds the timestamp or the sequence number (the
  // frame is not listed).
  bool InsertFrame(VCMFrameBuffer* frame);
  VCMFrameBuffer* FindFrame(uint32_t timestamp) const;
  VCMFrameBuffer* PopFrame(uint32_t timestamp);
  VCMFrameBuffer* Front() const;
  VCMFrameBuffer* Back() const;
  // Drops frames up to the next key frame; the count dropped.
  int RecycleUntilKeyFrame(iterator* key_frame_it, UnorderedFrameList* free_frames);
  int DropStale(VCMDecodingState* decoding_state, UnorderedFrameList* free_frames,
                uint32_t* dropped_complete);
  void ResetAll(UnorderedFrameList* free_frames);
  VCMFrameBuffer* FindCompleteAfterNumber(int32_t number) const;
  bool ContainsKeyFrame() const;
};

class VCMJitterBuffer {
 public:
  static constexpr int kStartFrames = 6;
  static constexpr int kMaxFrames = 150;
  static constexpr uint32_t kInitialRttMs = 200;
  // Of a gap between two packets, what lies beyond this is a silence that
  // the "incomplete too long" wait does not count.
  static constexpr int64_t kArrivalSilenceMs = 250;

  VCMJitterBuffer(Clock* clock, int32_t vcm_id = 0, int32_t receiver_id = 0, bool master = true);
  ~VCMJitterBuffer();
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void Start();
  void Stop();
  // Ends a peek's wait for a frame at once, and every later one: the
  // stream's decoding thread is being stopped.
  void EndWaits();
  bool IsRunning() const;
  void Flush();
  void CopyFrom(const VCMJitterBuffer& other);

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, bool* retransmitted);
  bool PeekCompleteTimestamp(uint32_t max_wait_ms, uint32_t* timestamp);
  bool PeekDecodableTimestamp(uint32_t* timestamp);
  bool NextFrameIsReady();
  // The caller gives the frame back with ReleaseFrame after decoding.
  VCMEncodedFrame* TakeFrameForDecode(uint32_t timestamp, int16_t* wait_ms);
  bool CopyFrameAfterNumber(VCMEncodedFrame* frame, int16_t* wait_ms, int32_t number);
  void ReleaseFrame(VCMEncodedFrame* frame);
  int64_t LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const;

  uint16_t* GetNackList(uint16_t* nack_list_size, bool* request_key_frame);
  void SetNackMode(VCMNackMode mode, int32_t low_rtt_threshold_ms, int32_t high_rtt_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int32_t max_packet_age_to_nack,
                       int32_t max_incomplete_time_ms);
  VCMNackMode GetNackMode() const;
  void SetErrorTolerance(VCMErrorTolerance tolerance);
  void SetRttMs(uint32_t rtt_ms);
  void SetBackChannelMode(bool on);
  uint32_t JitterDelayMs() const;
  void FrameStatistics(uint32_t* delta_frames, uint32_t* key_frames) const;
  void IncomingRateStatistics(uint32_t* frame_rate, uint32_t* bit_rate);
  int32_t DiscardedPackets() const;
  uint32_t DecodedTimestamp() const;
  void TakeFrameCounters(uint32_t* complete_inserts, uint32_t* dropped_complete);
  void DecodableTimestampRange(uint32_t* oldest, uint32_t* newest);
  bool BacklogHasKeyFrame() const;
  // Whether the listed key frame of `timestamp`, taken now, would leave
  // frames behind: its first packet does not follow the last one decoded
  // (packets of an incomplete or a wholly missing frame lie between).
  bool KeyFrameSkipsFrames(uint32_t timestamp) const;
  uint32_t DropCount() const;
  int PoolSize() const;
  EventWrapper* FrameEvent() { return frame_event_.get(); }

 private:
  VCMFrameBufferEnum GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame,
                              TimestampFrameList** home);
  // The list a frame keeps after a packet: its own, the incomplete list for a
  // fresh frame or one no longer decodable.
  TimestampFrameList* StayingHome(const VCMFrameBuffer& frame, TimestampFrameList* home);
  // Lists the frame (true), or resets it into the pool when list is null or taken.
  bool PlaceFrame(VCMFrameBuffer* frame, TimestampFrameList* list);
  VCMFrameBuffer* TakeFreeFrame();
  bool GrowFramePool();
  // a was sent after b (the two frames hold packets).
  static bool DecodesAfter(const VCMFrameBuffer& a, const VCMFrameBuffer& b);
  bool IsContinuousFrom(const VCMFrameBuffer& frame, const VCMDecodingState& state) const;
  bool IsContinuousFrame(const VCMFrameBuffer& frame) const;
  void PromoteContinuousFrames(const VCMFrameBuffer& new_frame);
  void DropStaleFrames();
  bool IncompleteTooLong(int64_t now_ms) const;
  void CountFrame(const VCMFrameBuffer& frame);
  void FeedJitterEstimator(uint32_t timestamp, uint32_t frame_size, int64_t latest_packet_ms,
                           bool incomplete);
  void TrackPacketsPerFrame(int packets);
  bool ExpectsRetransmissions() const;
  bool FrameNumberContinuous(const VCMFrameBuffer& frame) const;
  void PrepareForDecode(VCMFrameBuffer* frame, bool continuous);

  bool TrackMissingPackets(uint16_t seq);
  bool RecycleFramesUntilKeyFrame();
  bool HandleTooLargeNackList();
  bool HandleTooOldPackets(uint16_t seq);
  void ForgetMissingUpTo(uint16_t seq);
  uint16_t EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const;
  int32_t IncompleteSpan() const;
  int32_t TraceId() const { return Trace::InstanceId(vcm_id_, receiver_id_); }

  int32_t vcm_id_;
  int32_t receiver_id_;
  Clock* clock_;
  bool running_;
  bool waits_ended_ = false;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  bool master_;
  std::unique_ptr<EventWrapper> frame_event_;
  std::unique_ptr<EventWrapper> packet_event_;
  int max_number_of_frames_;
  std::unique_ptr<VCMFrameBuffer> frame_buffers_[kMaxFrames];
  UnorderedFrameList free_frames_;
  TimestampFrameList decodable_frames_;
  TimestampFrameList incomplete_frames_;
  VCMDecodingState last_decoded_state_;
  bool first_packet_since_reset_;
  uint32_t receive_statistics_[4];  // key, delta, golden, alternate
  uint32_t incoming_frame_rate_;
  uint32_t incoming_frame_count_;
  int64_t time_last_incoming_frame_count_;
  uint32_t incoming_bit_count_;
  uint32_t incoming_bit_rate_;
  uint32_t drop_count_;
  uint32_t dropped_complete_frames_;
  int32_t num_consecutive_old_frames_;
  int32_t num_consecutive_old_packets_;
  int32_t num_discarded_packets_;
  VCMJitterEstimator jitter_estimate_;
  VCMFrameDelayTracker inter_frame_delay_;
  uint32_t waiting_timestamp_;
  uint32_t waiting_frame_size_;
  int64_t waiting_latest_packet_time_ms_;
  uint32_t rtt_ms_;
  VCMNackMode nack_mode_;
  int32_t low_rtt_nack_threshold_ms_;
  int32_t high_rtt_nack_threshold_ms_;
  std::set<uint16_t, SequenceNumberLessThan> missing_sequence_numbers_;
  uint16_t latest_received_sequence_number_;
  std::vector<uint16_t> nack_seq_nums_;
  size_t max_nack_list_size_;
  int32_t max_packet_age_to_nack_;
  int32_t max_incomplete_time_ms_;
  VCMErrorTolerance error_tolerance_;
  float average_packets_per_frame_;
  int32_t frame_counter_;
  uint32_t complete_insert_count_;
  bool back_channel_mode_;
  int32_t last_logged_stream_type_;
  int64_t last_continuous_insert_ms_;
  // The last packet's insertion; -1 none since the start or Flush.
  int64_t last_arrival_ms_;
  std::unique_ptr<VCMFecRows> fec_rows_;
  int32_t highest_extracted_key_number_;
  int32_t highest_received_key_number_;
  int32_t last_extracted_number_ = -1;  // H.26x frame number last taken for decoding
  uint32_t latest_received_timestamp_;
  int32_t hardware_encoder_;
};

}  // namespace TavroRTC
