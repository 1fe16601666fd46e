// The negotiated one-byte header-extension ids of one stream (1..14) and
// the room each kind reserves in the 0xBEDE block. Not locked: owners lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

constexpr uint8_t kRtpOneByteHeaderLength = 4;
constexpr uint16_t kRtpOneByteHeaderProfile = 0xBEDE;
constexpr uint8_t kTransmissionTimeOffsetLength = 4;
constexpr uint8_t kAudioLevelLength = 0;
constexpr uint8_t kAbsoluteSendTimeLength = 4;
constexpr uint8_t kVideoRotationLength = 4;
constexpr uint8_t kFrameIdLength = 8;

struct HeaderExtension {
  explicit HeaderExtension(RTPExtensionType extension_type);
  RTPExtensionType type;
  uint8_t length;
};

class RtpHeaderExtensionMap {
 public:
  RtpHeaderExtensionMap() = default;

  int32_t Register(RTPExtensionType type, uint8_t id);
  int32_t Deregister(RTPExtensionType type);
  int32_t GetType(uint8_t id, RTPExtensionType* type) const;
  int32_t GetId(RTPExtensionType type, uint8_t* id) const;
  uint16_t TotalLengthInBytes() const;
  int32_t LengthUntilBlockStart(RTPExtensionType type) const;
  int32_t Size() const { return static_cast<int32_t>(extensionMap_.size()); }
  RTPExtensionType First() const;
  RTPExtensionType Next(RTPExtensionType type) const;
  void Erase() { extensionMap_.clear(); }
  void GetCopy(RtpHeaderExtensionMap* map) const;

 private:
  std::map<uint8_t, std::unique_ptr<HeaderExtension>> extensionMap_;
};

}  // namespace TavroRTC
