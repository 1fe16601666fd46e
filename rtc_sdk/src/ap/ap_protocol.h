// Messages of the access-point protocol (service id 0) and the records
// nested in them, in the server framing of rtc_sdk/src/base/packet.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

enum ApUri : uint16_t {
  kApCdsTdsReqUri = 54,
  kApCdsResUri = 55,
  kApTdsResUri = 56,
  kApAccountReqUri = 61,
  kApAccountResUri = 62,
  kApAddrsReq7Uri = 67,
  kApAddrsRes7Uri = 68,
  kApAddrsReq8Uri = 69,
  kApAddrsRes8Uri = 70,
  kApRegisterUserAccountReqUri = 72,
  kApRegisterUserAccountResUri = 73,
  kApProxyAddrsReqUri = 1001,
};

// One server of an answer: address bytes in network order (4 or 16).
struct ap_address_info {
  uint16_t reserved = 0;
  std::vector<unsigned char> ip;
  uint16_t port = 0;
  std::string ticket;
};
packer& operator<<(packer& p, const ap_address_info& a);
unpacker& operator>>(unpacker& u, ap_address_info& a);

// Detail keys of the in-call request and answer.
enum ApDetailKey : int32_t { kDetailWanIp = 1, kDetailIspName = 2, kDetailUserAccount = 6 };

struct PGetAPAddrsReq8 : commons::packet {
  PGetAPAddrsReq8() : packet(0, kApAddrsReq8Uri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  std::string sid;
  uint32_t flag = 0;
  uint64_t reserved = 0;
  uint32_t uid = 0;
  std::string key;
  std::string channel;
  std::map<int32_t, std::string> details;
};

struct PGetAPAddrsReq7 : commons::packet {
  PGetAPAddrsReq7() : packet(0, kApAddrsReq7Uri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t field1 = 0;
  std::string field2;
  uint32_t flag = 0;
  uint64_t field4 = 0;
  uint32_t field5 = 0;
  std::string field6;
  std::string key;
  std::map<int32_t, std::string> details;
};

struct PAPCdsTdsReq : commons::packet {
  PAPCdsTdsReq() : packet(0, kApCdsTdsReqUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t flag = 0;
  std::map<std::string, std::string> params;
  uint16_t cipher = 0;
};

struct PAPProxyAddrsReq : commons::packet {
  PAPProxyAddrsReq() : packet(0, kApProxyAddrsReqUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  std::string key;
};

struct PGetAPAccountReq : commons::packet {
  PGetAPAccountReq() : packet(0, kApAccountReqUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  std::string serviceName;
  std::string request;
};

struct PRegisterUserAccountReq : commons::packet {
  PRegisterUserAccountReq() : packet(0, kApRegisterUserAccountReqUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  std::string sid;
  uint64_t reserved = 0;
  std::string appId;
  std::string userAccount;
};

struct PGetAPAddrsRes8 : commons::packet {
  PGetAPAddrsRes8() : packet(0, kApAddrsRes8Uri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t code = 0;
  uint32_t flag = 0;
  uint64_t reserved1 = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t reserved2 = 0;
  std::string channel;
  std::vector<ap_address_info> addresses;
  std::map<int32_t, std::string> details;
};

struct PGetAPAddrsRes7 : commons::packet {
  PGetAPAddrsRes7() : packet(0, kApAddrsRes7Uri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t code = 0;
  uint32_t flag = 0;
  uint64_t field3 = 0;
  uint32_t field4 = 0;
  uint32_t field5 = 0;
  uint32_t field6 = 0;
  uint64_t field7 = 0;
  std::string field8;
  std::vector<ap_address_info> addresses;
  std::map<int32_t, std::string> details;
};

struct PAPCdsRes : commons::packet {
  PAPCdsRes() : packet(0, kApCdsResUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t code = 0;
  std::string config;
};

struct PAPTdsRes : commons::packet {
  PAPTdsRes() : packet(0, kApTdsResUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t code = 0;
  std::map<std::string, std::string> entries;
};

struct PGetAPAccountRes : commons::packet {
  PGetAPAccountRes() : packet(0, kApAccountResUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t code = 0;
  std::string serviceName;
  std::string response;
};

struct PRegisterUserAccountRes : commons::packet {
  PRegisterUserAccountRes() : packet(0, kApRegisterUserAccountResUri) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t code = 0;
  uint64_t reserved = 0;
  uint32_t uid = 0;
  std::string userAccount;
  std::string appId;
};

// Content of a locally built login ticket (service id 1, uri 7).
struct zezi_join_info7 : commons::packet {
  zezi_join_info7() : packet(1, 7) {}
  void marshall(packer& p) const override;
  void unmarshall(unpacker& u) override;
  uint32_t vid = 0;
  uint32_t field2 = 0;
  uint32_t field3 = 0;
  uint32_t field4 = 0;
  std::string channel;
};

// The ticket's outer record: two texts, no service id or uri.
struct login_vur_signed_ticket {
  std::string info;
  std::string signature;
};
packer& operator<<(packer& p, const login_vur_signed_ticket& t);
unpacker& operator>>(unpacker& u, login_vur_signed_ticket& t);

// The bytes of a packed packet after its 2-byte length field; empty when the
// packet could not be packed.
std::string packedWithoutLength(const commons::packet& pk);

// Base64 text of the ticket a locally configured server is presented with:
// the ticket record holding the marshalled join record of (vid, channel).
std::string buildLocalTicket(uint32_t vid, const std::string& channel);

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
