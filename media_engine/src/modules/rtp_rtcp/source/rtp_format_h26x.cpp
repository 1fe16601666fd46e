#include "modules/rtp_rtcp/source/rtp_format_h26x.h"

#include <cstring>

#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/rtp_rtcp/source/h265_sps_parser.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr uint8_t kH264FuA = 28;
constexpr uint8_t kH264StapA = 24;
constexpr uint8_t kH264Sei = 6;
constexpr uint8_t kH264Sps = 7;
constexpr uint8_t kH264TypeMask = 0x1F;
constexpr uint8_t kH264FNriMask = 0xE0;
constexpr uint8_t kH265Ap = 48;
constexpr uint8_t kH265Fu = 49;
constexpr uint8_t kH265Sps = 33;
constexpr uint8_t kSBit = 0x80;
constexpr uint8_t kEBit = 0x40;

const H26xFormat kH264Format = {"RtpPacketizerH264", 1, 2, 1, 5, true};
const H26xFormat kH265Format = {"RtpPacketizerH265", 2, 3, 2, 6, false};

size_t CeilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

uint8_t H265Type(uint8_t first_header_byte) { return (first_header_byte >> 1) & 0x3F; }

bool H265IsKey(uint8_t type) {
  return (type >= 16 && type <= 21) || (type >= 32 && type <= 34) || type == 39 || type == 40;
}

// The 16-bit length-prefixed units after `offset` must tile the payload.
bool UnitsTile(const uint8_t* data, size_t length, size_t offset) {
  while (offset < length) {
    if (length - offset < 2) return false;
    const size_t unit = (static_cast<size_t>(data[offset]) << 8) | data[offset + 1];
    offset += 2;
    if (unit > length - offset) return false;
    offset += unit;
  }
  return true;
}

}  // namespace

RtpPacketizer* RtpPacketizer::Create(RtpVideoCodecTypes type, size_t max_payload_len,
                                     const RTPVideoTypeHeader*, FrameType) {
  switch (type) {
    case kRtpVideoH264:
      return new RtpPacketizerH264(max_payload_len);
    case kRtpVideoH265:
      return new RtpPacketizerH265(max_payload_len);
    default:
      return nullptr;
  }
}

RtpDepacketizer* RtpDepacketizer::Create(RtpVideoCodecTypes type) {
  switch (type) {
    case kRtpVideoH264:
      return new RtpDepacketizerH264();
    case kRtpVideoH265:
      return new RtpDepacketizerH265();
    default:
      return nullptr;
  }
}

RtpPacketizerH26x::RtpPacketizerH26x(const H26xFormat& format, size_t max_payload_len)
    : format_(format), max_payload_len_(max_payload_len) {}

RtpPacketizerH26x::~RtpPacketizerH26x() = default;

void RtpPacketizerH26x::SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                                       int fragment_alignment,
                                       const RTPFragmentationHeader* fragmentation) {
  TAVRO_CHECK(packets_.empty());
  TAVRO_CHECK(fragmentation != nullptr);
  payload_data_ = payload_data;
  payload_size_ = payload_size;
  fragmentation_.CopyFrom(*fragmentation);
  packet_count_ = 0;
  GeneratePacketList(fragment_alignment);
}

void RtpPacketizerH26x::GeneratePacketList(int alignment) {
  for (size_t i = 0; i < fragmentation_.fragmentationVectorSize;) {
    TAVRO_CHECK_LE(static_cast<size_t>(fragmentation_.fragmentationOffset[i]) +
                       fragmentation_.fragmentationLength[i],
                   payload_size_);
    if (fragmentation_.fragmentationLength[i] > max_payload_len_) {
      PacketizeFragments(i, alignment);
      ++i;
    } else {
      i = PacketizeAggregate(i);
    }
  }
}

