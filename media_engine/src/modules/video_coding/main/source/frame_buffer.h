// The jitter buffer's pooled frame: an encoded frame with its session, state
// and packet timing.
#pragma once

#include <cstdint>

#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/jitter_buffer_common.h"
#include "modules/video_coding/main/source/packet.h"
#include "modules/video_coding/main/source/session_info.h"

namespace TavroRTC {

class VCMFrameBuffer : public VCMEncodedFrame {
 public:
  VCMFrameBuffer();
  VCMFrameBuffer(const VCMFrameBuffer& other);
  VCMFrameBuffer& operator=(const VCMFrameBuffer&) = delete;
  ~VCMFrameBuffer() override;

  void Reset() override;

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, int64_t timeInMs,
                                  VCMErrorTolerance tolerance, const FrameData& frame_data);
  void SetState(VCMFrameBufferStateEnum state);
  VCMFrameBufferStateEnum GetState() const { return state_; }
  // Makes the frame ready for the decoder; continuous tells whether its
  // references were decoded.
  void MarkForDecode(bool continuous);
  void CompleteFec(VCMFecRows* rows);
  // Milliseconds since the first packet; -1 when not known.
  int32_t WaitSinceFirstPacketMs(int64_t now_ms) const;
  void SetFirstPacketTime(int64_t time_ms) { first_packet_time_ms_ = time_ms; }

  FrameType SessionFrameType() const { return session_.FrameTypeOfSession(); }
  int GetLowSeqNum() const { return session_.LowSequenceNumber(); }
  int GetHighSeqNum() const { return session_.HighSequenceNumber(); }
  int PictureId() const { return session_.PictureId(); }
  int TemporalId() const { return session_.TemporalId(); }
  bool LayerSync() const { return session_.LayerSync(); }
  int Tl0PicId() const { return session_.Tl0PicId(); }
  bool NonReference() const { return session_.NonReference(); }
  int32_t SessionCodecType() const { return session_.CodecType(); }
  uint32_t FrameNumber() const { return session_.FrameNumber(); }
  int32_t HardwareEncoded() const { return session_.HardwareEncoded(); }
  bool IsSessionComplete() const { return session_.complete(); }
  bool HaveFirstPacket() const { return session_.HaveFirstPacket(); }
  bool HaveLastPacket() const { return session_.HaveLastPacket(); }
  int NumPackets() const { return session_.NumPackets(); }
  const VCMSessionInfo& Session() const { return session_; }
  int64_t LatestPacketTimeMs() const { return latest_packet_time_ms_; }
  void IncrementNackCount() { ++nack_count_; }
  int16_t GetNackCount() const { return nack_count_; }
  void SetCountedFrame(bool counted) { counted_ = counted; }
  bool GetCountedFrame() const { return counted_; }

 private:
  VCMFrameBufferStateEnum state_;
  bool counted_;
  VCMSessionInfo session_;
  int16_t nack_count_;
  int64_t latest_packet_time_ms_;
  int64_t first_packet_time_ms_;
};

}  // namespace TavroRTC
