#include "modules/video_coding/main/source/jitter_buffer.h"

#include <algorithm>
#include <new>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

// ---- TimestampFrameList ----

bool TimestampFrameList::InsertFrame(VCMFrameBuffer* frame) {
  if (FindFrame(frame->TimeStamp()) != nullptr) return false;
  return insert(std::make_pair(static_cast<uint16_t>(frame->GetLowSeqNum()), frame)).second;
}

VCMFrameBuffer* TimestampFrameList::FindFrame(uint32_t timestamp) const {
  for (const auto& entry : *this) {
    if (entry.second->TimeStamp() == timestamp) return entry.second;
  }
  return nullptr;
}

VCMFrameBuffer* TimestampFrameList::PopFrame(uint32_t timestamp) {
  iterator it = begin();
  while (it != end() && it->second->TimeStamp() != timestamp) ++it;
  if (it == end()) return nullptr;
  VCMFrameBuffer* frame = it->second;
  erase(it);
  return frame;
}

VCMFrameBuffer* TimestampFrameList::Front() const { return empty() ? nullptr : begin()->second; }
VCMFrameBuffer* TimestampFrameList::Back() const { return empty() ? nullptr : rbegin()->second; }

int TimestampFrameList::RecycleUntilKeyFrame(iterator* key_frame_it,
                                             UnorderedFrameList* free_frames) {
  int dropped = 0;
  uint16_t first_low = 0;
  uint16_t last_high = 0;
  *key_frame_it = end();
  while (!empty()) {
    iterator it = begin();
    VCMFrameBuffer* frame = it->second;
    const bool key = frame->SessionFrameType() == kVideoFrameKey;
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "Recycling: type=%s, low seqnum=%u",
               key ? "key" : "delta", static_cast<unsigned>(frame->GetLowSeqNum()));
    if (dropped == 0) {
      first_low = static_cast<uint16_t>(frame->GetLowSeqNum());
      if (key) TAVRO_TRACE_DROPS("recycled frames", kTraceWarning, kTraceVideoCoding, -1,
                                 "The first recycled is a key frame");
    }
    last_high = static_cast<uint16_t>(frame->GetHighSeqNum());
    frame->Reset();
    free_frames->push_back(frame);
    erase(it);
    ++dropped;
    if (!empty() && begin()->second->SessionFrameType() == kVideoFrameKey) {
      TAVRO_TRACE_DROPS("recycled frames", kTraceWarning, kTraceVideoCoding, -1, "Recycled %d frames in [%u..%u]",
                        dropped, static_cast<unsigned>(first_low), static_cast<unsigned>(last_high));
      *key_frame_it = begin();
      return dropped;
    }
  }
  if (dropped > 0) {
    TAVRO_TRACE_DROPS("recycled frames", kTraceWarning, kTraceVideoCoding, -1, "Recycled %d frames in [%u..%u]",
                      dropped, static_cast<unsigned>(first_low), static_cast<unsigned>(last_high));
  }
  return dropped;
}

int TimestampFrameList::DropStale(VCMDecodingState* decoding_state,
                                  UnorderedFrameList* free_frames, uint32_t* dropped_complete) {
  int dropped = 0;
  while (!empty()) {
    VCMFrameBuffer* frame = begin()->second;
    bool drop;
    if (frame->GetState() == kStateEmpty && size() > 1) {
      drop = decoding_state->AbsorbEmptyFrame(frame);
    } else {
      drop = decoding_state->IsOldFrame(frame);
    }
    if (!drop) break;
    if (frame->IsSessionComplete()) ++*dropped_complete;
    frame->Reset();
    free_frames->push_back(frame);
    erase(begin());
    ++dropped;
  }
  return dropped;
}

void TimestampFrameList::ResetAll(UnorderedFrameList* free_frames) {
  for (auto& entry : *this) {
    entry.second->Reset();
    free_frames->push_back(entry.second);
  }
  clear();
}

VCMFrameBuffer* TimestampFrameList::FindCompleteAfterNumber(int32_t number) const {
  VCMFrameBuffer* candidate = nullptr;
  for (const auto& entry : *this) {
    VCMFrameBuffer* frame = entry.second;
    if (!frame->IsSessionComplete() || static_cast<int32_t>(frame->FrameNumber()) <= number) {
      continue;
    }
    if (candidate == nullptr || frame->SessionFrameType() == kVideoFrameKey) candidate = frame;
  }
  return candidate;
}

bool TimestampFrameList::ContainsKeyFrame() const {
  for (const auto& entry : *this) {
    if (entry.second->SessionFrameType() == kVideoFrameKey) return true;
  }
  return false;
}

// ---- VCMJitterBuffer ----

VCMJitterBuffer::VCMJitterBuffer(Clock* clock, int32_t vcm_id, int32_t receiver_id, bool master)
    : vcm_id_(vcm_id),
      receiver_id_(receiver_id),
      clock_(clock),
      running_(false),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      master_(master),
      frame_event_(EventWrapper::Create()),
      packet_event_(EventWrapper::Create()),
      max_number_of_frames_(kStartFrames),
      first_packet_since_reset_(true),
      receive_statistics_(),
      incoming_frame_rate_(0),
      incoming_frame_count_(0),
      time_last_incoming_frame_count_(0),
      incoming_bit_count_(0),
      incoming_bit_rate_(0),
      drop_count_(0),
      dropped_complete_frames_(0),
      num_consecutive_old_frames_(0),
      num_consecutive_old_packets_(0),
      num_discarded_packets_(0),
      jitter_estimate_(vcm_id, receiver_id),
      inter_frame_delay_(clock->TimeInMilliseconds()),
      waiting_timestamp_(0),
      waiting_frame_size_(0),
      waiting_latest_packet_time_ms_(-1),
      rtt_ms_(kInitialRttMs),
      nack_mode_(kNackOff),
      low_rtt_nack_threshold_ms_(-1),
      high_rtt_nack_threshold_ms_(-1),
      latest_received_sequence_number_(0),
      max_nack_list_size_(0),
      max_packet_age_to_nack_(0),
      max_incomplete_time_ms_(0),
      error_tolerance_(kToleranceNone),
      average_packets_per_frame_(0.0f),
      frame_counter_(0),
      complete_insert_count_(0),
      back_channel_mode_(false),
      last_logged_stream_type_(-1),
      last_continuous_insert_ms_(0),
      last_arrival_ms_(-1),
      fec_rows_(new (std::nothrow) VCMFecRows),
      highest_extracted_key_number_(-1),
      highest_received_key_number_(-1),
      latest_received_timestamp_(0),
      hardware_encoder_(-1) {
  for (int i = 0; i < kStartFrames; ++i) {
    frame_buffers_[i].reset(new VCMFrameBuffer);
    free_frames_.push_back(frame_buffers_[i].get());
  }
}

