// Field lists of the VUR and peer-link packets: each class names its body
// fields once and gets marshall/unmarshall in that order. Reads go through
// the bounded unpacker, so a short datagram only turns it to failed.
#pragma once

#include <type_traits>
#include <utility>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace rtc {
namespace protocol {

constexpr uint16_t kVurService = 1;
constexpr uint16_t kPeerService = 200;

namespace detail {
template <typename... T>
inline void write_fields(commons::packer& p, const T&... v) {
  (void)(p << ... << v);
}
template <typename... T>
inline void read_fields(commons::unpacker& u, T&... v) {
  (void)(u >> ... >> v);
}
}  // namespace detail

// Base of a packet class with one uri: the default constructor sets the
// service id and the uri.
template <uint16_t Uri, uint16_t Service = kVurService>
struct uri_packet : commons::packet {
  static constexpr uint16_t kUri = Uri;
  uri_packet() : commons::packet(Service, Uri) {}
};

// Records written inline (no count or length of their own) define
// write/read; these operators make them usable as fields and elements.
template <typename R,
          typename = decltype(std::declval<const R&>().write(std::declval<commons::packer&>()))>
inline commons::packer& operator<<(commons::packer& p, const R& r) {
  r.write(p);
  return p;
}
template <typename R,
          typename = decltype(std::declval<R&>().read(std::declval<commons::unpacker&>()))>
inline commons::unpacker& operator>>(commons::unpacker& u, R& r) {
  r.read(u);
  return u;
}

// A packet class that shares its body with others and has its own uri.
template <typename Body, uint16_t Uri>
struct with_uri : Body {
  static constexpr uint16_t kUri = Uri;
  with_uri() : Body(Uri) {}
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro

#define TAVRO_RECORD_FIELDS(...)                                          \
  void write(::tavro::commons::packer& p) const {                         \
    ::tavro::rtc::protocol::detail::write_fields(p, __VA_ARGS__);         \
  }                                                                       \
  void read(::tavro::commons::unpacker& u) {                              \
    ::tavro::rtc::protocol::detail::read_fields(u, __VA_ARGS__);          \
  }

// For a class derived straight from commons::packet.
#define TAVRO_PACKET_FIELDS(...)                                          \
  void marshall(::tavro::commons::packer& p) const override {             \
    ::tavro::commons::packet::marshall(p);                                \
    ::tavro::rtc::protocol::detail::write_fields(p, __VA_ARGS__);         \
  }                                                                       \
  void unmarshall(::tavro::commons::unpacker& u) override {               \
    ::tavro::commons::packet::unmarshall(u);                              \
    ::tavro::rtc::protocol::detail::read_fields(u, __VA_ARGS__);          \
  }
