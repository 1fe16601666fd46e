#include "modules/rtp_rtcp/source/rtp_header_extension.h"

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {

uint8_t ReservedLength(RTPExtensionType type) {
  switch (type) {
    case kExtTransmissionTimeOffset:
      return kTransmissionTimeOffsetLength;
    case kExtAudioLevel:
      return kAudioLevelLength;
    case kExtAbsoluteSendTime:
      return kAbsoluteSendTimeLength;
    case kExtVideoRotation:
      return kVideoRotationLength;
    case kExtFrameId:
      return kFrameIdLength;
    default:
      return 0;
  }
}

}  // namespace

HeaderExtension::HeaderExtension(RTPExtensionType extension_type)
    : type(extension_type), length(ReservedLength(extension_type)) {}

int32_t RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id) {
  if (id < 1 || id > 14) return -1;
  if (type < kExtTransmissionTimeOffset || type > kExtFrameId) return -1;
  auto it = extensionMap_.find(id);
  if (it != extensionMap_.end()) return it->second->type == type ? 0 : -1;
  extensionMap_[id].reset(new HeaderExtension(type));
  return 0;
}

int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  uint8_t id = 0;
  if (GetId(type, &id) != 0) return 0;
  extensionMap_.erase(id);
  return 0;
}

int32_t RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const {
  TAVRO_CHECK(type != nullptr);
  auto it = extensionMap_.find(id);
  if (it == extensionMap_.end()) return -1;
  *type = it->second->type;
  return 0;
}

int32_t RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const {
  TAVRO_CHECK(id != nullptr);
  for (const auto& entry : extensionMap_) {
    if (entry.second->type == type) {
      *id = entry.first;
      return 0;
    }
  }
  return -1;
}

uint16_t RtpHeaderExtensionMap::TotalLengthInBytes() const {
  uint16_t length = 0;
  for (const auto& entry : extensionMap_) length = static_cast<uint16_t>(length + entry.second->length);
  if (length == 0) return 0;
  return static_cast<uint16_t>(length + kRtpOneByteHeaderLength);
}

int32_t RtpHeaderExtensionMap::LengthUntilBlockStart(RTPExtensionType type) const {
  uint8_t id = 0;
  if (GetId(type, &id) != 0) return -1;
  int32_t length = kRtpOneByteHeaderLength;
  for (const auto& entry : extensionMap_) {
    if (entry.first >= id) break;
    length += entry.second->length;
  }
  return length;
}

RTPExtensionType RtpHeaderExtensionMap::First() const {
  if (extensionMap_.empty()) return kExtNone;
  return extensionMap_.begin()->second->type;
}

RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const {
  uint8_t id = 0;
  if (GetId(type, &id) != 0) return kExtNone;
  auto it = extensionMap_.upper_bound(id);
  if (it == extensionMap_.end()) return kExtNone;
  return it->second->type;
}

void RtpHeaderExtensionMap::GetCopy(RtpHeaderExtensionMap* map) const {
  TAVRO_CHECK(map != nullptr);
  for (const auto& entry : extensionMap_) map->Register(entry.second->type, entry.first);
}

}  // namespace TavroRTC
