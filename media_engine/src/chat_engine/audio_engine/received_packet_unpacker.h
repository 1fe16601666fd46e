// One received packet in the engine's own audio payload format (a flags
// byte, the sender's level, a frame byte with the frame count and the
// interleave depth, then the frames, each behind a length byte when there
// are several; or RED behind flags and level) cut into the user's encoded
// frames for the output mixer. The frame size of a payload type comes from
// the coding module's codec table. Counts what it took in, refused and
// handed on, so a flood of damaged packets can be told from good ones.
#pragma once

#include <cstdint>

namespace TavroRTC {

class EngineCodingModule;
class EngineOutputMixer;

class ReceivedPacketUnpacker {
 public:
  struct Counts {
    uint64_t packets = 0;   // taken in
    uint64_t refused = 0;   // too short, cut inside a frame, or refused by the mixer
    uint64_t inserted = 0;  // at least one frame taken by the user's player
  };

  explicit ReceivedPacketUnpacker(int instanceId) : instance_id_(instanceId) {}

  // 0 when a frame went in, 1 when none did, negative when the packet or
  // the mixer refused it (a push's answer passes through). `table` may be null (the last frame size stays).
  int Unpack(EngineCodingModule* table, EngineOutputMixer& mixer, uint32_t uid, const uint8_t* data,
             uint16_t length, uint8_t payloadType, uint32_t timeStamp, uint16_t sequenceNumber);

  const Counts& counts() const { return counts_; }

 private:
  int Frames(EngineCodingModule* table, EngineOutputMixer& mixer, uint32_t uid, const uint8_t* data,
             uint16_t length, uint8_t payloadType, uint32_t timeStamp, uint16_t sequenceNumber);
  int FrameSizeOf(EngineCodingModule* table, int payloadType);

  const int instance_id_;
  Counts counts_;
  // The receive thread only: the last looked-up payload type and its size.
  int last_payload_type_ = 255;
  int last_frame_size_ = 640;
};

}  // namespace TavroRTC
