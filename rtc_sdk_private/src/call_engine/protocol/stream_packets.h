// VUR data-stream, broadcast, report, stream-control and synchronisation
// packets.
#pragma once

#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace rtc {
namespace protocol {

// Data-stream id bits.
constexpr uint16_t kStreamIdReliable = 0x8000;
constexpr uint16_t kStreamIdAccepted = 0x2000;

// Body of uris 119 and 135.
struct PStreamMessageBody : commons::packet {
  explicit PStreamMessageBody(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;
  uint32_t sentTs = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(cid, uid, streamId, seq, sentTs, payload)
};

struct PStreamMessage : with_uri<PStreamMessageBody, 119> {};

struct PStreamMessageUnreliable : with_uri<PStreamMessageBody, 135> {};

struct PStreamMessageRexferred : uri_packet<121> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;
  uint32_t sentTs = 0;
  std::string payload;
  uint32_t nakTs = 0;
  TAVRO_PACKET_FIELDS(cid, uid, streamId, seq, sentTs, payload, nakTs)
};

struct PStreamMessageNak : uri_packet<120> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint16_t streamId = 0;
  std::vector<uint32_t> seqs;
  uint32_t requestTs = 0;
  TAVRO_PACKET_FIELDS(cid, uid, peerUid, streamId, seqs, requestTs)
};

struct PStreamMessageSync : uri_packet<122> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;
  uint32_t sentTs = 0;
  uint32_t latestSeq = 0;
  TAVRO_PACKET_FIELDS(cid, uid, streamId, seq, sentTs, latestSeq)
};

struct PBroadcastPacket : uri_packet<31> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(cid, uid, payload)
};

struct PBroadcastPacket3 : uri_packet<97> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  std::string payload;
  TAVRO_PACKET_FIELDS(cid, uid, seq, sentTs, payload)
};

// A carrier of one whole report packet. A report whose own length field is
// not the text's length is refused.
struct PUserReport : uri_packet<34> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string report;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  // Packs `inner` into `report` (false when it cannot be packed).
  bool setReport(const commons::packet& inner);
  // The carried packet's uri, 0 when the report is empty.
  uint16_t reportUri() const;
};

// Body of uris 40 and 73.
struct PListenerReportBody : commons::packet {
  explicit PListenerReportBody(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::vector<address_info_v1> servers;
  simple_receive_stat_data stat;
  uint8_t peerFlag = 0;
  TAVRO_PACKET_FIELDS(cid, uid, peerUid, servers, stat, peerFlag)
};

struct PListenerAudioReport_v2 : with_uri<PListenerReportBody, 40> {};

struct PListenerVideoReport : with_uri<PListenerReportBody, 73> {};

struct PVideoDownlinkStat : uri_packet<86> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint8_t localStat = 0;
  uint32_t receivedBytes = 0;
  uint64_t value1 = 0;
  TAVRO_PACKET_FIELDS(cid, uid, peerUid, localStat, receivedBytes, value1)
};

// Body of uris 21 and 125.
struct PSpeakerReportBody : commons::packet {
  explicit PSpeakerReportBody(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  simple_receive_stat_data stat;
  TAVRO_PACKET_FIELDS(value1, value2, stat)
};

struct PSpeakerReport : with_uri<PSpeakerReportBody, 21> {};

struct PVideoSpeakerReport : with_uri<PSpeakerReportBody, 125> {};

struct PPresenterReport : uri_packet<102> {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint8_t value3 = 0;
  std::vector<video_stat> videoStats;
  TAVRO_PACKET_FIELDS(value1, value2, value3, videoStats)
};

struct PVideoBitrateReq : uri_packet<82> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  int32_t streamType = 0;
  TAVRO_PACKET_FIELDS(cid, uid, peerUid, streamType)
};

// Body of uris 83 and 95, answers the client ignores.
struct PFourValuesBody : commons::packet {
  explicit PFourValuesBody(uint16_t u) : commons::packet(kVurService, u) {}
  uint32_t value1 = 0, value2 = 0, value3 = 0, value4 = 0;
  TAVRO_PACKET_FIELDS(value1, value2, value3, value4)
};

struct PVideoBitrateRes : with_uri<PFourValuesBody, 83> {};

struct PStreamSubscriptionRes : with_uri<PFourValuesBody, 95> {};

struct PVideoStreamSwitchReq : uri_packet<109> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint16_t requestId = 0;
  uint8_t streamType = 0;
  TAVRO_PACKET_FIELDS(cid, uid, peerUid, requestId, streamType)
};

struct PVideoStreamSwitchRes : uri_packet<110> {
  uint32_t value1 = 0;
  uint32_t peerUid = 0;
  uint32_t value2 = 0;
  uint16_t requestId = 0;
  uint32_t code = 0;
  uint8_t streamType = 0;
  TAVRO_PACKET_FIELDS(value1, peerUid, value2, requestId, code, streamType)
};

// Another user asks for a key frame.
struct PVideoSwitchStreamReq : uri_packet<100> {
  uint32_t value1 = 0;
  uint32_t fromUid = 0;
  uint32_t toUid = 0;
  uint32_t streamType = 0;
  TAVRO_PACKET_FIELDS(value1, fromUid, toUid, streamType)
};

struct PUsersStreamInfoReq : uri_packet<133> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  TAVRO_PACKET_FIELDS(cid, uid)
};

struct PUsersStreamInfoRes : uri_packet<134> {
  std::vector<PUserStreamInfo> streams;
  TAVRO_PACKET_FIELDS(streams)
};

struct PSyncCapabilitySetReq : uri_packet<150> {
  uint64_t seq = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string capabilities;
  TAVRO_PACKET_FIELDS(seq, cid, uid, capabilities)
};

struct PSyncCapabilitySetRes : uri_packet<151> {
  uint64_t seq = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t code = 0;
  TAVRO_PACKET_FIELDS(seq, cid, uid, code)
};

struct PSynchronizeStatus : uri_packet<128> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t sync = 0;
  std::string dataset;
  TAVRO_PACKET_FIELDS(cid, uid, sync, dataset)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