VCMJitterBuffer::~VCMJitterBuffer() { Stop(); }

void VCMJitterBuffer::Start() {
  CriticalSectionScoped cs(crit_.get());
  running_ = true;
  incoming_frame_count_ = 0;
  incoming_frame_rate_ = 0;
  incoming_bit_count_ = 0;
  incoming_bit_rate_ = 0;
  time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
  for (uint32_t& s : receive_statistics_) s = 0;
  num_consecutive_old_frames_ = 0;
  num_consecutive_old_packets_ = 0;
  num_discarded_packets_ = 0;
  frame_event_->Reset();
  packet_event_->Reset();
  waiting_timestamp_ = 0;
  waiting_frame_size_ = 0;
  waiting_latest_packet_time_ms_ = -1;
  first_packet_since_reset_ = true;
  rtt_ms_ = kInitialRttMs;
  last_decoded_state_.Reset();
  highest_extracted_key_number_ = -1;
  highest_received_key_number_ = -1;
  last_extracted_number_ = -1;
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB(0x%x): Jitter buffer: start",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

void VCMJitterBuffer::Stop() {
  crit_->Enter();
  running_ = false;
  last_decoded_state_.Reset();
  free_frames_.clear();
  decodable_frames_.clear();
  incomplete_frames_.clear();
  for (int i = 0; i < max_number_of_frames_; ++i) {
    if (frame_buffers_[i]) {
      frame_buffers_[i]->Reset();
      free_frames_.push_back(frame_buffers_[i].get());
    }
  }
  crit_->Leave();
  // Wake every waiter only once the lock is free.
  frame_event_->Set();
  packet_event_->Set();
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB(0x%x): Jitter buffer: stop",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

void VCMJitterBuffer::EndWaits() {
  crit_->Enter();
  waits_ended_ = true;
  crit_->Leave();
  frame_event_->Set();
}

bool VCMJitterBuffer::IsRunning() const {
  CriticalSectionScoped cs(crit_.get());
  return running_;
}

void VCMJitterBuffer::Flush() {
  CriticalSectionScoped cs(crit_.get());
  decodable_frames_.ResetAll(&free_frames_);
  incomplete_frames_.ResetAll(&free_frames_);
  last_decoded_state_.Reset();
  frame_event_->Reset();
  packet_event_->Reset();
  num_consecutive_old_frames_ = 0;
  num_consecutive_old_packets_ = 0;
  jitter_estimate_.Reset();
  inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
  waiting_timestamp_ = 0;
  waiting_frame_size_ = 0;
  waiting_latest_packet_time_ms_ = -1;
  first_packet_since_reset_ = true;
  missing_sequence_numbers_.clear();
  last_continuous_insert_ms_ = 0;
  last_arrival_ms_ = -1;
  highest_extracted_key_number_ = -1;
  highest_received_key_number_ = -1;
  last_extracted_number_ = -1;
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB(0x%x): Jitter buffer: flush",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

void VCMJitterBuffer::CopyFrom(const VCMJitterBuffer& rhs) {
  if (this == &rhs) return;
  CriticalSectionScoped cs(crit_.get());
  CriticalSectionScoped cs_other(rhs.crit_.get());
  TAVRO_CHECK(max_nack_list_size_ == rhs.max_nack_list_size_);
  TAVRO_CHECK(max_packet_age_to_nack_ == rhs.max_packet_age_to_nack_);
  TAVRO_CHECK(max_incomplete_time_ms_ == rhs.max_incomplete_time_ms_);
  vcm_id_ = rhs.vcm_id_;
  receiver_id_ = rhs.receiver_id_;
  running_ = rhs.running_;
  master_ = !rhs.master_;
  incoming_frame_rate_ = rhs.incoming_frame_rate_;
  incoming_frame_count_ = rhs.incoming_frame_count_;
  time_last_incoming_frame_count_ = rhs.time_last_incoming_frame_count_;
  incoming_bit_count_ = rhs.incoming_bit_count_;
  incoming_bit_rate_ = rhs.incoming_bit_rate_;
  drop_count_ = rhs.drop_count_;
  dropped_complete_frames_ = rhs.dropped_complete_frames_;
  num_consecutive_old_frames_ = rhs.num_consecutive_old_frames_;
  num_consecutive_old_packets_ = rhs.num_consecutive_old_packets_;
  num_discarded_packets_ = rhs.num_discarded_packets_;
  jitter_estimate_ = rhs.jitter_estimate_;
  inter_frame_delay_ = rhs.inter_frame_delay_;
  waiting_timestamp_ = rhs.waiting_timestamp_;
  waiting_frame_size_ = rhs.waiting_frame_size_;
  waiting_latest_packet_time_ms_ = rhs.waiting_latest_packet_time_ms_;
  rtt_ms_ = rhs.rtt_ms_;
  first_packet_since_reset_ = rhs.first_packet_since_reset_;
  last_arrival_ms_ = rhs.last_arrival_ms_;
  last_decoded_state_ = rhs.last_decoded_state_;
  error_tolerance_ = rhs.error_tolerance_;
  std::copy(rhs.receive_statistics_, rhs.receive_statistics_ + 4, receive_statistics_);
  missing_sequence_numbers_ = rhs.missing_sequence_numbers_;
  latest_received_sequence_number_ = rhs.latest_received_sequence_number_;
  latest_received_timestamp_ = rhs.latest_received_timestamp_;
  average_packets_per_frame_ = rhs.average_packets_per_frame_;
  highest_extracted_key_number_ = rhs.highest_extracted_key_number_;
  highest_received_key_number_ = rhs.highest_received_key_number_;
  last_extracted_number_ = rhs.last_extracted_number_;
  back_channel_mode_ = rhs.back_channel_mode_;
  hardware_encoder_ = rhs.hardware_encoder_;
  complete_insert_count_ = rhs.complete_insert_count_;
  nack_seq_nums_.resize(rhs.nack_seq_nums_.size());
  for (auto& frame : frame_buffers_) frame.reset();
  free_frames_.clear();
  decodable_frames_.clear();
  incomplete_frames_.clear();
  int slot = 0;
  for (size_t i = 0; i < rhs.free_frames_.size() && slot < kMaxFrames; ++i, ++slot) {
    frame_buffers_[slot].reset(new VCMFrameBuffer);
    free_frames_.push_back(frame_buffers_[slot].get());
  }
  for (const TimestampFrameList* list : {&rhs.decodable_frames_, &rhs.incomplete_frames_}) {
    TimestampFrameList& target = list == &rhs.decodable_frames_ ? decodable_frames_
                                                                : incomplete_frames_;
    for (const auto& entry : *list) {
      if (slot >= kMaxFrames) break;
      frame_buffers_[slot].reset(new VCMFrameBuffer(*entry.second));
      target.InsertFrame(frame_buffers_[slot].get());
      ++slot;
    }
  }
  max_number_of_frames_ = std::max(slot, rhs.max_number_of_frames_);
  if (max_number_of_frames_ > kMaxFrames) max_number_of_frames_ = kMaxFrames;
  // Slots the copy left empty up to the pool size are filled as free frames.
  for (int i = 0; i < max_number_of_frames_; ++i) {
    if (!frame_buffers_[i]) {
      frame_buffers_[i].reset(new VCMFrameBuffer);
      free_frames_.push_back(frame_buffers_[i].get());
    }
  }
}

VCMFrameBuffer* VCMJitterBuffer::TakeFreeFrame() {
  if (free_frames_.empty() && !GrowFramePool()) return nullptr;
  VCMFrameBuffer* frame = free_frames_.front();
  free_frames_.pop_front();
  return frame;
}

bool VCMJitterBuffer::GrowFramePool() {
  if (max_number_of_frames_ >= kMaxFrames) return false;
  frame_buffers_[max_number_of_frames_].reset(new VCMFrameBuffer);
  free_frames_.push_back(frame_buffers_[max_number_of_frames_].get());
  ++max_number_of_frames_;
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
             "JB(0x%x) FB(0x%x): Jitter buffer  increased to:%d frames",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(free_frames_.back())),
             max_number_of_frames_);
  return true;
}

VCMFrameBufferEnum VCMJitterBuffer::GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame,
                                             TimestampFrameList** home) {
  *frame = nullptr;
  *home = nullptr;
  if (last_decoded_state_.IsOldPacket(&packet)) {
    if (packet.sizeBytes > 0) {
      ++num_discarded_packets_;
      ++num_consecutive_old_packets_;
    }
    last_decoded_state_.UpdateOldPacket(&packet);
    ForgetMissingUpTo(last_decoded_state_.sequence_num());
    if (num_consecutive_old_packets_ > 300) {
      Flush();
      return kFlushSignal;
    }
    return kStalePacket;
  }
  num_consecutive_old_packets_ = 0;
  for (TimestampFrameList* list : {&incomplete_frames_, &decodable_frames_}) {
    *frame = list->FindFrame(packet.timestamp);
    if (*frame != nullptr) {
      *home = list;
      return kPacketOk;
    }
  }
  *frame = TakeFreeFrame();
  if (*frame == nullptr) {
    TAVRO_TRACE_DROPS("recycled frames", kTraceStateInfo, kTraceVideoCoding, TraceId(),
                      "GetFrame: Unable to get empty frame; Recycling.");
    const bool found_key_frame = RecycleFramesUntilKeyFrame();
    *frame = TakeFreeFrame();
    if (*frame == nullptr) return kBufferError;
    (*frame)->Reset();
    return found_key_frame ? kPacketOk : kFlushSignal;
  }
  (*frame)->Reset();
  return kPacketOk;
}

