#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

bool SameName(const char* a, const char* b, size_t b_length) {
  return strlen(a) == b_length && RtpUtility::StringCompare(a, b, static_cast<uint32_t>(b_length));
}

void CopyName(char* out, const char* name) {
  strncpy(out, name, kRtpPayloadNameSize - 1);
  out[kRtpPayloadNameSize - 1] = 0;
}

class RTPPayloadAudioStrategy : public RTPPayloadStrategy {
 public:
  bool NamesMustBeUnique() const override { return true; }
  bool PayloadMatches(const RtpUtility::Payload& payload, uint32_t frequency, uint8_t channels,
                      uint32_t rate) const override {
    return payload.audio && payload.typeSpecific.Audio.frequency == frequency &&
           payload.typeSpecific.Audio.channels == channels &&
           (payload.typeSpecific.Audio.rate == rate || payload.typeSpecific.Audio.rate == 0 ||
            rate == 0);
  }
  void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const override {
    payload->typeSpecific.Audio.rate = rate;
  }
  RtpUtility::Payload* CreatePayloadType(const char* name, int8_t, uint32_t frequency,
                                         uint8_t channels, uint32_t rate) const override {
    if (frequency < 1000) return nullptr;
    RtpUtility::Payload* payload = new RtpUtility::Payload();
    CopyName(payload->name, name);
    payload->audio = true;
    payload->typeSpecific.Audio.frequency = frequency;
    payload->typeSpecific.Audio.channels = channels;
    payload->typeSpecific.Audio.rate = rate;
    return payload;
  }
  int GetPayloadTypeFrequency(const RtpUtility::Payload& payload) const override {
    return static_cast<int>(payload.typeSpecific.Audio.frequency);
  }
};

class RTPPayloadVideoStrategy : public RTPPayloadStrategy {
 public:
  bool NamesMustBeUnique() const override { return false; }
  bool PayloadMatches(const RtpUtility::Payload& payload, uint32_t, uint8_t, uint32_t) const override {
    return !payload.audio;
  }
  void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const override {
    payload->typeSpecific.Video.maxRate = rate;
  }
  RtpUtility::Payload* CreatePayloadType(const char* name, int8_t, uint32_t, uint8_t,
                                         uint32_t rate) const override {
    RtpVideoCodecTypes type = kRtpVideoGeneric;
    if (RtpUtility::StringCompare(name, "VP8", 3)) {
      type = kRtpVideoVp8;
    } else if (RtpUtility::StringCompare(name, "H264", 4)) {
      type = kRtpVideoH264;
    } else if (RtpUtility::StringCompare(name, "H265", 4)) {
      type = kRtpVideoH265;
    } else if (RtpUtility::StringCompare(name, "I420", 4)) {
      type = kRtpVideoGeneric;
    } else if (RtpUtility::StringCompare(name, "ULPFEC", 6)) {
      type = kRtpVideoNone;
    }
    RtpUtility::Payload* payload = new RtpUtility::Payload();
    CopyName(payload->name, name);
    payload->audio = false;
    payload->typeSpecific.Video.videoCodecType = type;
    payload->typeSpecific.Video.maxRate = rate;
    return payload;
  }
  int GetPayloadTypeFrequency(const RtpUtility::Payload&) const override { return 90000; }
};

}  // namespace

RTPPayloadStrategy* RTPPayloadStrategy::CreateStrategy(bool handling_audio) {
  if (handling_audio) return new RTPPayloadAudioStrategy();
  return new RTPPayloadVideoStrategy();
}

RTPPayloadRegistry::RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(id),
      rtp_payload_strategy_(rtp_payload_strategy) {}

RTPPayloadRegistry::~RTPPayloadRegistry() = default;

