#include "media_engine/coded_rtp_packets.h"

#include <memory>

#include "media_engine/rtp_packet_builder.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

namespace tavro {
namespace me_test {
namespace {

using Payloads = std::vector<std::vector<uint8_t>>;

bool CutVp8(const CodedFrame& frame, int index, int maxPayload, Payloads* out) {
  TavroRTC::RTPVideoHeaderVP8 hdr{};
  hdr.nonReference = false;
  hdr.pictureId = static_cast<int16_t>(index & 0x7FFF);
  hdr.tl0PicIdx = TavroRTC::kNoTl0PicIdx;
  hdr.temporalIdx = TavroRTC::kNoTemporalIdx;
  hdr.layerSync = false;
  hdr.keyIdx = TavroRTC::kNoKeyIdx;
  hdr.partitionId = 0;
  hdr.beginningOfPartition = true;
  TavroRTC::RtpFormatVp8 packetizer(frame.data.data(), static_cast<uint32_t>(frame.data.size()),
                                    hdr, maxPayload);
  std::vector<uint8_t> buffer(static_cast<size_t>(maxPayload) + 64);
  for (int guard = 0; guard < 10000; ++guard) {
    int bytes = 0, left = 0;
    bool last = false;
    if (packetizer.NextPacket(buffer.data(), &bytes, &last, &left) < 0) return false;
    out->emplace_back(buffer.begin(), buffer.begin() + bytes);
    if (last) return true;
  }
  return false;
}

bool CutH264(const CodedFrame& frame, int maxPayload, Payloads* out) {
  // The NAL units back to back, each one a fragment of the table.
  std::vector<uint8_t> units;
  TavroRTC::RTPFragmentationHeader table;
  const Payloads nals = SplitAnnexB(frame.data);
  table.VerifyAndAllocateFragmentationHeader(nals.size());
  for (size_t i = 0; i < nals.size(); ++i) {
    table.fragmentationOffset[i] = static_cast<uint32_t>(units.size());
    table.fragmentationLength[i] = static_cast<uint32_t>(nals[i].size());
    units.insert(units.end(), nals[i].begin(), nals[i].end());
  }
  if (nals.empty()) return false;
  std::unique_ptr<TavroRTC::RtpPacketizer> packetizer(TavroRTC::RtpPacketizer::Create(
      TavroRTC::kRtpVideoH264, static_cast<size_t>(maxPayload), nullptr,
      frame.key ? TavroRTC::kVideoFrameKey : TavroRTC::kVideoFrameDelta));
  if (!packetizer) return false;
  packetizer->SetPayloadData(units.data(), units.size(), 0, &table);
  std::vector<uint8_t> buffer(static_cast<size_t>(maxPayload) + 64);
  for (int guard = 0; guard < 10000; ++guard) {
    size_t bytes = 0;
    bool last = false;
    if (!packetizer->NextPacket(buffer.data(), &bytes, &last)) return false;
    out->emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(bytes));
    if (last) return true;
  }
  return false;
}

}  // namespace

std::vector<RtpVideoPacket> PacketizeStream(const std::vector<CodedFrame>& frames,
                                            const RtpVideoOptions& options) {
  std::vector<RtpVideoPacket> packets;
  uint16_t sequence = options.firstSequence;
  for (size_t i = 0; i < frames.size(); ++i) {
    Payloads payloads;
    bool ok = false;
    if (options.codec == StreamCodec::kVp8)
      ok = CutVp8(frames[i], static_cast<int>(i), options.maxPayload, &payloads);
    else if (options.codec == StreamCodec::kH264)
      ok = CutH264(frames[i], options.maxPayload, &payloads);
    if (!ok) return {};
    for (size_t p = 0; p < payloads.size(); ++p) {
      RtpPacketBuilder b;
      b.payload_type = options.payloadType;
      b.sequence_number = sequence++;
      // Stamped at presentation (capture) time; frames go out in decode order.
      b.timestamp = options.firstTimestamp + static_cast<uint32_t>(frames[i].pts * 90000 / options.fps);
      b.ssrc = options.ssrc;
      b.marker = p + 1 == payloads.size();
      b.payload = std::move(payloads[p]);
      packets.push_back(RtpVideoPacket{b.Build(), static_cast<int>(i), frames[i].key,
                                       static_cast<int>(p), static_cast<int>(payloads.size())});
    }
  }
  return packets;
}

}  // namespace me_test
}  // namespace tavro