VCMFrameBufferEnum VCMJitterBuffer::InsertPacket(const VCMPacket& packet, bool* retransmitted) {
  CriticalSectionScoped cs(crit_.get());
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // A time in which nothing arrived (the sender, the network or this
  // thread held the packets up) is no sign of loss: it does not count
  // towards "incomplete too long", so packets that were merely late are
  // waited for before a key frame is asked for.
  if (last_arrival_ms_ >= 0 && last_continuous_insert_ms_ != 0) {
    const int64_t silence = now_ms - last_arrival_ms_ - kArrivalSilenceMs;
    if (silence > 0) last_continuous_insert_ms_ += silence;
  }
  last_arrival_ms_ = now_ms;
  VCMFrameBuffer* frame = nullptr;
  // The list holding the frame; null for a frame fresh from the pool.
  TimestampFrameList* home = nullptr;
  const VCMFrameBufferEnum get_result = GetFrame(packet, &frame, &home);
  if (get_result != kPacketOk && frame == nullptr) return get_result;
  if (frame->IsSessionComplete()) return kPacketOk;

  const int32_t hardware =
      packet.streamType == 1 ? -1 : packet.codecSpecificHeader.codecHeader.H26x.hardware_encoded;
  if (packet.IsH26x() && hardware != hardware_encoder_) {
    TAVRO_TRACE_DROPS("stream changes", kTraceStateInfo, kTraceVideoCoding, 0,
                      "uid %u stream encoded by hardware encoder %d (prev %d)", static_cast<unsigned>(vcm_id_),
                      hardware, hardware_encoder_);
    hardware_encoder_ = hardware;
  }
  if (first_packet_since_reset_) inter_frame_delay_.Reset(now_ms);

  if (last_decoded_state_.IsOldPacket(&packet)) {
    if (home == nullptr) PlaceFrame(frame, nullptr);
    last_decoded_state_.UpdateOldPacket(&packet);
    ++drop_count_;
    if (++num_consecutive_old_frames_ > 60) {
      Flush();
      return kFlushSignal;
    }
    return kPacketOk;
  }
  num_consecutive_old_frames_ = 0;

  if (packet.frameType != kFrameEmpty) {
    if (waiting_timestamp_ == packet.timestamp) {
      waiting_frame_size_ += packet.sizeBytes;
      waiting_latest_packet_time_ms_ = now_ms;
    } else if (waiting_latest_packet_time_ms_ >= 0 &&
               waiting_latest_packet_time_ms_ + 2000 <= now_ms) {
      FeedJitterEstimator(waiting_timestamp_, waiting_frame_size_,
                          waiting_latest_packet_time_ms_, true);
      waiting_timestamp_ = 0;
      waiting_frame_size_ = 0;
      waiting_latest_packet_time_ms_ = -1;
    }
    if (packet.frameType == kVideoFrameKey && packet.IsH26x()) {
      highest_received_key_number_ = std::max(
          {highest_received_key_number_,
           static_cast<int32_t>(packet.codecSpecificHeader.codecHeader.H26x.frame_number),
           highest_extracted_key_number_});
    }
  }

  const VCMFrameBufferStateEnum previous_state = frame->GetState();
  // Out of its list while the packet goes in (the frame may empty itself, and a
  // recycle for the NACK list must not free it underneath); placed once below.
  if (home != nullptr) home->PopFrame(packet.timestamp);
  const bool first_packet_of_frame = frame->GetHighSeqNum() == -1;
  FrameData frame_data;
  frame_data.rtt_ms = static_cast<int>(rtt_ms_);
  frame_data.rolling_average_packets_per_frame = average_packets_per_frame_;
  VCMFrameBufferEnum result = frame->InsertPacket(packet, now_ms, error_tolerance_, frame_data);

  if (result > 0) {
    incoming_bit_count_ += packet.sizeBytes << 3;
    if (first_packet_since_reset_) {
      latest_received_sequence_number_ = packet.seqNum;
      latest_received_timestamp_ = packet.timestamp;
      first_packet_since_reset_ = false;
    } else {
      if (missing_sequence_numbers_.count(packet.seqNum) > 0) frame->IncrementNackCount();
      if (!TrackMissingPackets(packet.seqNum)) {
        TAVRO_TRACE_DROPS("flushed NACK lists", kTraceStateInfo, kTraceVideoCoding, TraceId(),
                          "InsertPacket: Requesting key frame due to flushed NACK list.");
        result = kFlushSignal;
      }
      const int32_t age = static_cast<int32_t>(latest_received_timestamp_ - packet.timestamp);
      if (first_packet_of_frame && age >= 12601) frame->SetFirstPacketTime(0);
      latest_received_timestamp_ = LatestTimestamp(latest_received_timestamp_, packet.timestamp);
      latest_received_sequence_number_ =
          LatestSequenceNumber(latest_received_sequence_number_, packet.seqNum);
    }
  }
  // A recycle that found no key frame is reported once the packet is stored.
  if (get_result == kFlushSignal && result > 0) result = kFlushSignal;
  if (result == kFlushSignal) {
    // The packet is stored: its frame stays reachable.
    PlaceFrame(frame, home != nullptr || frame->GetState() != kStateEmpty
                          ? StayingHome(*frame, home)
                          : nullptr);
    return result;
  }

  bool continuous = IsContinuousFrame(*frame);
  if (FrameNumberContinuous(*frame)) continuous = true;

  const bool was_ready = previous_state == kStateAssembled || previous_state == kStateDecodable;
  switch (result) {
    case kFrameTooLarge:
    case kTimestampMismatch:
    case kBufferError:
      // The frame lost what it held: it leaves its list for the pool.
      PlaceFrame(frame, nullptr);
      break;
    case kFrameComplete:
    case kFrameDecodable:
      if (result == kFrameComplete && !was_ready) {
        if (master_) {
          Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                     "JB(0x%x) FB(0x%x): Complete frame added to jitterbuffer, size:%d type %d",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)),
                     static_cast<int>(frame->Length()), static_cast<int>(frame->SessionFrameType()));
        }
        CountFrame(*frame);
        frame->SetCountedFrame(true);
        if (continuous) frame_event_->Set();
      } else if (result == kFrameComplete && previous_state == kStateDecodable) {
        frame_event_->Set();  // a waiting decoder takes whole frames only
      }
      ++complete_insert_count_;
      *retransmitted = frame->GetNackCount() > 0;
      packet_event_->Set();
      if (was_ready || !continuous) {
        PlaceFrame(frame, StayingHome(*frame, home));
        if (!was_ready && home == nullptr && IncompleteTooLong(now_ms)) return kIncompleteTooLong;
        break;
      }
      if (frame->StreamType() != last_logged_stream_type_) {
        TAVRO_TRACE_DROPS("stream changes", kTraceStateInfo, static_cast<TraceModule>(19), 0,
                          "[selwick] Assembled 1st frame from stream %d.\n", static_cast<int>(frame->StreamType()));
        last_logged_stream_type_ = frame->StreamType();
      }
      if (!PlaceFrame(frame, &decodable_frames_)) break;
      PromoteContinuousFrames(*frame);
      last_continuous_insert_ms_ = now_ms;
      break;
    case kFrameIncomplete:
      if (frame->GetState() == kStateEmpty && last_decoded_state_.AbsorbEmptyFrame(frame)) {
        PlaceFrame(frame, nullptr);
        return kPacketOk;
      }
      PlaceFrame(frame, StayingHome(*frame, home));
      packet_event_->Set();
      return IncompleteTooLong(now_ms) ? kIncompleteTooLong : kFrameIncomplete;
    case kPacketOk:
    case kPacketDuplicate:
    case kPacketOutOfRange:
      // A refused packet: a listed frame goes back, a fresh one (it took nothing) to the pool.
      PlaceFrame(frame, home);
      break;
    default:
      PlaceFrame(frame, home);
      TAVRO_CHECK(false);
  }
  return result;
}