int32_t RTPPayloadRegistry::RegisterReceivePayload(const char* payload_name, int8_t payload_type,
                                                   uint32_t frequency, uint8_t channels,
                                                   uint32_t rate, bool* created_new_payload) {
  TAVRO_CHECK(payload_name != nullptr);
  *created_new_payload = false;
  if (payload_type == 64 || (payload_type >= 72 && payload_type <= 79) || payload_type < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid payloadtype:%d", "RegisterReceivePayload",
               payload_type);
    return -1;
  }
  const size_t name_length = strlen(payload_name);
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it != payload_type_map_.end()) {
    RtpUtility::Payload* payload = it->second.get();
    if (SameName(payload->name, payload_name, name_length) &&
        rtp_payload_strategy_->PayloadMatches(*payload, frequency, channels, rate)) {
      rtp_payload_strategy_->UpdatePayloadRate(payload, rate);
      return 0;
    }
    if (payload->audio) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument payload_type:%d already registered",
                 "RegisterReceivePayload", payload_type);
      return -1;
    }
    return 0;  // another video codec on this type: the first one stays
  }
  if (rtp_payload_strategy_->NamesMustBeUnique()) {
    DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(payload_name, name_length, frequency,
                                                         channels, rate);
  }
  std::unique_ptr<RtpUtility::Payload> payload;
  if (RtpUtility::StringCompare(payload_name, "red", 3)) {
    red_payload_type_ = payload_type;
    payload.reset(new RtpUtility::Payload());
    CopyName(payload->name, payload_name);
  } else if (RtpUtility::StringCompare(payload_name, "ulpfec", 3)) {
    ulpfec_payload_type_ = payload_type;
    payload.reset(new RtpUtility::Payload());
    CopyName(payload->name, payload_name);
  } else {
    payload.reset(rtp_payload_strategy_->CreatePayloadType(payload_name, payload_type, frequency,
                                                           channels, rate));
    if (!payload) return -1;
    *created_new_payload = true;
  }
  payload_type_map_[payload_type] = std::move(payload);
  last_received_payload_type_ = -1;
  last_received_media_payload_type_ = -1;
  return 0;
}

void RTPPayloadRegistry::DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(
    const char* payload_name, size_t payload_name_length, uint32_t frequency, uint8_t channels,
    uint32_t rate) {
  for (auto it = payload_type_map_.begin(); it != payload_type_map_.end(); ++it) {
    RtpUtility::Payload* payload = it->second.get();
    if (!SameName(payload->name, payload_name, payload_name_length)) continue;
    if (payload->audio) {
      if (rtp_payload_strategy_->PayloadMatches(*payload, frequency, channels, rate)) {
        payload_type_map_.erase(it);
        return;
      }
    } else if (RtpUtility::StringCompare(payload_name, "red", 3)) {
      payload_type_map_.erase(it);
      return;
    }
  }
}

int32_t RTPPayloadRegistry::DeRegisterReceivePayload(int8_t payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to find payload_type:%d",
               "DeRegisterReceivePayload", payload_type);
    return -1;
  }
  payload_type_map_.erase(it);
  return 0;
}

int32_t RTPPayloadRegistry::ReceivePayloadType(const char* payload_name, uint32_t frequency,
                                               uint8_t channels, uint32_t rate,
                                               int8_t* payload_type) const {
  if (payload_type == nullptr || payload_name == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "ReceivePayloadType");
    return -1;
  }
  const size_t name_length = strlen(payload_name);
  CriticalSectionScoped cs(crit_sect_.get());
  for (const auto& entry : payload_type_map_) {
    const RtpUtility::Payload& p = *entry.second;
    if (!SameName(p.name, payload_name, name_length)) continue;
    if (p.audio) {
      if (p.typeSpecific.Audio.frequency != frequency || p.typeSpecific.Audio.channels != channels) {
        continue;
      }
      if (rate != 0 && p.typeSpecific.Audio.rate != rate) continue;
    }
    *payload_type = static_cast<int8_t>(entry.first);
    return 0;
  }
  return -1;
}

