// Packets of the direct peer link: the peer-control packets (service 200)
// and the compact video packet peers send as uri 103.
#pragma once

#include <string>

#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace rtc {
namespace protocol {

struct PPeerTouchReq : uri_packet<1, kPeerService> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t audioTx = 0;
  uint32_t videoTx = 0;
  uint32_t totalTx = 0;
  uint64_t ts = 0;
  TAVRO_PACKET_FIELDS(cid, uid, audioTx, videoTx, totalTx, ts)
};

// 74 bytes.
struct PPeerTouchRes : uri_packet<2, kPeerService> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t echoedTs = 0;
  uint64_t responderTs = 0;
  uint32_t responderUid = 0;
  uint32_t peerDataSetVersion = 0;
  PeerQosStat audioStat;
  PeerQosStat videoStat;
  PeerQosStat totalStat;
  TAVRO_PACKET_FIELDS(cid, uid, echoedTs, responderTs, responderUid, peerDataSetVersion, audioStat, videoStat,
                      totalStat)
};

// 18 bytes.
struct PPeerSyncDataSet : uri_packet<3, kPeerService> {
  uint32_t uid = 0;
  uint32_t version = 0;
  uint32_t subscription = 0;  // 1 audio, 2 low video, 4 high video
  TAVRO_PACKET_FIELDS(uid, version, subscription)
};

struct PPeerSDPReq : uri_packet<4, kPeerService> {
  uint32_t uid = 0;
  uint32_t seq = 0;
  std::string sdpText;
  TAVRO_PACKET_FIELDS(uid, seq, sdpText)
};

struct PPeerSDPRes : uri_packet<5, kPeerService> {
  uint32_t uid = 0;
  int32_t code = 0;
  uint32_t sdpVersion = 0;
  uint32_t seq = 0;
  std::string sdpText;
  TAVRO_PACKET_FIELDS(uid, code, sdpVersion, seq, sdpText)
};

// Compact video packet without FEC extension; counts and index carry their
// low 8 bits only.
struct PVideoData3 : uri_packet<103> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint32_t frameId = 0;
  uint8_t packetCount = 0;
  uint8_t packetIndex = 0;
  uint8_t streamInfo = 0;  // high nibble frame type, low nibble stream type
  uint8_t codec = 0;
  uint8_t videoFlag = 0;
  uint8_t codecVariant = 0;
  uint16_t fecFlags = 0;  // bit 1: encrypted payload
  // A u32 written as 0 and skipped on receipt stands before the payload.
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