TimestampFrameList* VCMJitterBuffer::StayingHome(const VCMFrameBuffer& frame,
                                                 TimestampFrameList* home) {
  // The decodable list holds only frames that can be decoded (a stream-type
  // switch may have emptied one).
  const bool ready = error_tolerance_ == kToleranceAll || frame.GetState() == kStateAssembled ||
                     frame.GetState() == kStateDecodable;
  if (home == nullptr || (home == &decodable_frames_ && !ready)) return &incomplete_frames_;
  return home;
}

bool VCMJitterBuffer::PlaceFrame(VCMFrameBuffer* frame, TimestampFrameList* list) {
  if (list != nullptr && list->InsertFrame(frame)) return true;
  frame->Reset();
  free_frames_.push_back(frame);
  return false;
}

bool VCMJitterBuffer::FrameNumberContinuous(const VCMFrameBuffer& frame) const {
  const int32_t codec = frame.SessionCodecType();
  if ((codec != kVcmCodecH264 && codec != kVcmCodecH265) || !back_channel_mode_ ||
      hardware_encoder_ != 0) {
    return false;
  }
  if (frame.FrameNumber() <= static_cast<uint32_t>(highest_received_key_number_)) return true;
  if (highest_received_key_number_ != highest_extracted_key_number_) return false;
  // A frame whose reference is not yet handed out waits for it: taken now,
  // it would fail to decode and the frames after it with it, while the
  // missing one may still be repaired. One that names a frame already decoded
  // (the back channel's acknowledged reference) goes on at once; one that
  // names none refers to the frame before it.
  const int32_t named = frame.CodecSpecific().h26x.referenceFrameNumber;
  const int32_t reference = named != 0 ? named : static_cast<int32_t>(frame.FrameNumber()) - 1;
  return last_extracted_number_ < 0 || reference <= last_extracted_number_;
}

bool VCMJitterBuffer::DecodesAfter(const VCMFrameBuffer& a, const VCMFrameBuffer& b) {
  return IsNewerSequenceNumber(static_cast<uint16_t>(a.GetLowSeqNum()),
                               static_cast<uint16_t>(b.GetLowSeqNum()));
}

bool VCMJitterBuffer::IsContinuousFrom(const VCMFrameBuffer& frame,
                                       const VCMDecodingState& state) const {
  if (error_tolerance_ == kToleranceAll) return true;
  return (frame.GetState() == kStateAssembled || frame.GetState() == kStateDecodable) &&
         state.ContinuousFrame(&frame);
}

bool VCMJitterBuffer::IsContinuousFrame(const VCMFrameBuffer& frame) const {
  if (IsContinuousFrom(frame, last_decoded_state_)) return true;
  VCMDecodingState state = last_decoded_state_;
  for (const auto& entry : decodable_frames_) {
    if (DecodesAfter(*entry.second, frame)) break;
    if (entry.second == &frame) continue;
    state.SetState(entry.second);
    if (IsContinuousFrom(frame, state)) return true;
  }
  return false;
}

