// What was last handed to the decoder: old-frame checks and continuity by
// temporal layer, picture id / frame number, then sequence number.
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

  uint16_t sequence_num_;
  uint32_t time_stamp_;
  int picture_id_;
  int temporal_id_;
  int tl0_pic_id_;
  bool full_sync_;
  bool init_;
};

}  // namespace TavroRTC
