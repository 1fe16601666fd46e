// Small RTP tools: the bounded header reader, big-endian helpers, NTP to
// RTP time, the VP8 payload-descriptor reader and the payload records of
// the payload registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

class Clock;
class RtpHeaderExtensionMap;

constexpr int kRtpPayloadNameSize = 32;

struct AudioPayload {
  uint32_t frequency;
  uint8_t channels;
  uint32_t rate;
};

struct VideoPayload {
  RtpVideoCodecTypes videoCodecType;
  uint32_t maxRate;
};

union PayloadUnion {
  AudioPayload Audio;
  VideoPayload Video;
};

namespace RtpUtility {

struct Payload {
  char name[kRtpPayloadNameSize];
  bool audio;
  PayloadUnion typeSpecific;
};

void WriteUWord32(uint8_t* data, uint32_t value);
void WriteUWord24(uint8_t* data, uint32_t value);
void WriteUWord16(uint8_t* data, uint16_t value);
uint16_t ReadUWord16(const uint8_t* data);
uint32_t ReadUWord24(const uint8_t* data);
uint32_t ReadUWord32(const uint8_t* data);

// Case-insensitive comparison of at most n characters.
bool StringCompare(const char* a, const char* b, uint32_t n);
uint32_t Pow2(uint8_t exponent);
uint32_t ConvertNtpTimeToRtp(uint32_t seconds, uint32_t fraction, uint32_t frequency);
uint32_t ConvertNtpTimeToMs(uint32_t seconds, uint32_t fraction);
// The shared real-time clock when none is given.
uint32_t GetCurrentRtp(Clock* clock, uint32_t frequency);
const char* FrameTypeName(FrameType type);

class RTPHeaderParser {
 public:
  RTPHeaderParser(const uint8_t* data, size_t length);

  bool IsRtcp() const;
  // Fills the record; true for a well-formed RTP packet. Without a map the
  // extension block is stepped over unread.
  bool Parse(RTPHeader& header, const RtpHeaderExtensionMap* map = nullptr) const;
  bool ParseRtcp(RTPHeader* header) const;

 private:
  void ParseOneByteExtension(RTPHeader& header, const RtpHeaderExtensionMap* map,
                             const uint8_t* begin, const uint8_t* end) const;

  const uint8_t* const begin_;
  const uint8_t* const end_;
};

struct VideoPayloadInfo {
  RtpVideoCodecTypes codecType;
  int frameType;  // 0 key, 1 delta
  bool nonReferenceFrame;
  bool beginningOfPartition;
  int partitionID;
  bool hasPictureID;
  bool hasTl0PicIdx;
  bool hasTID;
  bool hasKeyIdx;
  int pictureID;
  int tl0PicIdx;
  int tID;
  bool layerSync;
  int keyIdx;
  int frameWidth;
  int frameHeight;
  const uint8_t* data;
  uint16_t dataLength;
};

class VideoPayloadParser {
 public:
  VideoPayloadParser(int32_t id, const uint8_t* payload, uint16_t length,
                     RtpVideoCodecTypes type);
  bool Parse(VideoPayloadInfo& info) const;

 private:
  bool ParseVp8(VideoPayloadInfo& info) const;

  const uint8_t* const data_;
  const uint16_t length_;
  const RtpVideoCodecTypes type_;
};

}  // namespace RtpUtility
}  // namespace TavroRTC
