// Cuts real encoded frames into received packets the way the receive path
// hands them to the jitter buffer, and builds Reed-Solomon groups.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine/coded_streams.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/vbfec/rs_coder.h"
#include "modules/video_coding/main/source/packet.h"

namespace TavroRTC {
namespace test {

using Bytes = std::vector<uint8_t>;

// One packet as it left the depacketizer (or raw, for FEC mode 3).
struct WirePacket {
  Bytes payload;
  RTPVideoHeader header{};
  bool marker = false;
};

inline RtpVideoCodecTypes RtpKind(tavro::me_test::StreamCodec codec) {
  return codec == tavro::me_test::StreamCodec::kH265 ? kRtpVideoH265 : kRtpVideoH264;
}

// The frame with every unit behind a 4-byte start code.
inline Bytes AnnexB4(const Bytes& frame) {
  Bytes out;
  for (const Bytes& nal : tavro::me_test::SplitAnnexB(frame)) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// Real packetizer, then the real depacketizer (keep_raw: payloads as sent).
inline std::vector<WirePacket> CutFrame(RtpVideoCodecTypes kind, const Bytes& annexb,
                                        size_t max_payload, bool keep_raw = false) {
  const std::vector<Bytes> nals = tavro::me_test::SplitAnnexB(annexb);
  Bytes data;
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(nals.size());
  for (size_t i = 0; i < nals.size(); ++i) {
    fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(data.size());
    fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nals[i].size());
    data.insert(data.end(), nals[i].begin(), nals[i].end());
  }
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kind, max_payload, nullptr, kVideoFrameKey));
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kind));
  packetizer->SetPayloadData(data.data(), data.size(), 0, &fragmentation);
  std::vector<WirePacket> out;
  Bytes buffer(max_payload);
  size_t bytes = 0;
  bool last = false;
  while (packetizer->NextPacket(buffer.data(), &bytes, &last)) {
    Bytes raw(buffer.begin(), buffer.begin() + static_cast<long>(bytes));
    Bytes work = raw;
    RtpDepacketizer::ParsedPayload parsed;
    if (!depacketizer->Parse(&parsed, work.data(), work.size(), keep_raw)) return {};
    WirePacket packet;
    packet.header = parsed.video_header;
    packet.payload = keep_raw ? raw : Bytes(parsed.payload, parsed.payload + parsed.payload_length);
    packet.marker = last;
    out.push_back(packet);
    if (last) break;
  }
  return out;
}

inline VCMPacket MakePacket(const WirePacket& wire, uint16_t seq, uint32_t timestamp, bool key,
                            uint8_t version = 10) {
  TavroRtcRTPHeader rtp{};
  rtp.header.sequenceNumber = seq;
  rtp.header.timestamp = timestamp;
  rtp.header.markerBit = wire.marker;
  rtp.header.payloadType = 107;
  rtp.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
  rtp.type.Video = wire.header;
  rtp.packetizationVersion = version;
  return VCMPacket(wire.payload.data(), static_cast<uint32_t>(wire.payload.size()), rtp);
}

// The header of one VP8 packet without picture ids: such frames are
// continuous by sequence number.
inline TavroRtcRTPHeader Vp8Header(uint16_t seq, uint32_t timestamp, bool key, bool first, bool marker) {
  TavroRtcRTPHeader rtp{};
  rtp.header.sequenceNumber = seq;
  rtp.header.timestamp = timestamp;
  rtp.header.markerBit = marker;
  rtp.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
  rtp.type.Video.codec = kRtpVideoVp8;
  rtp.type.Video.isFirstPacket = first;
  rtp.type.Video.codecHeader.VP8.pictureId = kNoPictureId;
  rtp.type.Video.codecHeader.VP8.temporalIdx = kNoTemporalIdx;
  rtp.type.Video.codecHeader.VP8.tl0PicIdx = kNoTl0PicIdx;
  rtp.type.Video.codecHeader.VP8.keyIdx = kNoKeyIdx;
  return rtp;
}

// Parity rows of a group: rows[k..k+m-1] over columns 0..length-1.
inline std::vector<Bytes> ParityRows(const std::vector<Bytes>& media_rows, int m, size_t length) {
  const int k = static_cast<int>(media_rows.size());
  std::vector<Bytes> parity(m, Bytes(length, 0));
  std::vector<uint8_t> word(255);
  for (size_t c = 0; c < length; ++c) {
    for (int j = 0; j < k; ++j) word[j] = c < media_rows[j].size() ? media_rows[j][c] : 0;
    rs_encode_shortened(word.data(), k, m);
    for (int p = 0; p < m; ++p) parity[p][c] = word[k + p];
  }
  return parity;
}

}  // namespace test
}  // namespace TavroRTC
