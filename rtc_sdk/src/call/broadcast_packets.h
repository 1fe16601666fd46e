// Payloads of the broadcasts between the users of a channel, in the server
// framing; the kind of a payload is (uri << 16) | service id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace broadcast {

constexpr uint32_t kind(uint16_t serviceId, uint16_t uri) { return (static_cast<uint32_t>(uri) << 16) | serviceId; }

// A payload of header only.
template <uint16_t Service>
struct HeaderOnly : commons::packet {
  static constexpr uint32_t kKind = Service;
  HeaderOnly() : commons::packet(Service, 0) {}
};

struct PMuteAudio : HeaderOnly<1> {};
struct PMuteVideo : HeaderOnly<4> {};
struct PQuit : HeaderOnly<5> {};
struct PUnmuteAudio : HeaderOnly<6> {};
struct PUnmuteVideo : HeaderOnly<7> {};

struct PVideoRtcp : commons::packet {
  static constexpr uint32_t kKind = 3;
  PVideoRtcp() : commons::packet(3, 0) {}
  uint32_t targetUid = 0;  // 0: everybody
  std::string payload;
  TAVRO_PACKET_FIELDS(targetUid, payload)
};

struct PNetOb : commons::packet {
  static constexpr uint32_t kKind = 8;
  PNetOb() : commons::packet(8, 0) {}
  std::string text;
  TAVRO_PACKET_FIELDS(text)
};

// A u16 count, then one byte per codec.
struct PUnsupportedAudioCodec : commons::packet {
  static constexpr uint32_t kKind = 10;
  PUnsupportedAudioCodec() : commons::packet(10, 0) {}
  std::vector<unsigned char> codecs;
  TAVRO_PACKET_FIELDS(codecs)
};

struct PUnsupportedVideoCodec : commons::packet {
  static constexpr uint32_t kKind = 11;
  PUnsupportedVideoCodec() : commons::packet(11, 0) {}
  std::vector<unsigned char> codecs;
  TAVRO_PACKET_FIELDS(codecs)
};

// State flags of the local user.
enum : uint32_t {
  kPeerStateAudioMuted = 0x1,
  kPeerStateVideoMuted = 0x2,
  kPeerStateVideoEnabled = 0x10,
  kPeerStateUnifiedCommunication = 0x220,
  kPeerStateAudience = 0x80,
  kPeerStateVideoCapture = 0x100,
};

struct PPeerState : commons::packet {
  static constexpr uint32_t kKind = broadcast::kind(0, 2);
  PPeerState() : commons::packet(0, 2) {}
  uint32_t state = 0;
  uint8_t networkType = 0;
  uint8_t reserved = 0;
  TAVRO_PACKET_FIELDS(state, networkType, reserved)
};

// A payload that sets its sender's state at the receiver: its mutes and
// enables, its mode and network type, the codecs it cannot decode.
inline bool changesSenderState(uint32_t kind) {
  switch (kind) {
    case PPeerState::kKind:
    case PMuteAudio::kKind:
    case PUnmuteAudio::kKind:
    case PMuteVideo::kKind:
    case PUnmuteVideo::kKind:
    case PUnsupportedAudioCodec::kKind:
    case PUnsupportedVideoCodec::kKind:
      return true;
    default:
      return false;
  }
}

}  // namespace broadcast
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
