#include <arpa/inet.h>

#include <cstring>

#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/peer_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace rtc {
namespace protocol {

commons::packer& operator<<(commons::packer& p, const simple_receive_stat_data& s) {
  s.write(p);
  return p;
}

commons::unpacker& operator>>(commons::unpacker& u, simple_receive_stat_data& s) {
  s.read(u);
  return u;
}

address_info_v1 make_address_info(const commons::ip::sockaddr_t& server) {
  address_info_v1 a;
  if (server.sa.sa_family == AF_INET) {
    std::memcpy(&a.ip, &server.sin.sin_addr.s_addr, 4);
    a.port = server.sin.sin_port;
  } else if (server.sa.sa_family == AF_INET6) {
    a.port = server.sin6.sin6_port;
  }
  return a;
}

bool PPrivilegeWillExpireRes::isDuplicateOf(const PPrivilegeWillExpireRes& other) const {
  if (token != other.token || privilegeExpireInfos.size() != other.privilegeExpireInfos.size()) return false;
  for (size_t i = 0; i < privilegeExpireInfos.size(); ++i) {
    const PrivilegeExpireInfo& a = privilegeExpireInfos[i];
    const PrivilegeExpireInfo& b = other.privilegeExpireInfos[i];
    if (a.privilege != b.privilege || a.expireTs != b.expireTs) return false;
  }
  return true;
}

void PAudioRexferRes_v3::marshall(commons::packer& p) const {
  commons::packet::marshall(p);
  p << items;
}

void PAudioRexferRes_v3::unmarshall(commons::unpacker& u) {
  commons::packet::unmarshall(u);
  u >> items;
  if (!u.ok()) return;
  PAudioData_v2 check;
  for (const Item& item : items) {
    if (!decodeItem(item, check)) {
      u.fail();
      return;
    }
  }
}

bool PAudioRexferRes_v3::decodeItem(const Item& item, PAudioData_v2& out) {
  return commons::unpack_whole(item.packet.data(), item.packet.size(), out) && out.uri == PAudioData_v2::kUri;
}

void PVideoData4Body::marshall(commons::packer& p) const {
  commons::packet::marshall(p);
  p << cid << uid << seq << sentTs;
  if (carriesEcho()) p << echoTs;
  p << frameId << packetCount << packetIndex << streamInfo << videoInfo1 << videoInfo2 << videoInfo3 << flags;
  if (flags & kVideoFlagFecExtension) p << fecValue << fecList;
  p << payload;
}

void PVideoData4Body::unmarshall(commons::unpacker& u) {
  commons::packet::unmarshall(u);
  u >> cid >> uid >> seq >> sentTs;
  if (carriesEcho()) u >> echoTs;
  u >> frameId >> packetCount >> packetIndex >> streamInfo >> videoInfo1 >> videoInfo2 >> videoInfo3 >> flags;
  fecValue = 0;
  fecList.clear();
  if (flags & kVideoFlagFecExtension) u >> fecValue >> fecList;
  u >> payload;
}

void PUserReport::marshall(commons::packer& p) const {
  commons::packet::marshall(p);
  p << cid << uid << report;
}

void PUserReport::unmarshall(commons::unpacker& u) {
  commons::packet::unmarshall(u);
  u >> cid >> uid >> report;
  if (!u.ok()) return;
  uint16_t len = 0;
  if (commons::check_frame(report.data(), report.size(), &len) != commons::frame_check::whole ||
      len != report.size())
    u.fail();
}

bool PUserReport::setReport(const commons::packet& inner) {
  commons::packer p;
  inner.pack(p);
  if (!p.ok() || p.length() == 0) return false;
  report.assign(p.buffer(), p.length());
  return true;
}

uint16_t PUserReport::reportUri() const {
  uint16_t service = 0, u = 0;
  return commons::peek_header(report.data(), report.size(), &service, &u) ? u : 0;
}

void PVideoData3::marshall(commons::packer& p) const {
  commons::packet::marshall(p);
  p << cid << uid << seq << sentTs << frameId << packetCount << packetIndex << streamInfo << codec << videoFlag
    << codecVariant << fecFlags << static_cast<uint32_t>(0) << payload;
}

void PVideoData3::unmarshall(commons::unpacker& u) {
  commons::packet::unmarshall(u);
  u >> cid >> uid >> seq >> sentTs >> frameId >> packetCount >> packetIndex >> streamInfo >> codec >> videoFlag >>
      codecVariant >> fecFlags;
  u.skip(4);
  u >> payload;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
