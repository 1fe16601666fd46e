#include "rtc_sdk/src/ap/ap_protocol.h"

#include "rtc_sdk/src/base/zbase64.h"

namespace tavro {
namespace rtc {
namespace protocol {

packer& operator<<(packer& p, const ap_address_info& a) { return p << a.reserved << a.ip << a.port << a.ticket; }
unpacker& operator>>(unpacker& u, ap_address_info& a) { return u >> a.reserved >> a.ip >> a.port >> a.ticket; }

packer& operator<<(packer& p, const login_vur_signed_ticket& t) { return p << t.info << t.signature; }
unpacker& operator>>(unpacker& u, login_vur_signed_ticket& t) { return u >> t.info >> t.signature; }

void PGetAPAddrsReq8::marshall(packer& p) const {
  packet::marshall(p);
  p << sid << flag << reserved << uid << key << channel << details;
}
void PGetAPAddrsReq8::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> sid >> flag >> reserved >> uid >> key >> channel >> details;
}

void PGetAPAddrsReq7::marshall(packer& p) const {
  packet::marshall(p);
  p << field1 << field2 << flag << field4 << field5 << field6 << key << details;
}
void PGetAPAddrsReq7::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> field1 >> field2 >> flag >> field4 >> field5 >> field6 >> key >> details;
}

void PAPCdsTdsReq::marshall(packer& p) const {
  packet::marshall(p);
  p << flag << params << cipher;
}
void PAPCdsTdsReq::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> flag >> params >> cipher;
}

void PAPProxyAddrsReq::marshall(packer& p) const {
  packet::marshall(p);
  p << key;
}
void PAPProxyAddrsReq::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> key;
}

void PGetAPAccountReq::marshall(packer& p) const {
  packet::marshall(p);
  p << serviceName << request;
}
void PGetAPAccountReq::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> serviceName >> request;
}

void PRegisterUserAccountReq::marshall(packer& p) const {
  packet::marshall(p);
  p << sid << reserved << appId << userAccount;
}
void PRegisterUserAccountReq::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> sid >> reserved >> appId >> userAccount;
}

void PGetAPAddrsRes8::marshall(packer& p) const {
  packet::marshall(p);
  p << code << flag << reserved1 << cid << uid << reserved2 << channel << addresses << details;
}
void PGetAPAddrsRes8::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> code >> flag >> reserved1 >> cid >> uid >> reserved2 >> channel >> addresses >> details;
}

void PGetAPAddrsRes7::marshall(packer& p) const {
  packet::marshall(p);
  p << code << flag << field3 << field4 << field5 << field6 << field7 << field8 << addresses << details;
}
void PGetAPAddrsRes7::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> code >> flag >> field3 >> field4 >> field5 >> field6 >> field7 >> field8 >> addresses >> details;
}

void PAPCdsRes::marshall(packer& p) const {
  packet::marshall(p);
  p << code << config;
}
void PAPCdsRes::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> code >> config;
}

void PAPTdsRes::marshall(packer& p) const {
  packet::marshall(p);
  p << code << entries;
}
void PAPTdsRes::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> code >> entries;
}

void PGetAPAccountRes::marshall(packer& p) const {
  packet::marshall(p);
  p << code << serviceName << response;
}
void PGetAPAccountRes::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> code >> serviceName >> response;
}

void PRegisterUserAccountRes::marshall(packer& p) const {
  packet::marshall(p);
  p << code << reserved << uid << userAccount << appId;
}
void PRegisterUserAccountRes::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> code >> reserved >> uid >> userAccount >> appId;
}

void zezi_join_info7::marshall(packer& p) const {
  packet::marshall(p);
  p << vid << field2 << field3 << field4 << channel;
}
void zezi_join_info7::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> vid >> field2 >> field3 >> field4 >> channel;
}

namespace {
std::string afterLength(const packer& p) {
  if (!p.ok() || p.length() < 2) return std::string();
  return std::string(p.buffer() + 2, p.length() - 2);
}
}  // namespace

std::string packedWithoutLength(const commons::packet& pk) {
  packer p;
  pk.pack(p);
  return afterLength(p);
}

std::string buildLocalTicket(uint32_t vid, const std::string& channel) {
  zezi_join_info7 info;
  info.vid = vid;
  info.channel = channel;
  login_vur_signed_ticket ticket;
  ticket.info = packedWithoutLength(info);
  packer p;
  p << ticket;
  p.finish();
  const std::string bytes = afterLength(p);
  return commons::ZBase64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
