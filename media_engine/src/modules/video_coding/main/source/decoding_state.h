// What was last handed to the decoder: old-frame checks and continuity by
// temporal layer, picture id / frame number, then sequence number. Old is
// behind in decode order: a stream that sends pictures before ones with
// earlier time stamps (B-frames) keeps them.
#pragma once

#include <cstdint>

#include "modules/video_coding/main/source/frame_buffer.h"
#include "modules/video_coding/main/source/packet.h"

namespace TavroRTC {

class VCMDecodingState {
 public:
  VCMDecodingState();

  void Reset();
  void SetState(const VCMFrameBuffer* frame);
  bool IsOldFrame(const VCMFrameBuffer* frame) const;
  bool IsOldPacket(const VCMPacket* packet) const;
  void UpdateOldPacket(const VCMPacket* packet);
  bool AbsorbEmptyFrame(const VCMFrameBuffer* frame);
  bool ContinuousFrame(const VCMFrameBuffer* frame) const;

  uint16_t sequence_num() const { return sequence_num_; }
  uint32_t time_stamp() const { return time_stamp_; }
  int picture_id() const { return picture_id_; }
  bool init() const { return init_; }
  bool full_sync() const { return full_sync_; }

 private:
  void UpdateSyncState(const VCMFrameBuffer* frame);
  bool ContinuousPictureId(int picture_id) const;
  bool ContinuousLayer(int temporal_id, int tl0_pic_id) const;
  bool IsBehind(uint32_t timestamp, int sequence_number) const;

  uint16_t sequence_num_;
  uint32_t time_stamp_;
  int picture_id_;
  int temporal_id_;
  int tl0_pic_id_;
  bool full_sync_;
  bool init_;
  // A frame with an earlier time stamp than the one before it was decoded.
  bool reordered_;
};

}  // namespace TavroRTC