void VCMJitterBuffer::PromoteContinuousFrames(const VCMFrameBuffer& new_frame) {
  VCMDecodingState state = last_decoded_state_;
  state.SetState(&new_frame);
  const bool key = new_frame.SessionFrameType() == kVideoFrameKey;
  for (auto it = incomplete_frames_.begin(); it != incomplete_frames_.end();) {
    VCMFrameBuffer* frame = it->second;
    if (DecodesAfter(new_frame, *frame)) {
      ++it;
      continue;
    }
    bool move = error_tolerance_ == kToleranceAll || IsContinuousFrom(*frame, state);
    if (!move && (frame->GetState() == kStateAssembled || frame->GetState() == kStateDecodable) &&
        (frame->SessionCodecType() == kVcmCodecH264 ||
         frame->SessionCodecType() == kVcmCodecH265) &&
        back_channel_mode_ && hardware_encoder_ == 0 && key) {
      move = static_cast<int32_t>(new_frame.FrameNumber()) == highest_received_key_number_ ||
             frame->FrameNumber() < static_cast<uint32_t>(highest_received_key_number_);
    }
    if (move) {
      decodable_frames_.InsertFrame(frame);
      it = incomplete_frames_.erase(it);
      state.SetState(frame);
      continue;
    }
    if (frame->TemporalId() <= 0) break;
    ++it;
  }
}

void VCMJitterBuffer::DropStaleFrames() {
  drop_count_ += static_cast<uint32_t>(decodable_frames_.DropStale(
      &last_decoded_state_, &free_frames_, &dropped_complete_frames_));
  drop_count_ += static_cast<uint32_t>(incomplete_frames_.DropStale(
      &last_decoded_state_, &free_frames_, &dropped_complete_frames_));
  if (!last_decoded_state_.init()) ForgetMissingUpTo(last_decoded_state_.sequence_num());
}

bool VCMJitterBuffer::IncompleteTooLong(int64_t now_ms) const {
  if (incomplete_frames_.empty() ||
      incomplete_frames_.Back()->SessionFrameType() == kVideoFrameKey) {
    return false;
  }
  if (last_continuous_insert_ms_ == 0) return true;
  return now_ms - last_continuous_insert_ms_ > static_cast<int64_t>(JitterDelayMs()) + 500;
}

bool VCMJitterBuffer::PeekCompleteTimestamp(uint32_t max_wait_ms, uint32_t* timestamp) {
  crit_->Enter();
  if (!running_ || waits_ended_) {
    crit_->Leave();
    return false;
  }
  DropStaleFrames();
  auto assembled = [this]() {
    return !decodable_frames_.empty() && decodable_frames_.Front()->GetState() == kStateAssembled;
  };
  if (assembled()) {
    frame_event_->Reset();
  } else {
    const int64_t end_ms = clock_->TimeInMilliseconds() + max_wait_ms;
    int64_t remaining = max_wait_ms;
    while (remaining > 0) {
      crit_->Leave();
      const EventWaitResult wait = frame_event_->Wait(static_cast<unsigned long>(remaining));
      crit_->Enter();
      if (wait != kEventSignaled) break;
      if (!running_ || waits_ended_) {
        crit_->Leave();
        return false;
      }
      DropStaleFrames();
      if (assembled()) break;
      remaining = end_ms - clock_->TimeInMilliseconds();
    }
  }
  const bool found = assembled();
  if (found) *timestamp = decodable_frames_.Front()->TimeStamp();
  crit_->Leave();
  return found;
}

bool VCMJitterBuffer::PeekDecodableTimestamp(uint32_t* timestamp) {
  CriticalSectionScoped cs(crit_.get());
  if (!running_ || error_tolerance_ == kToleranceNone) return false;
  DropStaleFrames();
  if (decodable_frames_.empty()) return false;
  if (decodable_frames_.size() == 1 && incomplete_frames_.empty() &&
      decodable_frames_.Front()->GetState() != kStateAssembled) {
    return false;
  }
  *timestamp = decodable_frames_.Front()->TimeStamp();
  return true;
}

bool VCMJitterBuffer::NextFrameIsReady() {
  CriticalSectionScoped cs(crit_.get());
  DropStaleFrames();
  if (!decodable_frames_.empty()) return decodable_frames_.Front()->GetState() == kStateAssembled;
  return incomplete_frames_.size() <= 1;
}

void VCMJitterBuffer::PrepareForDecode(VCMFrameBuffer* frame, bool continuous) {
  frame->MarkForDecode(continuous);
}

VCMEncodedFrame* VCMJitterBuffer::TakeFrameForDecode(uint32_t timestamp, int16_t* wait_ms) {
  crit_->Enter();
  if (!running_) {
    crit_->Leave();
    return nullptr;
  }
  bool continuous = true;
  VCMFrameBuffer* frame = decodable_frames_.PopFrame(timestamp);
  if (frame == nullptr) {
    frame = incomplete_frames_.PopFrame(timestamp);
    if (frame == nullptr) {
      crit_->Leave();
      return nullptr;
    }
    continuous = last_decoded_state_.ContinuousFrame(frame);
  }
  if (frame->GetNackCount() > 0) {
    jitter_estimate_.FrameNacked();
  } else if (frame->Length() > 0) {
    if (waiting_latest_packet_time_ms_ >= 0) {
      FeedJitterEstimator(waiting_timestamp_, waiting_frame_size_, waiting_latest_packet_time_ms_,
                          true);
    }
    if (frame->GetState() == kStateAssembled) {
      FeedJitterEstimator(frame->TimeStamp(), frame->Length(), frame->LatestPacketTimeMs(), false);
      waiting_latest_packet_time_ms_ = -1;
    } else {
      waiting_frame_size_ = frame->Length();
      waiting_latest_packet_time_ms_ = frame->LatestPacketTimeMs();
      waiting_timestamp_ = frame->TimeStamp();
    }
  }
  PrepareForDecode(frame, continuous);
  last_decoded_state_.SetState(frame);
  ForgetMissingUpTo(last_decoded_state_.sequence_num());
  if (frame->IsSessionComplete()) TrackPacketsPerFrame(frame->NumPackets());
  crit_->Leave();

  // No list holds the frame any more: the repair runs outside the lock.
  if (fec_rows_) frame->CompleteFec(fec_rows_.get());
  {
    CriticalSectionScoped cs(crit_.get());
    if (frame->SessionFrameType() == kVideoFrameKey) {
      highest_extracted_key_number_ =
          std::max(highest_extracted_key_number_, static_cast<int32_t>(frame->FrameNumber()));
    }
    const int32_t codec = frame->SessionCodecType();
    if (codec == kVcmCodecH264 || codec == kVcmCodecH265)
      last_extracted_number_ = static_cast<int32_t>(frame->FrameNumber());
  }
  *wait_ms = static_cast<int16_t>(frame->WaitSinceFirstPacketMs(clock_->TimeInMilliseconds()));
  return frame;
}

