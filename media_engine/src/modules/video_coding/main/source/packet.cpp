#include "modules/video_coding/main/source/packet.h"

namespace TavroRTC {

VCMPacket::VCMPacket() { Reset(); }

VCMPacket::VCMPacket(const uint8_t* ptr, uint32_t size, const TavroRtcRTPHeader& rtpHeader) {
  Reset();
  payloadType = rtpHeader.header.payloadType;
  timestamp = rtpHeader.header.timestamp;
  seqNum = rtpHeader.header.sequenceNumber;
  dataPtr = ptr;
  sizeBytes = size;
  markerBit = rtpHeader.header.markerBit;
  frameType = rtpHeader.frameType;
  captureTimeMs = rtpHeader.captureTimeMs;
  rotation = rtpHeader.header.extension.videoRotation;
  packetizationVersion = rtpHeader.packetizationVersion;
  fecIndex = rtpHeader.fec.index;
  fecMode = rtpHeader.fec.mode;
  fecPkgs = rtpHeader.fec.parityCount;
  fecTotal = rtpHeader.fec.total;
  streamType = rtpHeader.type.Video.simulcastIdx == 1 ? 1 : 0;
  CopyCodecSpecifics(rtpHeader.type.Video);
}

void VCMPacket::Reset() {
  payloadType = 0;
  timestamp = 0;
  seqNum = 0;
  dataPtr = nullptr;
  sizeBytes = 0;
  markerBit = false;
  frameType = kFrameEmpty;
  streamType = 0;
  codec = kVcmCodecNone;
  isFirstPacket = false;
  completeNALU = kNaluUnset;
  insertStartCode = false;
  width = 0;
  height = 0;
  codecSpecificHeader = RTPVideoHeader{};
  captureTimeMs = 0;
  rotation = 0;
  packetizationVersion = 0;
  fecIndex = 0;
  fecMode = 0;
  fecPkgs = 0;
  fecTotal = 0;
  regionBytes = 0;
}

void VCMPacket::CopyCodecSpecifics(const RTPVideoHeader& videoHeader) {
  codecSpecificHeader = videoHeader;
  isFirstPacket = videoHeader.isFirstPacket;
  width = videoHeader.width;
  height = videoHeader.height;
  switch (videoHeader.codec) {
    case kRtpVideoVp8:
      codec = kVcmCodecVp8;
      completeNALU = isFirstPacket ? kNaluStart : kNaluIncomplete;
      if (markerBit) completeNALU = isFirstPacket ? kNaluComplete : kNaluEnd;
      break;
    case kRtpVideoH264:
    case kRtpVideoH265:
      codec = videoHeader.codec == kRtpVideoH264 ? kVcmCodecH264 : kVcmCodecH265;
      if (videoHeader.codecHeader.H26x.packetization_type == kH26xFragmented) {
        // A fragment ends its unit when the FU header's end bit is set.
        const uint32_t fu_header = codec == kVcmCodecH264 ? 1 : 2;
        const bool end = dataPtr != nullptr && sizeBytes > fu_header &&
                         (dataPtr[fu_header] & 0x40) != 0;
        completeNALU = isFirstPacket ? (end ? kNaluComplete : kNaluStart)
                                     : (end ? kNaluEnd : kNaluIncomplete);
      } else {
        completeNALU = kNaluComplete;
      }
      // Each unit that starts here gets its own start code.
      insertStartCode = isFirstPacket;
      break;
    default:
      codec = kVcmCodecNone;
      break;
  }
}

}  // namespace TavroRTC
