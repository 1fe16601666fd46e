// Packets of the messaging link (service id 410), read only through the
// bounded unpacker.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace quor {
namespace protocol {

constexpr uint16_t kQuorServiceId = 410;

enum : uint16_t {
  kUriPing = 1,
  kUriPong = 2,
  kUriLoginReq = 11,
  kUriLoginRes = 12,
  kUriLogoutReq = 21,
  kUriKickedOff = 22,
  kUriJoinChannelReq = 31,
  kUriLeaveChannelReq = 32,
  kUriJoinChannelRes = 33,
  kUriMessage = 100,
  kUriMessageRes = 101,
};

// Bits of PMessage::flags.
constexpr uint64_t kFlagsTypeMask = 0xFF;
constexpr unsigned kFlagsZipShift = 12;
constexpr uint64_t kFlagsZipMask = 0x3;

struct PPing : commons::packet {
  PPing() : packet(kQuorServiceId, kUriPing) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t reserved = 0;
  uint64_t ts_ms = 0;
};

struct PPong : commons::packet {
  PPong() : packet(kQuorServiceId, kUriPong) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t reserved = 0;
  uint64_t ts_ms = 0;
};

struct PLoginReq : commons::packet {
  PLoginReq() : packet(kQuorServiceId, kUriLoginReq) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t seq = 0;
  uint64_t reserved = 0;
  uint64_t ins = 0;
  std::string user_id;
  std::string ticket;
};

struct PLoginRes : commons::packet {
  PLoginRes() : packet(kQuorServiceId, kUriLoginRes) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t seq = 0;
  std::string extra;
  uint32_t code = 0;
};

struct PLogoutReq : commons::packet {
  PLogoutReq() : packet(kQuorServiceId, kUriLogoutReq) {}
};

struct PKickedOff : commons::packet {
  PKickedOff() : packet(kQuorServiceId, kUriKickedOff) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint32_t code = 0;
};

struct PJoinChannelReq : commons::packet {
  PJoinChannelReq() : packet(kQuorServiceId, kUriJoinChannelReq) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t seq = 0;
  std::string channel_id;
};

struct PLeaveChannelReq : commons::packet {
  PLeaveChannelReq() : packet(kQuorServiceId, kUriLeaveChannelReq) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  std::string channel_id;
  uint64_t reserved = 0;
};

struct PJoinChannelRes : commons::packet {
  PJoinChannelRes() : packet(kQuorServiceId, kUriJoinChannelRes) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t seq = 0;
  std::string channel_id;
  uint32_t code = 0;
};

struct PMessage : commons::packet {
  PMessage() : packet(kQuorServiceId, kUriMessage) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t ins = 0;
  uint64_t dial = 0;
  uint64_t seq = 0;
  uint64_t flags = 0;
  std::string from;
  std::string to;
  std::string payload;
  std::map<std::string, std::string> properties;
  uint64_t reserved = 0;
};

// One layout under uri 101: the server's result and the client's ack.
struct PMessageRes : commons::packet {
  PMessageRes() : packet(kQuorServiceId, kUriMessageRes) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint64_t ins = 0;
  uint64_t dial = 0;
  uint64_t seq = 0;
  uint32_t code = 0;
};
struct PMessageAck : PMessageRes {};

// Reads a whole frame into `pk`: true only when the header matches and the
// fields fit the frame.
bool readFrame(const char* data, size_t size, commons::packet& pk);

}  // namespace protocol
}  // namespace quor
}  // namespace tavro