void RtpPacketizerH26x::PacketizeFragments(size_t index, int alignment) {
  const size_t h = format_.nal_header_size;
  const size_t n = fragmentation_.fragmentationLength[index];
  const size_t offset = fragmentation_.fragmentationOffset[index];
  TAVRO_CHECK_GT(n, h);
  TAVRO_CHECK_GT(max_payload_len_, format_.fu_header_size);
  const size_t body = n - h;
  const size_t count = CeilDiv(body, max_payload_len_ - format_.fu_header_size);
  size_t size = CeilDiv(body, count);
  if (alignment > 0) {
    const size_t a = static_cast<size_t>(alignment);
    const size_t d = CeilDiv(body, size);
    if (d % a != 0) {
      const uint32_t e = static_cast<uint32_t>((d / a + 1) * a);
      const size_t aligned = CeilDiv(body, e);
      if (static_cast<double>(aligned) >= 0.6 * static_cast<double>(size) && e + e / a <= 255) {
        size = aligned;
      }
    }
  }
  Packet p{};
  p.header[0] = payload_data_[offset];
  p.header[1] = h > 1 ? payload_data_[offset + 1] : 0;
  for (size_t done = 0; done < body; done += size) {
    p.offset = offset + h + done;
    p.size = body - done < size ? body - done : size;
    p.first_fragment = done == 0;
    p.last_fragment = done + p.size == body;
    p.aggregated = false;
    packets_.push_back(p);
    ++packet_count_;
  }
}

size_t RtpPacketizerH26x::PacketizeAggregate(size_t index) {
  size_t room = max_payload_len_;
  size_t header_room = 0;
  const size_t start = index;
  while (true) {
    const size_t length = fragmentation_.fragmentationLength[index];
    const size_t offset = fragmentation_.fragmentationOffset[index];
    TAVRO_CHECK_GT(length, 0u);
    TAVRO_CHECK_LE(length + header_room, room);
    Packet p{};
    p.offset = offset;
    p.size = length;
    p.first_fragment = index == start;
    p.aggregated = true;
    p.header[0] = payload_data_[offset];
    p.header[1] = length > 1 ? payload_data_[offset + 1] : 0;
    packets_.push_back(p);
    room -= length + header_room;
    const bool sei = format_.sei_ends_aggregate && IsSei(payload_data_ + offset);
    header_room = index == start ? format_.first_aggregate_room : 2;
    ++index;
    if (index >= fragmentation_.fragmentationVectorSize || sei) break;
    if (header_room + fragmentation_.fragmentationLength[index] > room) break;
  }
  packets_.back().last_fragment = true;
  ++packet_count_;
  return index;
}

bool RtpPacketizerH26x::NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) {
  *bytes_to_send = 0;
  if (packets_.empty()) {
    *last_packet = true;
    return false;
  }
  const Packet front = packets_.front();
  if (front.first_fragment && front.last_fragment) {
    std::memcpy(buffer, payload_data_ + front.offset, front.size);
    *bytes_to_send = front.size;
    packets_.pop_front();
  } else if (front.aggregated) {
    NextAggregatePacket(buffer, bytes_to_send);
  } else {
    WriteFuHeader(front, buffer);
    std::memcpy(buffer + format_.fu_header_size, payload_data_ + front.offset, front.size);
    *bytes_to_send = front.size + format_.fu_header_size;
    packets_.pop_front();
  }
  TAVRO_CHECK_LE(*bytes_to_send, max_payload_len_);
  *last_packet = packets_.empty();
  return true;
}

void RtpPacketizerH26x::NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send) {
  Packet p = packets_.front();
  TAVRO_CHECK(p.first_fragment);
  WriteAggregationHeader(p, buffer);
  size_t index = format_.aggregation_header_size;
  while (true) {
    buffer[index] = static_cast<uint8_t>(p.size >> 8);
    buffer[index + 1] = static_cast<uint8_t>(p.size);
    index += 2;
    std::memcpy(buffer + index, payload_data_ + p.offset, p.size);
    index += p.size;
    packets_.pop_front();
    if (p.last_fragment) break;
    TAVRO_CHECK(!packets_.empty());
    p = packets_.front();
    TAVRO_CHECK(!p.first_fragment);
  }
  *bytes_to_send = index;
}

