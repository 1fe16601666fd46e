// Turning a received datagram into a typed packet for its handler: the
// bind_handler adaptor, and the dispatch of one datagram by uri (four fast
// paths, then the handler map). A packet whose fields do not fit in the
// datagram reaches no handler.
#pragma once

#include <functional>
#include <unordered_map>
#include <utility>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"

namespace tavro {
namespace commons {

// The generic handler of a link's uri map. The unpacker stands at the
// service id; the flag is always true.
typedef std::function<void(unpacker&, const ip::sockaddr_t*, bool)> packet_handler;

// Builds a fresh P, reads it and, only when every field was there, calls
// `f` with it; the packet lives for the call.
template <typename P>
packet_handler bind_handler(std::function<void(P&, const ip::sockaddr_t*, bool)> f) {
  return [f = std::move(f)](unpacker& u, const ip::sockaddr_t* from, bool flag) {
    P pk;
    pk.unmarshall(u);
    if (u.ok()) f(pk, from, flag);
  };
}

}  // namespace commons

namespace rtc {
namespace protocol {

class PacketDispatcher {
 public:
  enum class Result {
    handled,     // a handler took the packet
    refused,     // its fields ran past the datagram's end (or a nested one)
    unknown,     // no handler for the uri
    damaged,     // shorter than its length field, or a length below the header
  };

  // Fast paths, tested before the map; unset ones fall through to it.
  std::function<void(PAudioData_v2&)> onAudioData;          // 25
  std::function<void(PVideoData4&)> onVideoData4;           // 103 (148 goes through the map)
  std::function<void(PVideo4RexferRes&)> onVideo4RexferRes;  // 149
  std::function<void(PAudioRexferRes_v3&)> onAudioRexferRes3;  // 130

  PacketDispatcher();

  void add(uint16_t uri, commons::packet_handler handler);
  // bind_handler over a function that takes only the packet.
  template <typename P>
  void add(std::function<void(P&)> f) {
    add(P::kUri, commons::bind_handler<P>([f = std::move(f)](P& pk, const commons::ip::sockaddr_t*, bool) { f(pk); }));
  }
  bool has(uint16_t uri) const { return handlers_.count(uri) != 0; }

  // One whole datagram as received from `from` (may be null).
  Result dispatch(const char* data, size_t size, const commons::ip::sockaddr_t* from);
  // After framing: the unpacker is bounded by the packet's length and stands
  // at the service id.
  Result dispatch(commons::unpacker& u, uint16_t uri, const commons::ip::sockaddr_t* from);
  // Datagrams dropped so far (damaged, unknown, refused).
  uint64_t dropped() const { return dropped_.total(); }

 private:
  std::unordered_map<uint16_t, commons::packet_handler> handlers_;
  // Damaged, unknown and refused datagrams: counted, a line a second.
  commons::drop_log dropped_;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
