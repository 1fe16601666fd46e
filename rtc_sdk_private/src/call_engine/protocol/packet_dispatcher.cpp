#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"

#include <string>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {
namespace protocol {

namespace {

std::string address_text(const commons::ip::sockaddr_t* from) {
  if (!from) return "null";
  std::string s = commons::ip::to_string(*from);
  return s.empty() ? "null" : s;
}

// Reads P from the unpacker and calls `f` only when it was all there.
template <typename P>
PacketDispatcher::Result fast_path(commons::unpacker& u, const std::function<void(P&)>& f) {
  P pk;
  pk.unmarshall(u);
  if (!u.ok()) return PacketDispatcher::Result::refused;
  f(pk);
  return PacketDispatcher::Result::handled;
}

}  // namespace

PacketDispatcher::PacketDispatcher() { handlers_.reserve(10); }

void PacketDispatcher::add(uint16_t uri, commons::packet_handler handler) { handlers_[uri] = std::move(handler); }

PacketDispatcher::Result PacketDispatcher::dispatch(const char* data, size_t size,
                                                    const commons::ip::sockaddr_t* from) {
  uint16_t len = 0;
  if (commons::check_frame(data, size, &len) != commons::frame_check::whole) {
    uint16_t declared = 0;
    if (data && size >= 2) std::memcpy(&declared, data, 2);
    dropped_.drop(commons::LOG_FILTER_WARN, "damaged udp packet from %s, packet length %u exceeded data length %u!",
                 address_text(from).c_str(), static_cast<unsigned>(declared), static_cast<unsigned>(size));
    return Result::damaged;
  }
  uint16_t service = 0, uri = 0;
  commons::peek_header(data, len, &service, &uri);
  commons::unpacker u(data, len);
  return dispatch(u, uri, from);
}

PacketDispatcher::Result PacketDispatcher::dispatch(commons::unpacker& u, uint16_t uri,
                                                    const commons::ip::sockaddr_t* from) {
  Result r;
  if (uri == PAudioData_v2::kUri && onAudioData) {
    r = fast_path(u, onAudioData);
  } else if (uri == PVideoData4::kLegacyUri && onVideoData4) {
    r = fast_path(u, onVideoData4);
  } else if (uri == PVideo4RexferRes::kUri && onVideo4RexferRes) {
    r = fast_path(u, onVideo4RexferRes);
  } else if (uri == PAudioRexferRes_v3::kUri && onAudioRexferRes3) {
    r = fast_path(u, onAudioRexferRes3);
  } else {
    auto it = handlers_.find(uri);
    if (it == handlers_.end()) {
      dropped_.drop(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", static_cast<int>(uri),
                   address_text(from).c_str());
      return Result::unknown;
    }
    it->second(u, from, true);
    r = u.ok() ? Result::handled : Result::refused;
  }
  if (r == Result::refused)
    dropped_.drop(commons::LOG_FILTER_WARN, "malformed packet of uri %d from %s, dropped", static_cast<int>(uri),
                 address_text(from).c_str());
  return r;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
