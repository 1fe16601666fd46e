// Channel-allocation (ZEZI) packets, service 0: the find-VUR and
// create-channel requests and their answers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rtc_sdk/src/common/address_info.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {

constexpr uint16_t kZeziService = 0;

// Detail map of both directions: a repeated key keeps its first value.
typedef std::map<int32_t, std::string> zezi_details;

// The in-memory form of one VUR server handed to the media-server side.
struct vur_address_info {
  uint16_t reserved = 0;
  std::string ip;  // empty for an all-zero address
  uint16_t port = 0;
  std::string ticket;
};
typedef std::vector<vur_address_info> vur_address_list;

// One VUR server in the create-channel answer. The address bytes are in
// network order: 4 bytes IPv4, 16 bytes IPv6; any other length is skipped by
// the client but still consumed here.
struct vur_address_info_v2 {
  uint16_t reserved = 0;
  std::vector<unsigned char> address;
  uint16_t port = 0;
  std::string ticket;

  TAVRO_RECORD_FIELDS(reserved, address, port, ticket)
};

// An IPv4 server of the first find-VUR answer: the address's four bytes as
// they stand on the wire, then a port the client does not use.
struct vur_ipv4_entry {
  uint32_t ip = 0;
  uint16_t port = 0;

  TAVRO_RECORD_FIELDS(ip, port)
};

// Dotted text of `entry.ip`, first wire byte first.
std::string ipv4_text(const vur_ipv4_entry& entry);
// Text of a create-channel answer's address: dotted IPv4 or IPv6 text,
// empty for an all-zero address or a length other than 4 or 16.
std::string address_text(const std::vector<unsigned char>& address);

struct PGetVur_v1 : uri_packet<28, kZeziService> {
  std::string appId;
  TAVRO_PACKET_FIELDS(appId)
};

// The same request on IPv6-only networks; answered with 39.
struct PGetVur_v2 : uri_packet<38, kZeziService> {
  std::string appId;
  TAVRO_PACKET_FIELDS(appId)
};

struct PGetVur_Res_v1 : uri_packet<29, kZeziService> {
  uint32_t code = 0;
  std::vector<vur_ipv4_entry> entries;
  TAVRO_PACKET_FIELDS(code, entries)
};

struct PGetVur_Res_v2 : uri_packet<39, kZeziService> {
  uint32_t code = 0;
  std::vector<commons::address_info_v2> entries;
  TAVRO_PACKET_FIELDS(code, entries)
};
typedef PGetVur_Res_v2 PGetVur_Res;

struct PCreateChannelAndGetAddrs_v5 : uri_packet<42, kZeziService> {
  uint64_t ts = 0;  // wall clock, ms since the Unix epoch
  std::string key;  // the token, or the application id without one
  std::string channelName;
  std::string info;
  zezi_details details;  // written in ascending key order
  uint32_t uid = 0;
  TAVRO_PACKET_FIELDS(ts, key, channelName, info, details, uid)
};

struct PCreateChannelAndGetAddrs_Res_v5 : uri_packet<43, kZeziService> {
  uint32_t code = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t serverTs = 0;
  std::string reserved;
  std::vector<vur_address_info_v2> addresses;
  zezi_details details;
  TAVRO_PACKET_FIELDS(code, cid, uid, serverTs, reserved, addresses, details)
};
typedef PCreateChannelAndGetAddrs_Res_v5 PCreateChannelAndGetAddrs_Res;

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