bool VCMJitterBuffer::CopyFrameAfterNumber(VCMEncodedFrame* out, int16_t* wait_ms,
                                           int32_t number) {
  CriticalSectionScoped cs(crit_.get());
  if (!running_) return false;
  VCMFrameBuffer* frame = decodable_frames_.FindCompleteAfterNumber(number);
  if (frame == nullptr && hardware_encoder_ != 0) {
    frame = incomplete_frames_.FindCompleteAfterNumber(number);
  }
  if (frame == nullptr) return false;
  PrepareForDecode(frame, true);
  if (fec_rows_) frame->CompleteFec(fec_rows_.get());
  *out = *frame;
  if (frame->SessionFrameType() == kVideoFrameKey) {
    highest_extracted_key_number_ =
        std::max(highest_extracted_key_number_, static_cast<int32_t>(frame->FrameNumber()));
  }
  *wait_ms = static_cast<int16_t>(frame->WaitSinceFirstPacketMs(clock_->TimeInMilliseconds()));
  return true;
}

void VCMJitterBuffer::ReleaseFrame(VCMEncodedFrame* encoded) {
  CriticalSectionScoped cs(crit_.get());
  VCMFrameBuffer* frame = static_cast<VCMFrameBuffer*>(encoded);
  if (frame == nullptr) return;
  for (int i = 0; i < max_number_of_frames_; ++i) {
    if (frame_buffers_[i].get() == frame) {
      frame->Reset();
      free_frames_.push_back(frame);
      return;
    }
  }
}

int64_t VCMJitterBuffer::LastPacketTime(const VCMEncodedFrame* encoded,
                                        bool* retransmitted) const {
  TAVRO_CHECK(encoded != nullptr && retransmitted != nullptr);
  CriticalSectionScoped cs(crit_.get());
  const VCMFrameBuffer* frame = static_cast<const VCMFrameBuffer*>(encoded);
  *retransmitted = frame->GetNackCount() > 0;
  return frame->LatestPacketTimeMs();
}

void VCMJitterBuffer::FeedJitterEstimator(uint32_t timestamp, uint32_t frame_size,
                                          int64_t latest_packet_ms, bool incomplete) {
  if (latest_packet_ms == -1) return;
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
             incomplete ? "Received incomplete frame timestamp %u frame size %u at time %u"
                        : "Received complete frame timestamp %u frame size %u at time %u",
             timestamp, frame_size, static_cast<uint32_t>(latest_packet_ms));
  Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
             "Packet received and sent to jitter estimate with: timestamp=%u wall_clock=%u",
             timestamp, static_cast<uint32_t>(latest_packet_ms));
  int64_t delay = 0;
  if (!inter_frame_delay_.Measure(timestamp, &delay, latest_packet_ms)) return;
  // A frame far earlier than its stamp's spacing says (the stamp leapt, 0.4 s
  // being the receiver's own start-up jump) or later than the receiver's
  // delay bound is a time-stamp jump or a stall, not jitter: fed to the
  // estimate it would hold every later frame back by seconds, a stalled
  // picture in live mode. The tracker starts again from the next frame, so
  // one damaged stamp and a sender's leap both leave the estimate alone.
  if (delay < -kTimestampJumpMs || delay > kMaxVideoDelayMs) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "Frame delay %lld ms at timestamp %u is a time stamp jump, not jitter",
               static_cast<long long>(delay), timestamp);
    inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
    return;
  }
  jitter_estimate_.UpdateEstimate(delay, frame_size, incomplete);
}

void VCMJitterBuffer::TrackPacketsPerFrame(int packets) {
  if (frame_counter_ > 5) {
    average_packets_per_frame_ = 0.8f * average_packets_per_frame_ + 0.2f * packets;
  } else if (frame_counter_ >= 1) {
    average_packets_per_frame_ = 0.6f * average_packets_per_frame_ + 0.4f * packets;
    ++frame_counter_;
  } else {
    average_packets_per_frame_ = static_cast<float>(packets);
    ++frame_counter_;
  }
}

void VCMJitterBuffer::CountFrame(const VCMFrameBuffer& frame) {
  if (!frame.GetCountedFrame()) ++incoming_frame_count_;
  if (!frame.IsSessionComplete()) return;
  switch (static_cast<int32_t>(frame.SessionFrameType())) {
    case kVideoFrameKey:
      ++receive_statistics_[0];
      break;
    case kVideoFrameGoldenRef:
      ++receive_statistics_[2];
      break;
    case kVideoFrameAlternateRef:
      ++receive_statistics_[3];
      break;
    case kVideoFrameDelta:
    case kVideoFrameB:
      ++receive_statistics_[1];
      break;
    default:
      // FESK and later kinds are real sender modes: counted as delta.
      TAVRO_TRACE_DROPS("unknown frame types", kTraceWarning, kTraceVideoCoding, TraceId(),
                        "CountFrame: frame type %d counted as delta", static_cast<int>(frame.SessionFrameType()));
      ++receive_statistics_[1];
      break;
  }
}

bool VCMJitterBuffer::ExpectsRetransmissions() const {
  if (nack_mode_ == kNackOff) return false;
  return !(high_rtt_nack_threshold_ms_ >= 0 &&
           rtt_ms_ >= static_cast<uint32_t>(high_rtt_nack_threshold_ms_));
}

uint32_t VCMJitterBuffer::JitterDelayMs() const {
  CriticalSectionScoped cs(crit_.get());
  double multiplier = 1.0;
  if (low_rtt_nack_threshold_ms_ >= 0 &&
      rtt_ms_ >= static_cast<uint32_t>(low_rtt_nack_threshold_ms_)) {
    multiplier = 0.0;
  }
  return const_cast<VCMJitterEstimator&>(jitter_estimate_).JitterEstimateMs(multiplier);
}

void VCMJitterBuffer::FrameStatistics(uint32_t* delta_frames, uint32_t* key_frames) const {
  TAVRO_CHECK(delta_frames != nullptr && key_frames != nullptr);
  CriticalSectionScoped cs(crit_.get());
  *delta_frames = receive_statistics_[1] + receive_statistics_[3];
  *key_frames = receive_statistics_[0] + receive_statistics_[2];
}

