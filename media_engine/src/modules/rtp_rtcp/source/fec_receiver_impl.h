#pragma once

#include <memory>

#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

class CriticalSectionWrapper;

class FecReceiverImpl : public FecReceiver {
 public:
  FecReceiverImpl(int32_t id, RecoveredPacketReceiver* callback);
  ~FecReceiverImpl() override;

  int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                               size_t packet_length, uint8_t ulpfec_payload_type) override;
  int32_t ProcessReceivedFec() override;

 private:
  bool Deliver(const ForwardErrorCorrection::Packet& packet);
  void Truncated();

  const int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  RecoveredPacketReceiver* recovered_packet_callback_;
  std::unique_ptr<ForwardErrorCorrection> fec_;
  ForwardErrorCorrection::ReceivedPacketList received_packet_list_;
  ForwardErrorCorrection::RecoveredPacketList recovered_packet_list_;
  std::unique_ptr<uint8_t[]> delivery_buffer_;
  // A sender's bytes can repeat these per packet.
  TraceDropLog damaged_{nullptr, "damaged FEC packets"};
};

}  // namespace TavroRTC
