#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <strings.h>

#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace RtpUtility {

void WriteUWord32(uint8_t* data, uint32_t value) {
  data[0] = static_cast<uint8_t>(value >> 24);
  data[1] = static_cast<uint8_t>(value >> 16);
  data[2] = static_cast<uint8_t>(value >> 8);
  data[3] = static_cast<uint8_t>(value);
}

void WriteUWord24(uint8_t* data, uint32_t value) {
  data[0] = static_cast<uint8_t>(value >> 16);
  data[1] = static_cast<uint8_t>(value >> 8);
  data[2] = static_cast<uint8_t>(value);
}

void WriteUWord16(uint8_t* data, uint16_t value) {
  data[0] = static_cast<uint8_t>(value >> 8);
  data[1] = static_cast<uint8_t>(value);
}

uint16_t ReadUWord16(const uint8_t* data) { return static_cast<uint16_t>((data[0] << 8) | data[1]); }

uint32_t ReadUWord24(const uint8_t* data) {
  return (static_cast<uint32_t>(data[0]) << 16) | (static_cast<uint32_t>(data[1]) << 8) | data[2];
}

uint32_t ReadUWord32(const uint8_t* data) {
  return (static_cast<uint32_t>(data[0]) << 24) | ReadUWord24(data + 1);
}

bool StringCompare(const char* a, const char* b, uint32_t n) { return strncasecmp(a, b, n) == 0; }

uint32_t Pow2(uint8_t exponent) { return 1u << (exponent % 32); }

uint32_t ConvertNtpTimeToRtp(uint32_t seconds, uint32_t fraction, uint32_t frequency) {
  const float frac = static_cast<float>(fraction) / 4294967296.0f * static_cast<float>(frequency);
  return seconds * frequency + static_cast<uint32_t>(frac);
}

uint32_t ConvertNtpTimeToMs(uint32_t seconds, uint32_t fraction) {
  const float frac = static_cast<float>(fraction) / 4294967296.0f * 1000.0f;
  return seconds * 1000u + static_cast<uint32_t>(frac);
}

uint32_t GetCurrentRtp(Clock* clock, uint32_t frequency) {
  Clock* c = clock != nullptr ? clock : Clock::SystemClockInstance();
  uint32_t seconds = 0;
  uint32_t fraction = 0;
  c->NtpNow(&seconds, &fraction);
  return ConvertNtpTimeToRtp(seconds, fraction, frequency);
}

const char* FrameTypeName(FrameType type) {
  switch (type) {
    case kFrameEmpty:
      return "empty";
    case kAudioFrameSpeech:
      return "audio_speech";
    case kAudioFrameCN:
      return "audio_cn";
    case kVideoFrameKey:
      return "video_key";
    case kVideoFrameDelta:
      return "video_delta";
    case kVideoFrameB:
      return "video_b";
    case kVideoFrameFESK:
      return "video_fesk";
  }
  return "";
}

RTPHeaderParser::RTPHeaderParser(const uint8_t* data, size_t length)
    : begin_(data), end_(data != nullptr ? data + length : nullptr) {}

bool RTPHeaderParser::IsRtcp() const {
  if (end_ - begin_ < 4) return false;
  if ((begin_[0] >> 6) != 2) return false;
  const uint8_t pt = begin_[1];
  return pt == 192 || pt == 195 || (pt >= 200 && pt <= 207);
}

bool RTPHeaderParser::ParseRtcp(RTPHeader* header) const {
  TAVRO_CHECK(header != nullptr);
  if (end_ - begin_ < 8) return false;
  if ((begin_[0] >> 6) != 2) return false;
  header->payloadType = begin_[1];
  header->ssrc = ReadUWord32(begin_ + 4);
  header->headerLength = static_cast<uint16_t>((ReadUWord16(begin_ + 2) + 1) * 4);
  return true;
}

bool RTPHeaderParser::Parse(RTPHeader& header, const RtpHeaderExtensionMap* map) const {
  const ptrdiff_t length = end_ - begin_;
  if (length < 12) return false;
  if ((begin_[0] >> 6) != 2) return false;
  const bool padding = (begin_[0] & 0x20) != 0;
  const bool extension = (begin_[0] & 0x10) != 0;
  const uint8_t cc = begin_[0] & 0x0F;
  if (length < 12 + 4 * cc) return false;

  header.markerBit = (begin_[1] & 0x80) != 0;
  header.payloadType = begin_[1] & 0x7F;
  header.sequenceNumber = ReadUWord16(begin_ + 2);
  header.timestamp = ReadUWord32(begin_ + 4);
  header.ssrc = ReadUWord32(begin_ + 8);
  header.numCSRCs = cc;
  const uint8_t* ptr = begin_ + 12;
  for (int i = 0; i < cc; ++i, ptr += 4) header.arrOfCSRCs[i] = ReadUWord32(ptr);
  header.paddingLength = padding ? end_[-1] : 0;
  header.extension.transmissionTimeOffset = 0;
  header.extension.absoluteSendTime = 0;
  header.headerLength = static_cast<uint16_t>(12 + 4 * cc);

  if (extension) {
    if (end_ - ptr < 4) return false;
    header.headerLength = static_cast<uint16_t>(header.headerLength + 4);
    const uint16_t profile = ReadUWord16(ptr);
    // The word count in bytes, held in 16 bits as the header length is.
    const uint16_t block = static_cast<uint16_t>(ReadUWord16(ptr + 2) * 4);
    ptr += 4;
    if (end_ - ptr < block) return false;
    if (profile == kRtpOneByteHeaderProfile) ParseOneByteExtension(header, map, ptr, ptr + block);
    header.headerLength = static_cast<uint16_t>(header.headerLength + block);
  }
  return header.headerLength + header.paddingLength <= length;
}

