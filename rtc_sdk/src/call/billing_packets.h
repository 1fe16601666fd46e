// User reports to the media server (video and peer-to-peer billing) and the
// broadcast that carries audio packets marked as silence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/billing_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

// Flags of the video billing report.
enum : uint32_t { kBillingVideoMuted = 0x1, kBillingMutePeers = 0x2 };

struct PVideoBilling_v4 : uri_packet<126> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t flags = 0;
  PStreamInfo localStream;
  std::vector<PStreamInfo> sendStates;
  std::vector<PPeerState_v3> peerStates;
  TAVRO_PACKET_FIELDS(cid, uid, flags, localStream, sendStates, peerStates)
};

struct PP2pBilling : uri_packet<142> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t seq = 0;
  // Data type 0 and 1 with the direction flag clear, then with it set.
  uint64_t bytes[4] = {0, 0, 0, 0};
  void marshall(commons::packer& p) const override {
    commons::packet::marshall(p);
    p << cid << uid << seq << bytes[0] << bytes[1] << bytes[2] << bytes[3];
  }
  void unmarshall(commons::unpacker& u) override {
    commons::packet::unmarshall(u);
    u >> cid >> uid >> seq >> bytes[0] >> bytes[1] >> bytes[2] >> bytes[3];
  }
};

// The silent audio broadcast carries the media server's audio packet
// (PAudioData_v2, uri 25): its broadcast kind.
constexpr uint32_t kSilentAudioKind = (uint32_t{PAudioData_v2::kUri} << 16) | kVurService;

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
