#include "modules/video_coding/main/source/decoding_state.h"

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

VCMDecodingState::VCMDecodingState() { Reset(); }

void VCMDecodingState::Reset() {
  sequence_num_ = 0;
  time_stamp_ = 0;
  picture_id_ = -1;
  temporal_id_ = -1;
  tl0_pic_id_ = -1;
  full_sync_ = true;
  init_ = true;
  reordered_ = false;
}

void VCMDecodingState::SetState(const VCMFrameBuffer* frame) {
  TAVRO_CHECK(frame != nullptr && frame->GetHighSeqNum() >= 0);
  UpdateSyncState(frame);
  if (!init_ && IsNewerTimestamp(time_stamp_, frame->TimeStamp())) reordered_ = true;
  sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
  time_stamp_ = frame->TimeStamp();
  picture_id_ = frame->PictureId();
  temporal_id_ = frame->TemporalId();
  tl0_pic_id_ = frame->Tl0PicId();
  init_ = false;
}

bool VCMDecodingState::IsOldFrame(const VCMFrameBuffer* frame) const {
  TAVRO_CHECK(frame != nullptr);
  return IsBehind(frame->TimeStamp(), frame->GetLowSeqNum());
}

bool VCMDecodingState::IsOldPacket(const VCMPacket* packet) const {
  TAVRO_CHECK(packet != nullptr);
  return IsBehind(packet->timestamp, packet->seqNum);
}

bool VCMDecodingState::IsBehind(uint32_t timestamp, int sequence_number) const {
  // Pictures sent out of time order lie this close to each other in time;
  // beyond it (or without a sequence number) the time stamp alone decides,
  // as a sequence number wraps within a long gap.
  constexpr int32_t kReorderSpan = 5 * 90000;
  if (init_) return false;
  const int32_t ahead = static_cast<int32_t>(timestamp - time_stamp_);
  if (ahead == 0) return true;
  if (sequence_number < 0 || ahead < -kReorderSpan || ahead > kReorderSpan) return ahead < 0;
  const bool sent_before =
      !IsNewerSequenceNumber(static_cast<uint16_t>(sequence_number), sequence_num_);
  // A later time stamp sent before the last decoded frame belongs to a
  // frame decoded ahead of it, which only a reordering stream has.
  return sent_before && (ahead < 0 || reordered_);
}

void VCMDecodingState::UpdateOldPacket(const VCMPacket* packet) {
  TAVRO_CHECK(packet != nullptr);
  if (packet->timestamp == time_stamp_) {
    sequence_num_ = LatestSequenceNumber(packet->seqNum, sequence_num_);
  }
}

bool VCMDecodingState::AbsorbEmptyFrame(const VCMFrameBuffer* frame) {
  if (init_) return true;
  const bool empty = frame->GetLowSeqNum() == frame->GetHighSeqNum();
  if ((empty && frame->GetHighSeqNum() == static_cast<uint16_t>(sequence_num_ + 1)) ||
      ContinuousFrame(frame)) {
    sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
    time_stamp_ = frame->TimeStamp();
    return true;
  }
  return false;
}

bool VCMDecodingState::ContinuousPictureId(int picture_id) const {
  int next = picture_id_ + 1;
  if (picture_id < picture_id_) {
    // Wrap of a 7-bit or a 15-bit picture id.
    next = picture_id_ <= 0x7F ? next % 0x80 : next % 0x8000;
  }
  return picture_id == next;
}

bool VCMDecodingState::ContinuousLayer(int temporal_id, int tl0_pic_id) const {
  if (temporal_id_ == -1 && tl0_pic_id_ == -1) return temporal_id == 0;
  return temporal_id == 0 && tl0_pic_id == (tl0_pic_id_ + 1) % 256;
}

bool VCMDecodingState::ContinuousFrame(const VCMFrameBuffer* frame) const {
  TAVRO_CHECK(frame != nullptr);
  if (frame->SessionFrameType() == kVideoFrameKey) return true;
  if (init_) return false;
  const int temporal_id = frame->TemporalId();
  const int tl0 = frame->Tl0PicId();
  if (temporal_id != -1 && tl0 != -1 && ContinuousLayer(temporal_id, tl0)) return true;
  if (tl0 != tl0_pic_id_) return false;
  if (!full_sync_ && !frame->LayerSync()) return false;
  const int picture_id = frame->PictureId();
  if (picture_id != -1 && picture_id_ != -1) return ContinuousPictureId(picture_id);
  const int32_t codec = frame->SessionCodecType();
  if (codec == kVcmCodecH264 || codec == kVcmCodecH265) return true;
  return static_cast<uint16_t>(frame->GetLowSeqNum()) == static_cast<uint16_t>(sequence_num_ + 1);
}

void VCMDecodingState::UpdateSyncState(const VCMFrameBuffer* frame) {
  if (init_) return;
  if (frame->TemporalId() == -1 || frame->Tl0PicId() == -1 ||
      frame->SessionFrameType() == kVideoFrameKey || frame->LayerSync()) {
    full_sync_ = true;
  } else if (full_sync_) {
    if (frame->PictureId() == -1 || picture_id_ == -1) {
      full_sync_ = static_cast<uint16_t>(frame->GetLowSeqNum()) ==
                   static_cast<uint16_t>(sequence_num_ + 1);
    } else if (frame->Tl0PicId() - tl0_pic_id_ > 1) {
      full_sync_ = false;
    } else {
      full_sync_ = ContinuousPictureId(frame->PictureId());
    }
  }
}

}  // namespace TavroRTC
