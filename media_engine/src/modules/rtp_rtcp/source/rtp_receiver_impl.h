#pragma once

#include <memory>

#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_receiver_strategy.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

class CriticalSectionWrapper;

class RtpReceiverImpl : public RtpReceiver {
 public:
  // Takes ownership of the strategy.
  RtpReceiverImpl(int32_t id, Clock* clock, RtpAudioFeedback* incoming_audio_messages_callback,
                  RtpFeedback* incoming_messages_callback, RTPPayloadRegistry* rtp_payload_registry,
                  RTPReceiverStrategy* rtp_media_receiver);
  ~RtpReceiverImpl() override;

  TelephoneEventHandler* GetTelephoneEventHandler() override;
  int32_t RegisterReceivePayload(const char payload_name[kRtpPayloadNameSize], int8_t payload_type,
                                 uint32_t frequency, uint8_t channels, uint32_t rate) override;
  int32_t DeRegisterReceivePayload(int8_t payload_type) override;
  bool IncomingRtpPacket(const RTPHeader& rtp_header, const IncomingPayloadInfo* payload_info,
                         PayloadUnion payload_specific, bool in_order,
                         int64_t arrival_time_ms) override;
  int NackMethod() const override;
  void SetNackMethod(int method) override;
  uint32_t Timestamp() const override;
  int32_t LastReceivedTimeMs() const override;
  uint32_t SSRC() const override;
  int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const override;
  int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const override;
  uint64_t RefusedPayloads() const override { return rtp_media_receiver_->RefusedPayloads(); }

  RTPReceiverStrategy* GetMediaReceiver() const { return rtp_media_receiver_.get(); }
  RtpVideoCodecTypes VideoCodecType() const;

 private:
  bool HaveReceivedFrame() const;
  void CheckSSRCChanged(const RTPHeader& rtp_header);
  void CheckCSRC(const TavroRtcRTPHeader& rtp_header);
  int32_t CheckPayloadChanged(const RTPHeader& rtp_header, int8_t first_payload_byte, bool* is_red,
                              PayloadUnion* payload, bool* should_reset_statistics);

  Clock* clock_;
  RTPPayloadRegistry* rtp_payload_registry_;
  std::unique_ptr<RTPReceiverStrategy> rtp_media_receiver_;
  int32_t id_;
  RtpFeedback* cb_rtp_feedback_;
  std::unique_ptr<CriticalSectionWrapper> critical_section_rtp_receiver_;
  int64_t last_receive_time_ = 0;
  uint16_t last_received_payload_length_ = 0;
  uint32_t ssrc_ = 0;
  uint8_t num_csrcs_ = 0;
  uint32_t current_remote_csrc_[kRtpCsrcSize] = {};
  uint32_t last_received_timestamp_ = 0;
  int64_t last_received_frame_time_ms_ = 0;
  uint16_t last_received_sequence_number_ = 0;
  int nack_method_ = 0;
  // A sender's packets can repeat these per packet.
  TraceDropLog unknown_payload_types_{nullptr, "unknown payload types"};
};

}  // namespace TavroRTC