void RTPHeaderParser::ParseOneByteExtension(RTPHeader& header, const RtpHeaderExtensionMap* map,
                                            const uint8_t* ptr, const uint8_t* end) const {
  if (map == nullptr) return;
  while (end - ptr > 0) {
    const uint8_t id = *ptr >> 4;
    const uint8_t len = *ptr & 0x0F;
    ++ptr;
    if (id == 15) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Ext id: 15 encountered, parsing terminated.");
      return;
    }
    RTPExtensionType type = kExtNone;
    if (map->GetType(id, &type) != 0) return;
    // Every element's data must lie inside the block.
    if (end - ptr < len + 1) return;
    switch (type) {
      case kExtTransmissionTimeOffset: {
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect transmission time offset len: %d",
                     len);
          return;
        }
        int32_t v = static_cast<int32_t>(ReadUWord24(ptr));
        if (v & 0x800000) v |= static_cast<int32_t>(0xFF000000u);
        header.extension.transmissionTimeOffset = v;
        break;
      }
      case kExtAbsoluteSendTime:
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect absolute send time len: %d", len);
          return;
        }
        header.extension.absoluteSendTime = ReadUWord24(ptr);
        break;
      case kExtVideoRotation:
        if (len != 0) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect cvo len: %d", len);
          return;
        }
        header.extension.videoRotation = ptr[0];
        break;
      case kExtFrameId:
        if (len != 3) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect frame id len: %d", len);
          return;
        }
        header.extension.frameId = ReadUWord32(ptr);
        break;
      default:
        break;
    }
    ptr += len + 1;
    // Padding runs (counted in 8 bits) between and after elements.
    uint8_t run = 0;
    for (const uint8_t* q = ptr; end - q > 0 && *q == 0; ++q) ++run;
    ptr += run;
  }
}

VideoPayloadParser::VideoPayloadParser(int32_t /*id*/, const uint8_t* payload, uint16_t length,
                                       RtpVideoCodecTypes type)
    : data_(payload), length_(payload != nullptr ? length : 0), type_(type) {}

bool VideoPayloadParser::Parse(VideoPayloadInfo& info) const {
  info.codecType = type_;
  if (type_ != kRtpVideoVp8) return false;
  return ParseVp8(info);
}

bool VideoPayloadParser::ParseVp8(VideoPayloadInfo& info) const {
  const uint8_t* p = data_;
  int left = length_;
  if (left < 1) return false;
  const uint8_t first = p[0];
  info.nonReferenceFrame = (first & 0x20) != 0;
  info.beginningOfPartition = (first & 0x10) != 0;
  info.partitionID = first & 0x0F;
  info.hasPictureID = info.hasTl0PicIdx = info.hasTID = info.hasKeyIdx = false;
  info.pictureID = -1;
  info.tl0PicIdx = -1;
  info.tID = -1;
  info.layerSync = false;
  info.keyIdx = -1;
  info.frameWidth = 0;
  info.frameHeight = 0;
  if (info.partitionID > 8) return false;
  ++p;
  --left;
  if (first & 0x80) {
    if (left < 1) return false;
    const uint8_t ext = *p++;
    --left;
    info.hasPictureID = (ext & 0x80) != 0;
    info.hasTl0PicIdx = (ext & 0x40) != 0;
    info.hasTID = (ext & 0x20) != 0;
    info.hasKeyIdx = (ext & 0x10) != 0;
    if (info.hasPictureID) {
      if (left < 1) return false;
      info.pictureID = *p & 0x7F;
      if (*p & 0x80) {
        if (left < 2) return false;
        info.pictureID = (info.pictureID << 8) | p[1];
        ++p;
        --left;
      }
      ++p;
      --left;
    }
    if (info.hasTl0PicIdx) {
      if (left < 1) return false;
      info.tl0PicIdx = *p++;
      --left;
    }
    if (info.hasTID || info.hasKeyIdx) {
      if (left < 1) return false;
      if (info.hasTID) {
        info.tID = (*p >> 6) & 0x03;
        info.layerSync = (*p & 0x20) != 0;
      }
      if (info.hasKeyIdx) info.keyIdx = *p & 0x1F;
      ++p;
      --left;
    }
  }
  // The receiver counts and writes refusals at most once a second.
  if (left <= 0) return false;
  if (info.beginningOfPartition && info.partitionID == 0) {
    info.frameType = (p[0] & 0x01) ? 1 : 0;
    if (info.frameType == 0) {
      if (left < 10) return false;
      // A key frame carries its start code and a picture size: a delta
      // frame damaged in its key-frame bit declares no size.
      if (p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) return false;
      info.frameWidth = ((p[7] << 8) | p[6]) & 0x3FFF;
      info.frameHeight = ((p[9] << 8) | p[8]) & 0x3FFF;
      if (info.frameWidth == 0 || info.frameHeight == 0) return false;
    }
  } else {
    info.frameType = 1;
  }
  info.data = p;
  info.dataLength = static_cast<uint16_t>(left);
  return true;
}

}  // namespace RtpUtility
}  // namespace TavroRTC
