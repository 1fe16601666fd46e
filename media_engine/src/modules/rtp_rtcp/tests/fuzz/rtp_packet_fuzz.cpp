// libFuzzer entry for received RTP: the header and its extension block, the
// VP8 descriptor, both depacketizers and the RED/ULPFEC receiver read the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace {

class Sink : public TavroRTC::RecoveredPacketReceiver {
 public:
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace TavroRTC;
  if (size > 1500) return 0;
  std::vector<uint8_t> packet(data, data + size);
  RtpHeaderExtensionMap map;
  map.Register(kExtTransmissionTimeOffset, 1);
  map.Register(kExtAbsoluteSendTime, 2);
  map.Register(kExtVideoRotation, 3);
  map.Register(kExtFrameId, 4);
  map.Register(kExtAudioLevel, 5);
  RTPHeader header{};
  if (!RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header, &map)) return 0;
  const size_t payload = header.headerLength;
  RtpUtility::VideoPayloadInfo info{};
  RtpUtility::VideoPayloadParser(0, packet.data() + payload, static_cast<uint16_t>(size - payload),
                                 kRtpVideoVp8)
      .Parse(info);
  for (RtpVideoCodecTypes type : {kRtpVideoH264, kRtpVideoH265}) {
    std::vector<uint8_t> copy(packet.begin() + static_cast<long>(payload), packet.end());
    std::unique_ptr<RtpDepacketizer> d(RtpDepacketizer::Create(type));
    RtpDepacketizer::ParsedPayload parsed;
    if (!copy.empty()) d->Parse(&parsed, copy.data(), copy.size(), false);
  }
  Sink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  receiver->AddReceivedRedPacket(header, packet.data(), packet.size(), 117);
  receiver->ProcessReceivedFec();
  return 0;
}
