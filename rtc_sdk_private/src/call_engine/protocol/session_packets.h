// VUR session packets: login, keep-alive, quit, reset, token, role change,
// notifications and test commands.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace rtc {
namespace protocol {

struct PLoginVur_v7 : uri_packet<71> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t proto = 12;
  uint64_t ts = 0;
  std::map<int32_t, std::string> detail;
  std::string ticket;
  TAVRO_PACKET_FIELDS(cid, uid, proto, ts, detail, ticket)
};

struct PLoginVurRes_v3 : uri_packet<72> {
  uint32_t res = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint64_t ts = 0;
  std::map<int32_t, std::string> detail;  // 1: the client's public address
  TAVRO_PACKET_FIELDS(res, value1, value2, ts, detail)
};

struct PPing1_v7 : uri_packet<146> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint32_t sync = 0;
  std::map<uint8_t, uint32_t> audioCounters;
  std::map<uint8_t, uint32_t> videoCounters;
  uint64_t ts = 0;
  uint32_t reserved = 0;
  TAVRO_PACKET_FIELDS(cid, uid, seq, sync, audioCounters, videoCounters, ts, reserved)
};

struct PPong1_v7 : uri_packet<147> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint32_t sync = 0;
  std::map<uint8_t, uint32_t> audioCounters;
  std::map<uint8_t, uint32_t> videoCounters;
  uint64_t ts = 0;
  uint64_t serverTs = 0;
  std::map<uint32_t, uint16_t> peerDelays;
  TAVRO_PACKET_FIELDS(cid, uid, seq, sync, audioCounters, videoCounters, ts, serverTs, peerDelays)
};

struct PPing2_v2 : uri_packet<20> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint64_t serverTs = 0;
  TAVRO_PACKET_FIELDS(cid, uid, seq, serverTs)
};

struct PQuitVur : uri_packet<3> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  TAVRO_PACKET_FIELDS(cid, uid)
};

struct PConnectionReset : uri_packet<65535> {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint16_t value3 = 0;
  uint32_t reason = 0;
  std::map<int32_t, std::string> addresses;  // 0 old, 1 new server address
  TAVRO_PACKET_FIELDS(value1, value2, value3, reason, addresses)
};

struct PRenewTokenReq : uri_packet<137> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string token;
  std::map<int32_t, std::string> detail;
  TAVRO_PACKET_FIELDS(cid, uid, token, detail)
};

struct PRenewTokenRes : uri_packet<138> {
  uint32_t code = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint64_t value4 = 0;
  std::string token;
  TAVRO_PACKET_FIELDS(code, value1, value2, value3, value4, token)
};

struct PPrivilegeWillExpireRes : uri_packet<136> {
  uint32_t code = 0;
  std::string token;
  std::vector<PrivilegeExpireInfo> privilegeExpireInfos;
  TAVRO_PACKET_FIELDS(code, token, privilegeExpireInfos)

  // Same token and the same privileges expiring at the same times, element
  // by element; the remaining times are not compared.
  bool isDuplicateOf(const PPrivilegeWillExpireRes& other) const;
};

struct PClientRoleChangeReq : uri_packet<123> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t ts = 0;
  uint16_t seq = 0;
  uint16_t role = 0;
  std::string token;
  TAVRO_PACKET_FIELDS(cid, uid, ts, seq, role, token)
};

struct PClientRoleChangeRes : uri_packet<124> {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t role = 0;
  uint32_t code = 0;
  TAVRO_PACKET_FIELDS(cid, uid, seq, role, code)
};

struct PUserNotificationRes : uri_packet<106> {
  uint32_t code = 0;
  std::map<uint32_t, std::string> details;
  TAVRO_PACKET_FIELDS(code, details)
};

struct PTestCommand : uri_packet<29> {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::string command;  // engine parameters as JSON text
  TAVRO_PACKET_FIELDS(value1, value2, command)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
