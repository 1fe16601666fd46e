// The receive side's payload-type table of one remote stream: names, clock
// rates and codec kinds, the RED and ULPFEC types, RTX restoration and the
// last payload types seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavroRTC {

class CriticalSectionWrapper;

class RTPPayloadStrategy {
 public:
  virtual ~RTPPayloadStrategy() {}
  virtual bool NamesMustBeUnique() const = 0;
  virtual bool PayloadMatches(const RtpUtility::Payload& payload, uint32_t frequency,
                              uint8_t channels, uint32_t rate) const = 0;
  virtual void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const = 0;
  // Null when the payload cannot be made (audio below 1000 Hz).
  virtual RtpUtility::Payload* CreatePayloadType(const char* payload_name, int8_t payload_type,
                                                 uint32_t frequency, uint8_t channels,
                                                 uint32_t rate) const = 0;
  virtual int GetPayloadTypeFrequency(const RtpUtility::Payload& payload) const = 0;

  static RTPPayloadStrategy* CreateStrategy(bool handling_audio);
};

class RTPPayloadRegistry {
 public:
  // Takes ownership of the strategy.
  RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy);
  ~RTPPayloadRegistry();

  int32_t RegisterReceivePayload(const char* payload_name, int8_t payload_type, uint32_t frequency,
                                 uint8_t channels, uint32_t rate, bool* created_new_payload_type);
  int32_t DeRegisterReceivePayload(int8_t payload_type);
  int32_t ReceivePayloadType(const char* payload_name, uint32_t frequency, uint8_t channels,
                             uint32_t rate, int8_t* payload_type) const;
  bool GetPayloadSpecifics(uint8_t payload_type, PayloadUnion* payload) const;
  // The registry's own record, valid until deregistered.
  bool PayloadOfType(uint8_t payload_type, const RtpUtility::Payload** payload) const;
  int GetPayloadTypeFrequency(uint8_t payload_type) const;

  void SetRtxSsrc(bool enable, uint32_t ssrc);
  void SetRtxPayloadType(int payload_type);
  bool RtxEnabled() const;
  bool IsRtx(const RTPHeader& header) const;
  bool IsRed(const RTPHeader& header) const;
  bool IsEncapsulated(const RTPHeader& header) const;
  void SetIncomingPayloadType(const RTPHeader& header);
  // Writes the original packet of an RTX packet into restored_packet (of
  // restored_capacity bytes); false when it is too short, does not fit or
  // the RTX configuration does not match.
  bool RestoreOriginalPacket(uint8_t* restored_packet, size_t restored_capacity,
                             const uint8_t* packet, size_t* packet_length, uint32_t original_ssrc,
                             const RTPHeader& header) const;
  bool CheckMediaPayloadType(int payload_type);

  int8_t red_payload_type() const;
  int8_t ulpfec_payload_type() const;
  int8_t last_received_payload_type() const;
  void set_last_received_payload_type(int8_t last);

 private:
  bool IsRtxInternal(const RTPHeader& header) const;
  void DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(const char* payload_name,
                                                            size_t payload_name_length,
                                                            uint32_t frequency, uint8_t channels,
                                                            uint32_t rate);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  std::map<int, std::unique_ptr<RtpUtility::Payload>> payload_type_map_;
  const int32_t id_;
  std::unique_ptr<RTPPayloadStrategy> rtp_payload_strategy_;
  int8_t red_payload_type_ = -1;
  int8_t ulpfec_payload_type_ = -1;
  int8_t incoming_payload_type_ = -1;
  int8_t last_received_payload_type_ = -1;
  int8_t last_received_media_payload_type_ = -1;
  bool rtx_ = false;
  int payload_type_rtx_ = -1;
  uint32_t ssrc_rtx_ = 0;
};

}  // namespace TavroRTC