bool RTPPayloadRegistry::GetPayloadSpecifics(uint8_t payload_type, PayloadUnion* payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) return false;
  *payload = it->second->typeSpecific;
  return true;
}

bool RTPPayloadRegistry::PayloadOfType(uint8_t payload_type, const RtpUtility::Payload** payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) return false;
  *payload = it->second.get();
  return true;
}

int RTPPayloadRegistry::GetPayloadTypeFrequency(uint8_t payload_type) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it == payload_type_map_.end()) return -1;
  return rtp_payload_strategy_->GetPayloadTypeFrequency(*it->second);
}

void RTPPayloadRegistry::SetRtxSsrc(bool enable, uint32_t ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  rtx_ = enable;
  ssrc_rtx_ = ssrc;
}

void RTPPayloadRegistry::SetRtxPayloadType(int payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  payload_type_rtx_ = payload_type;
}

bool RTPPayloadRegistry::RtxEnabled() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rtx_;
}

bool RTPPayloadRegistry::IsRtxInternal(const RTPHeader& header) const {
  return rtx_ && ssrc_rtx_ == header.ssrc;
}

bool RTPPayloadRegistry::IsRtx(const RTPHeader& header) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return IsRtxInternal(header);
}

bool RTPPayloadRegistry::IsRed(const RTPHeader& header) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return red_payload_type_ == header.payloadType;
}

bool RTPPayloadRegistry::IsEncapsulated(const RTPHeader& header) const {
  return IsRed(header) || IsRtx(header);
}

void RTPPayloadRegistry::SetIncomingPayloadType(const RTPHeader& header) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!IsRtxInternal(header)) incoming_payload_type_ = static_cast<int8_t>(header.payloadType);
}

bool RTPPayloadRegistry::RestoreOriginalPacket(uint8_t* restored_packet, size_t restored_capacity,
                                               const uint8_t* packet, size_t* packet_length,
                                               uint32_t original_ssrc,
                                               const RTPHeader& header) const {
  const size_t length = *packet_length;
  const size_t hl = header.headerLength;
  if (hl + header.paddingLength + 2u > length) return false;
  if (length - 2 > restored_capacity) return false;
  const uint16_t original_sequence_number = RtpUtility::ReadUWord16(packet + hl);
  std::memcpy(restored_packet, packet, hl);
  std::memcpy(restored_packet + hl, packet + hl + 2, length - hl - 2);
  *packet_length = length - 2;
  RtpUtility::WriteUWord16(restored_packet + 2, original_sequence_number);
  RtpUtility::WriteUWord32(restored_packet + 8, original_ssrc);

  CriticalSectionScoped cs(crit_sect_.get());
  if (payload_type_rtx_ == -1) return true;
  if (header.payloadType == payload_type_rtx_ && incoming_payload_type_ != -1) {
    restored_packet[1] = static_cast<uint8_t>(incoming_payload_type_);
    if (header.markerBit) restored_packet[1] |= 0x80;
    return true;
  }
  TAVRO_TRACE_DROPS("RTX packets", kTraceWarning, kTraceRtpRtcp, id_, "Incorrect RTX configuration, dropping packet.");
  return false;
}

bool RTPPayloadRegistry::CheckMediaPayloadType(int payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (payload_type == last_received_media_payload_type_) return true;
  last_received_media_payload_type_ = static_cast<int8_t>(payload_type);
  return false;
}

int8_t RTPPayloadRegistry::red_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return red_payload_type_;
}

int8_t RTPPayloadRegistry::ulpfec_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return ulpfec_payload_type_;
}

int8_t RTPPayloadRegistry::last_received_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return last_received_payload_type_;
}

void RTPPayloadRegistry::set_last_received_payload_type(int8_t last) {
  CriticalSectionScoped cs(crit_sect_.get());
  last_received_payload_type_ = last;
}

}  // namespace TavroRTC