RtpPacketizerH264::RtpPacketizerH264(size_t max_payload_len)
    : RtpPacketizerH26x(kH264Format, max_payload_len) {}

void RtpPacketizerH264::WriteFuHeader(const Packet& packet, uint8_t* buffer) const {
  buffer[0] = static_cast<uint8_t>((packet.header[0] & kH264FNriMask) | kH264FuA);
  buffer[1] = static_cast<uint8_t>((packet.first_fragment ? kSBit : 0) |
                                   (packet.last_fragment ? kEBit : 0) |
                                   (packet.header[0] & kH264TypeMask));
}

void RtpPacketizerH264::WriteAggregationHeader(const Packet& first, uint8_t* buffer) const {
  buffer[0] = static_cast<uint8_t>((first.header[0] & kH264FNriMask) | kH264StapA);
}

bool RtpPacketizerH264::IsSei(const uint8_t* nal) const {
  return (nal[0] & kH264TypeMask) == kH264Sei;
}

RtpPacketizerH265::RtpPacketizerH265(size_t max_payload_len)
    : RtpPacketizerH26x(kH265Format, max_payload_len) {}

void RtpPacketizerH265::WriteFuHeader(const Packet& packet, uint8_t* buffer) const {
  buffer[0] = 0x62;  // type 49, layer 0
  buffer[1] = 0x01;  // TID 1
  buffer[2] = static_cast<uint8_t>((packet.first_fragment ? kSBit : 0) |
                                   (packet.last_fragment ? kEBit : 0) | H265Type(packet.header[0]));
}

void RtpPacketizerH265::WriteAggregationHeader(const Packet&, uint8_t* buffer) const {
  buffer[0] = 0x60;  // type 48, layer 0
  buffer[1] = 0x01;
}

bool RtpDepacketizerH264::Parse(ParsedPayload* parsed, uint8_t* data, size_t length,
                                bool keep_fu_header) {
  if (length == 0) {
    TAVRO_TRACE_DROPS("empty payloads", kTraceWarning, kTraceRtpRtcp, 0, "Empty payload.");
    return false;
  }
  keep_fu_header_ = keep_fu_header;
  parsed->video_header = RTPVideoHeader{};
  parsed->video_header.codec = kRtpVideoH264;
  const uint8_t type = data[0] & kH264TypeMask;
  if (type == kH264FuA) {
    if (!ParseFuA(parsed, data, length)) return false;
  } else if (!ProcessStapAOrSingleNalu(parsed, data, length)) {
    return false;
  }
  if (keep_fu_header_) {
    parsed->payload = data;
    parsed->payload_length = length;
  }
  return true;
}

bool RtpDepacketizerH264::ParseFuA(ParsedPayload* parsed, uint8_t* data, size_t length) {
  if (length < 2) return false;
  const uint8_t fnri = data[0] & kH264FNriMask;
  const uint8_t original_type = data[1] & kH264TypeMask;
  const bool first = (data[1] & kSBit) != 0;
  size_t offset = 2;
  if (first && !keep_fu_header_) {
    data[1] = static_cast<uint8_t>(fnri | original_type);
    offset = 1;
  }
  parsed->payload = data + offset;
  parsed->payload_length = length - offset;
  parsed->frame_type = original_type == 5 ? kVideoFrameKey : kVideoFrameDelta;
  parsed->video_header.isFirstPacket = first;
  parsed->video_header.codecHeader.H26x.packetization_type = kH26xFragmented;
  parsed->video_header.codecHeader.H26x.nalu_type = original_type;
  return true;
}