void VCMJitterBuffer::IncomingRateStatistics(uint32_t* frame_rate, uint32_t* bit_rate) {
  TAVRO_CHECK(frame_rate != nullptr && bit_rate != nullptr);
  CriticalSectionScoped cs(crit_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t diff = now - time_last_incoming_frame_count_;
  if (diff < 1000 && incoming_frame_rate_ > 0 && incoming_bit_rate_ > 0) {
    *frame_rate = incoming_frame_rate_;
    *bit_rate = incoming_bit_rate_;
  } else if (incoming_frame_count_ != 0) {
    if (diff <= 0) diff = 1;
    float rate = static_cast<float>(
        static_cast<uint32_t>(incoming_frame_count_ * 1000.0f / diff + 0.5f));
    if (rate < 1.0f) rate = 1.0f;
    *frame_rate = (incoming_frame_rate_ + static_cast<uint32_t>(rate)) / 2;
    incoming_frame_rate_ = static_cast<uint32_t>(rate);
    incoming_bit_rate_ = incoming_bit_count_ == 0
                             ? 0
                             : static_cast<uint32_t>(10 * ((100 * static_cast<int64_t>(
                                                                 incoming_bit_count_)) / diff));
    *bit_rate = incoming_bit_rate_;
    incoming_frame_count_ = 0;
    incoming_bit_count_ = 0;
    time_last_incoming_frame_count_ = now;
  } else {
    time_last_incoming_frame_count_ = now;
    *frame_rate = 0;
    *bit_rate = 0;
    incoming_frame_rate_ = 0;
    incoming_bit_rate_ = 0;
  }
}

int32_t VCMJitterBuffer::DiscardedPackets() const {
  CriticalSectionScoped cs(crit_.get());
  return num_discarded_packets_;
}

uint32_t VCMJitterBuffer::DecodedTimestamp() const {
  CriticalSectionScoped cs(crit_.get());
  return last_decoded_state_.time_stamp();
}

void VCMJitterBuffer::TakeFrameCounters(uint32_t* complete_inserts, uint32_t* dropped_complete) {
  CriticalSectionScoped cs(crit_.get());
  *complete_inserts = complete_insert_count_;
  *dropped_complete = dropped_complete_frames_;
  complete_insert_count_ = 0;
  dropped_complete_frames_ = 0;
}

void VCMJitterBuffer::DecodableTimestampRange(uint32_t* oldest, uint32_t* newest) {
  CriticalSectionScoped cs(crit_.get());
  DropStaleFrames();
  *oldest = decodable_frames_.empty() ? 0 : decodable_frames_.Front()->TimeStamp();
  *newest = decodable_frames_.empty() ? 0 : decodable_frames_.Back()->TimeStamp();
}

bool VCMJitterBuffer::BacklogHasKeyFrame() const {
  CriticalSectionScoped cs(crit_.get());
  return decodable_frames_.size() > 50 && decodable_frames_.ContainsKeyFrame();
}

bool VCMJitterBuffer::KeyFrameSkipsFrames(uint32_t timestamp) const {
  CriticalSectionScoped cs(crit_.get());
  if (last_decoded_state_.init()) return false;
  const VCMFrameBuffer* frame = decodable_frames_.FindFrame(timestamp);
  if (frame == nullptr || frame->SessionFrameType() != kVideoFrameKey) return false;
  return static_cast<uint16_t>(frame->GetLowSeqNum()) !=
         static_cast<uint16_t>(last_decoded_state_.sequence_num() + 1);
}

uint32_t VCMJitterBuffer::DropCount() const {
  CriticalSectionScoped cs(crit_.get());
  return drop_count_;
}

int VCMJitterBuffer::PoolSize() const {
  CriticalSectionScoped cs(crit_.get());
  return max_number_of_frames_;
}

void VCMJitterBuffer::SetErrorTolerance(VCMErrorTolerance tolerance) {
  CriticalSectionScoped cs(crit_.get());
  error_tolerance_ = tolerance;
}

void VCMJitterBuffer::SetRttMs(uint32_t rtt_ms) {
  CriticalSectionScoped cs(crit_.get());
  rtt_ms_ = rtt_ms;
  jitter_estimate_.UpdateRtt(rtt_ms);
}

void VCMJitterBuffer::SetBackChannelMode(bool on) {
  CriticalSectionScoped cs(crit_.get());
  back_channel_mode_ = on;
}

// ---- Missing packets and key-frame recovery ----

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int32_t low_rtt_threshold_ms,
                                  int32_t high_rtt_threshold_ms) {
  CriticalSectionScoped cs(crit_.get());
  TAVRO_CHECK(low_rtt_threshold_ms >= -1 && high_rtt_threshold_ms >= -1);
  TAVRO_CHECK(high_rtt_threshold_ms == -1 || low_rtt_threshold_ms <= high_rtt_threshold_ms);
  TAVRO_CHECK(low_rtt_threshold_ms > -1 || high_rtt_threshold_ms == -1);
  nack_mode_ = mode;
  if (mode == kNackOff) missing_sequence_numbers_.clear();
  low_rtt_nack_threshold_ms_ = low_rtt_threshold_ms;
  high_rtt_nack_threshold_ms_ = high_rtt_threshold_ms;
  if (rtt_ms_ == kInitialRttMs && high_rtt_threshold_ms != -1) rtt_ms_ = 0;
  if (!ExpectsRetransmissions()) jitter_estimate_.ResetNackCount();
}

void VCMJitterBuffer::SetNackSettings(size_t max_nack_list_size, int32_t max_packet_age_to_nack,
                                      int32_t max_incomplete_time_ms) {
  CriticalSectionScoped cs(crit_.get());
  TAVRO_CHECK(max_packet_age_to_nack >= 0);
  max_nack_list_size_ = max_nack_list_size;
  max_packet_age_to_nack_ = max_packet_age_to_nack;
  max_incomplete_time_ms_ = max_incomplete_time_ms;
  nack_seq_nums_.resize(max_nack_list_size);
}

VCMNackMode VCMJitterBuffer::GetNackMode() const {
  CriticalSectionScoped cs(crit_.get());
  return nack_mode_;
}

bool VCMJitterBuffer::TrackMissingPackets(uint16_t seq) {
  if (nack_mode_ == kNackOff) return true;
  if (!last_decoded_state_.init()) {
    latest_received_sequence_number_ =
        LatestSequenceNumber(latest_received_sequence_number_, last_decoded_state_.sequence_num());
  }
  if (IsNewerSequenceNumber(seq, latest_received_sequence_number_)) {
    for (uint16_t i = static_cast<uint16_t>(latest_received_sequence_number_ + 1);
         IsNewerSequenceNumber(seq, i); ++i) {
      missing_sequence_numbers_.insert(missing_sequence_numbers_.end(), i);
    }
    if (missing_sequence_numbers_.size() > max_nack_list_size_ && !HandleTooLargeNackList()) {
      return false;
    }
    if (!missing_sequence_numbers_.empty() &&
        static_cast<uint16_t>(seq - *missing_sequence_numbers_.begin()) >
            static_cast<uint32_t>(max_packet_age_to_nack_) &&
        !HandleTooOldPackets(seq)) {
      return false;
    }
  } else {
    missing_sequence_numbers_.erase(seq);
  }
  return true;
}

