// One received RTP video packet as the jitter buffer stores it.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/main/source/jitter_buffer_common.h"

namespace TavroRTC {

// Codec kinds of the video coding module.
constexpr int32_t kVcmCodecVp8 = 0;
constexpr int32_t kVcmCodecH264 = 1;
constexpr int32_t kVcmCodecH265 = 2;
constexpr int32_t kVcmCodecNone = 7;

class VCMPacket {
 public:
  VCMPacket();
  // The payload stays the caller's; the packet only points at it.
  VCMPacket(const uint8_t* ptr, uint32_t size, const TavroRtcRTPHeader& rtpHeader);

  void Reset();
  bool IsH26x() const { return codec == kVcmCodecH264 || codec == kVcmCodecH265; }

  uint8_t payloadType;
  uint32_t timestamp;
  uint16_t seqNum;
  const uint8_t* dataPtr;
  uint32_t sizeBytes;
  bool markerBit;
  FrameType frameType;
  int32_t streamType;
  int32_t codec;
  bool isFirstPacket;
  int32_t completeNALU;  // VCMNaluCompleteness
  bool insertStartCode;
  int32_t width;
  int32_t height;
  RTPVideoHeader codecSpecificHeader;
  int64_t captureTimeMs;
  uint8_t rotation;  // quarter turns
  uint8_t packetizationVersion;
  int32_t fecIndex;
  int32_t fecMode;
  int32_t fecPkgs;
  int32_t fecTotal;
  // Bytes this packet takes in its frame's buffer (room for start codes included).
  uint32_t regionBytes;

 private:
  void CopyCodecSpecifics(const RTPVideoHeader& videoHeader);
};

}  // namespace TavroRTC
