// The RTP receiver of one remote stream: follows SSRC, CSRCs and payload
// type, strips RED and hands each payload with a filled header to a media
// strategy (video or audio) and on to the data sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavroRTC {

class Clock;
class RTPPayloadRegistry;
class TelephoneEventHandler;

// What the video unpacker hands over with each packet.
struct IncomingPayloadInfo {
  uint8_t* payload = nullptr;  // writable: fragment headers may be rewritten
  uint32_t payload_length = 0;
  int32_t unpacker_value = 0;
  uint16_t group_length = 0;
  uint16_t packet_position = 0;
  uint8_t tail_length = 0;
  uint8_t receive_mode = 0;
  int32_t frame_kind = 0;  // 0 or 3 key, 1 delta, 2 B frame
  int32_t transport_flag = 0;
  uint8_t peer_version = 0;
};

class RtpFeedback {
 public:
  virtual ~RtpFeedback() {}
  virtual int32_t OnInitializeDecoder(int32_t id, int8_t payload_type,
                                      const char payload_name[kRtpPayloadNameSize], int frequency,
                                      uint8_t channels, uint32_t rate) = 0;
  virtual void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) = 0;
  virtual void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) = 0;
  virtual void ResetStatistics(uint32_t ssrc) = 0;
};

class RtpData : public RecoveredPacketReceiver {
 public:
  ~RtpData() override {}
  virtual int32_t OnReceivedPayloadData(const uint8_t* payload_data, uint16_t payload_size,
                                        const TavroRtcRTPHeader* rtp_header) = 0;
  // A packet whose payload is not of the form its codec is read in was
  // refused.
  virtual void OnUnreadablePayload(const TavroRtcRTPHeader& rtp_header) { (void)rtp_header; }
};

class RtpAudioFeedback {
 public:
  virtual ~RtpAudioFeedback() {}
  virtual void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t length_ms, uint8_t volume) = 0;
};

// Process-wide do-nothing defaults.
RtpFeedback* NullRtpFeedback();
RtpData* NullRtpData();
RtpAudioFeedback* NullRtpAudioFeedback();

class RtpReceiver {
 public:
  static RtpReceiver* CreateVideoReceiver(int32_t id, Clock* clock, RtpData* incoming_payload_callback,
                                          RtpFeedback* incoming_messages_callback,
                                          RTPPayloadRegistry* rtp_payload_registry);
  static RtpReceiver* CreateAudioReceiver(int32_t id, Clock* clock, RtpAudioFeedback* incoming_audio_feedback,
                                          RtpData* incoming_payload_callback,
                                          RtpFeedback* incoming_messages_callback,
                                          RTPPayloadRegistry* rtp_payload_registry);
  virtual ~RtpReceiver() {}

  virtual TelephoneEventHandler* GetTelephoneEventHandler() = 0;
  virtual int32_t RegisterReceivePayload(const char payload_name[kRtpPayloadNameSize],
                                         int8_t payload_type, uint32_t frequency, uint8_t channels,
                                         uint32_t rate) = 0;
  virtual int32_t DeRegisterReceivePayload(int8_t payload_type) = 0;
  virtual bool IncomingRtpPacket(const RTPHeader& rtp_header, const IncomingPayloadInfo* payload_info,
                                 PayloadUnion payload_specific, bool in_order,
                                 int64_t arrival_time_ms) = 0;
  virtual int NackMethod() const = 0;
  virtual void SetNackMethod(int method) = 0;
  virtual uint32_t Timestamp() const = 0;
  virtual int32_t LastReceivedTimeMs() const = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const = 0;
  virtual int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const = 0;
  // Video payloads refused as damaged (VP8 descriptors, key frames without
  // their start code and size), counted since creation.
  virtual uint64_t RefusedPayloads() const { return 0; }
};

class TelephoneEventHandler {
 public:
  virtual ~TelephoneEventHandler() {}
  virtual void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) = 0;
  virtual bool TelephoneEventForwardToDecoder() const = 0;
  virtual bool TelephoneEventPayloadType(int8_t payload_type) const = 0;
};

}  // namespace TavroRTC
