// Packs consecutive encoded audio frames into one payload (a length byte,
// then the bytes, per frame), optionally repeating the newest frames of the
// previous packet in the next one.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

class PacketAssembler {
 public:
  static constexpr int kMaxQueuedFrames = 64;
  static constexpr int kMaxFrameBytes = 255;

  PacketAssembler() = default;
  ~PacketAssembler() = default;
  PacketAssembler(const PacketAssembler&) = delete;
  PacketAssembler& operator=(const PacketAssembler&) = delete;

  // -1 when any argument is below 1.
  int SetParameters(int framesPerPacket, int releasedPerPacket, int step);
  void Clear();
  // 0, or -1: the frame is longer than one length byte can carry (nothing
  // queued), or the queue overflowed (then it is emptied).
  int InsertFrame(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                  const uint8_t* payloadData, uint16_t payloadSize);
  // Payload bytes written; 0 when no packet is ready or the codec changed;
  // -1 when the packet does not fit the buffer.
  int GetPacketToSend(uint8_t* buffer, uint16_t bufferSize, uint8_t& payloadType,
                      int16_t& frameType, uint32_t& timeStamp);
  int QueuedFrames() const;

 private:
  struct Frame {
    std::vector<uint8_t> data;
    uint32_t timeStamp;
    int16_t typeCode;
    uint8_t payloadType;
  };

  int frames_per_packet_ = 1;
  int frame_type_state_ = 1;
  int step_ = 1;
  int released_per_packet_ = 1;
  std::deque<Frame> queue_;
  mutable std::mutex lock_;
};

}  // namespace TavroRTC