bool RtpDepacketizerH264::ProcessStapAOrSingleNalu(ParsedPayload* parsed, uint8_t* data,
                                                   size_t length) {
  parsed->video_header.isFirstPacket = true;
  parsed->payload = data;
  parsed->payload_length = length;
  uint8_t nal_type = data[0] & kH264TypeMask;
  const uint8_t* sps = data + 1;
  if (nal_type == kH264StapA) {
    if (length <= 3) return false;
    if (!UnitsTile(data, length, 1)) return false;
    parsed->video_header.codecHeader.H26x.packetization_type = kH26xAggregated;
    nal_type = data[3] & kH264TypeMask;
    sps = data + 4;
  } else {
    parsed->video_header.codecHeader.H26x.packetization_type = kH26xSingleNalu;
  }
  parsed->video_header.codecHeader.H26x.nalu_type = nal_type;
  const size_t sps_length = static_cast<size_t>(data + length - sps);
  switch (nal_type) {
    case kH264Sps: {
      H264SpsParser parser(sps, sps_length);
      if (parser.Parse()) {
        parsed->video_header.width = parser.width();
        parsed->video_header.height = parser.height();
      }
      parsed->frame_type = kVideoFrameKey;
      break;
    }
    case 5:
    case 6:
    case 8:
      parsed->frame_type = kVideoFrameKey;
      break;
    default:
      parsed->frame_type = kVideoFrameDelta;
      break;
  }
  return true;
}

bool RtpDepacketizerH265::Parse(ParsedPayload* parsed, uint8_t* data, size_t length,
                                bool keep_fu_header) {
  keep_fu_header_ = keep_fu_header;
  if (length == 0) return false;
  parsed->video_header = RTPVideoHeader{};
  parsed->video_header.codec = kRtpVideoH265;
  const uint8_t type = H265Type(data[0]);
  if (type == kH265Fu) {
    if (length <= 2) return false;
    const uint8_t fu_type = data[2] & 0x3F;
    const bool first = (data[2] & kSBit) != 0;
    size_t offset = 3;
    if (first && !keep_fu_header_) {
      const uint8_t layer_tid = data[1];
      data[1] = static_cast<uint8_t>((data[0] & 0x80) | (fu_type << 1));
      data[2] = static_cast<uint8_t>(layer_tid & 0x03);
      offset = 1;
    }
    parsed->payload = keep_fu_header_ ? data : data + offset;
    parsed->payload_length = keep_fu_header_ ? length : length - offset;
    parsed->frame_type = (fu_type >= 16 && fu_type <= 21) ? kVideoFrameKey : kVideoFrameDelta;
    parsed->video_header.isFirstPacket = first;
    parsed->video_header.codecHeader.H26x.packetization_type = kH26xFragmented;
    parsed->video_header.codecHeader.H26x.nalu_type = fu_type;
    return true;
  }
  parsed->video_header.isFirstPacket = true;
  parsed->payload = data;
  parsed->payload_length = length;
  uint8_t nal_type = type;
  const uint8_t* sps = nullptr;
  if (type == kH265Ap) {
    if (length <= 4) return false;
    if (!UnitsTile(data, length, 2)) return false;
    parsed->video_header.codecHeader.H26x.packetization_type = kH26xAggregated;
    nal_type = H265Type(data[4]);
    const size_t first_unit = (static_cast<size_t>(data[2]) << 8) | data[3];
    if (nal_type == kH265Sps && first_unit > 2) sps = data + 6;
    if (sps != nullptr) {
      H265SpsParser parser(sps, first_unit - 2);
      if (parser.Parse()) {
        parsed->video_header.width = parser.width();
        parsed->video_header.height = parser.height();
      }
    }
  } else {
    parsed->video_header.codecHeader.H26x.packetization_type = kH26xSingleNalu;
    if (type == kH265Sps && length > 2) {
      H265SpsParser parser(data + 2, length - 2);
      if (parser.Parse()) {
        parsed->video_header.width = parser.width();
        parsed->video_header.height = parser.height();
      }
    }
  }
  parsed->video_header.codecHeader.H26x.nalu_type = nal_type;
  parsed->frame_type = H265IsKey(nal_type) ? kVideoFrameKey : kVideoFrameDelta;
  return true;
}

}  // namespace TavroRTC
