#include "rtc_sdk/src/quor/quor_protocol.h"

namespace tavro {
namespace quor {
namespace protocol {

using commons::packer;
using commons::unpacker;

void PPing::marshall(packer& p) const { packet::marshall(p); p << reserved << ts_ms; }
void PPing::unmarshall(unpacker& u) { packet::unmarshall(u); u >> reserved >> ts_ms; }

void PPong::marshall(packer& p) const { packet::marshall(p); p << reserved << ts_ms; }
void PPong::unmarshall(unpacker& u) { packet::unmarshall(u); u >> reserved >> ts_ms; }

void PLoginReq::marshall(packer& p) const {
  packet::marshall(p);
  p << seq << reserved << ins << user_id << ticket;
}
void PLoginReq::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> seq >> reserved >> ins >> user_id >> ticket;
}

void PLoginRes::marshall(packer& p) const {
  packet::marshall(p);
  p << seq << extra << code;
}
void PLoginRes::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> seq >> extra >> code;
}

void PKickedOff::marshall(packer& p) const { packet::marshall(p); p << code; }
void PKickedOff::unmarshall(unpacker& u) { packet::unmarshall(u); u >> code; }

void PJoinChannelReq::marshall(packer& p) const { packet::marshall(p); p << seq << channel_id; }
void PJoinChannelReq::unmarshall(unpacker& u) { packet::unmarshall(u); u >> seq >> channel_id; }

void PLeaveChannelReq::marshall(packer& p) const { packet::marshall(p); p << channel_id << reserved; }
void PLeaveChannelReq::unmarshall(unpacker& u) { packet::unmarshall(u); u >> channel_id >> reserved; }

void PJoinChannelRes::marshall(packer& p) const { packet::marshall(p); p << seq << channel_id << code; }
void PJoinChannelRes::unmarshall(unpacker& u) { packet::unmarshall(u); u >> seq >> channel_id >> code; }

void PMessage::marshall(packer& p) const {
  packet::marshall(p);
  p << ins << dial << seq << flags << from << to << payload << properties << reserved;
}
void PMessage::unmarshall(unpacker& u) {
  packet::unmarshall(u);
  u >> ins >> dial >> seq >> flags >> from >> to >> payload >> properties >> reserved;
}

void PMessageRes::marshall(packer& p) const { packet::marshall(p); p << ins << dial << seq << code; }
void PMessageRes::unmarshall(unpacker& u) { packet::unmarshall(u); u >> ins >> dial >> seq >> code; }

bool readFrame(const char* data, size_t size, commons::packet& pk) {
  uint16_t length = 0;
  if (commons::check_frame(data, size, &length) != commons::frame_check::whole || length != size) return false;
  const uint16_t service_id = pk.service_id, uri = pk.uri;
  unpacker u(data, size);
  pk.unmarshall(u);
  return u.ok() && pk.service_id == service_id && pk.uri == uri;
}

}  // namespace protocol
}  // namespace quor
}  // namespace tavro