bool VCMJitterBuffer::HandleTooLargeNackList() {
  TAVRO_TRACE_DROPS("flushed NACK lists", kTraceStateInfo, kTraceVideoCoding, TraceId(),
                    "HandleTooLargeNackList: NACK list has grown too large: %d > %d",
                    static_cast<int>(missing_sequence_numbers_.size()), static_cast<int>(max_nack_list_size_));
  if (missing_sequence_numbers_.size() <= max_nack_list_size_) return false;
  bool key_frame_found = false;
  while (missing_sequence_numbers_.size() > max_nack_list_size_) {
    key_frame_found = RecycleFramesUntilKeyFrame();
  }
  return key_frame_found;
}

bool VCMJitterBuffer::HandleTooOldPackets(uint16_t seq) {
  auto age = [&]() {
    return static_cast<uint16_t>(seq - *missing_sequence_numbers_.begin());
  };
  TAVRO_TRACE_DROPS("flushed NACK lists", kTraceStateInfo, kTraceVideoCoding, TraceId(),
                    "HandleTooOldPackets: NACK list contains too old sequence numbers: %d > %d",
                    missing_sequence_numbers_.empty() ? 0 : static_cast<int>(age()), max_packet_age_to_nack_);
  if (missing_sequence_numbers_.empty() ||
      age() <= static_cast<uint32_t>(max_packet_age_to_nack_)) {
    return false;
  }
  bool key_frame_found = false;
  while (!missing_sequence_numbers_.empty() &&
         age() > static_cast<uint32_t>(max_packet_age_to_nack_)) {
    key_frame_found = RecycleFramesUntilKeyFrame();
  }
  return key_frame_found;
}

void VCMJitterBuffer::ForgetMissingUpTo(uint16_t seq) {
  auto it = missing_sequence_numbers_.begin();
  while (it != missing_sequence_numbers_.end() && !IsNewerSequenceNumber(*it, seq)) {
    it = missing_sequence_numbers_.erase(it);
  }
}

uint16_t VCMJitterBuffer::EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) const {
  TAVRO_CHECK(frame.GetLowSeqNum() >= 0);
  const uint16_t low = static_cast<uint16_t>(frame.GetLowSeqNum());
  return frame.HaveFirstPacket() ? low : static_cast<uint16_t>(low - 1);
}

bool VCMJitterBuffer::RecycleFramesUntilKeyFrame() {
  TimestampFrameList::iterator key_it;
  TimestampFrameList* list = &incomplete_frames_;
  int dropped = incomplete_frames_.RecycleUntilKeyFrame(&key_it, &free_frames_);
  bool key_frame_found = key_it != incomplete_frames_.end();
  if (dropped == 0) {
    list = &decodable_frames_;
    dropped = decodable_frames_.RecycleUntilKeyFrame(&key_it, &free_frames_);
    key_frame_found = key_it != decodable_frames_.end();
  }
  if (dropped > 0) {
    drop_count_ += static_cast<uint32_t>(dropped);
    TAVRO_TRACE_DROPS("dropped frames", kTraceWarning, kTraceVideoCoding, TraceId(), "Jitter buffer drop count:%u",
                      drop_count_);
  }
  if (key_frame_found) {
    last_decoded_state_.Reset();
    ForgetMissingUpTo(EstimatedLowSequenceNumber(*key_it->second));
  } else if (decodable_frames_.empty()) {
    last_decoded_state_.Reset();
    missing_sequence_numbers_.clear();
  }
  (void)list;
  return key_frame_found;
}

int32_t VCMJitterBuffer::IncompleteSpan() const {
  if (incomplete_frames_.empty()) return 0;
  const uint32_t start = decodable_frames_.empty() ? incomplete_frames_.Front()->TimeStamp()
                                                   : decodable_frames_.Back()->TimeStamp();
  return static_cast<int32_t>(incomplete_frames_.Back()->TimeStamp() - start);
}

uint16_t* VCMJitterBuffer::GetNackList(uint16_t* nack_list_size, bool* request_key_frame) {
  CriticalSectionScoped cs(crit_.get());
  *request_key_frame = false;
  *nack_list_size = 0;
  if (nack_mode_ == kNackOff) return nullptr;
  if (last_decoded_state_.init()) {
    const VCMFrameBuffer* next = !decodable_frames_.empty() ? decodable_frames_.Front()
                                                            : incomplete_frames_.Front();
    const bool first_is_key = next != nullptr && next->SessionFrameType() == kVideoFrameKey &&
                              next->HaveFirstPacket();
    if (!first_is_key) {
      bool have_non_empty = false;
      for (const TimestampFrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        for (const auto& entry : *list) have_non_empty |= entry.second->GetState() != kStateEmpty;
      }
      if (have_non_empty) {
        TAVRO_TRACE_DROPS("recycled frames", kTraceStateInfo, kTraceVideoCoding, TraceId(),
                          "GetNackList: First frame is not key; Recycling.");
      }
      if (!RecycleFramesUntilKeyFrame()) {
        *request_key_frame = have_non_empty;
        return nullptr;
      }
    }
  }
  if (missing_sequence_numbers_.size() > max_nack_list_size_) {
    *request_key_frame = !HandleTooLargeNackList();
  }
  if (max_incomplete_time_ms_ > 0 && IncompleteSpan() > 90 * max_incomplete_time_ms_) {
    TAVRO_TRACE_DROPS("flushed NACK lists", kTraceStateInfo, kTraceVideoCoding, TraceId(),
                      "GetNackList: Too long non-decodable duration: %d > %d", IncompleteSpan(),
                      90 * max_incomplete_time_ms_);
    const VCMFrameBuffer* key = nullptr;
    for (auto it = incomplete_frames_.rbegin(); it != incomplete_frames_.rend(); ++it) {
      if (it->second->SessionFrameType() == kVideoFrameKey) {
        key = it->second;
        break;
      }
    }
    if (key == nullptr) {
      *request_key_frame = true;
      return nullptr;
    }
    last_decoded_state_.Reset();
    ForgetMissingUpTo(EstimatedLowSequenceNumber(*key));
  }
  if (nack_seq_nums_.size() < missing_sequence_numbers_.size()) {
    nack_seq_nums_.resize(missing_sequence_numbers_.size());
  }
  size_t i = 0;
  for (uint16_t seq : missing_sequence_numbers_) nack_seq_nums_[i++] = seq;
  *nack_list_size = static_cast<uint16_t>(i);
  return nack_seq_nums_.empty() ? nullptr : nack_seq_nums_.data();
}

}  // namespace TavroRTC
