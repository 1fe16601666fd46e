// RTP packets of a coded stream, cut by the media engine's own packetizers
// (the VP8 payload descriptor, H.264 single NAL units, STAP-A and FU-A), in
// decode order: one 90 kHz presentation time stamp per frame, the marker on each frame's last packet and
// the sender's uid as SSRC, as a remote sender's video reaches the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "media_engine/coded_streams.h"

namespace tavro {
namespace me_test {

struct RtpVideoOptions {
  StreamCodec codec = StreamCodec::kH264;
  uint8_t payloadType = 107;
  uint32_t ssrc = 0;
  uint16_t firstSequence = 1;
  uint32_t firstTimestamp = 9000;
  int fps = 25;
  int maxPayload = 1100;
};

struct RtpVideoPacket {
  std::vector<uint8_t> bytes;
  int frame = 0;  // index of the coded frame it carries
  bool key = false;
  int index = 0;  // of the packet within its frame
  int count = 0;  // packets of its frame
};

// Empty for H.265 or when a frame cannot be cut.
std::vector<RtpVideoPacket> PacketizeStream(const std::vector<CodedFrame>& frames,
                                            const RtpVideoOptions& options);

}  // namespace me_test
}  // namespace tavro
