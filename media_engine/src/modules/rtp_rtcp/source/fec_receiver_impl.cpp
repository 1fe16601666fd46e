#include "modules/rtp_rtcp/source/fec_receiver_impl.h"

#include <cstring>

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr size_t kDeliveryBufferSize = 1500;
constexpr size_t kMaxPacket = ForwardErrorCorrection::kMaxPacketLength;

}  // namespace

FecReceiver* FecReceiver::Create(int32_t id, RecoveredPacketReceiver* callback) {
  return new FecReceiverImpl(id, callback);
}

FecReceiverImpl::FecReceiverImpl(int32_t id, RecoveredPacketReceiver* callback)
    : id_(id),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      recovered_packet_callback_(callback),
      fec_(new ForwardErrorCorrection(id)),
      delivery_buffer_(new uint8_t[kDeliveryBufferSize]) {}

void FecReceiverImpl::Truncated() { damaged_.Add(kTraceWarning, kTraceRtpRtcp, 0, "Corrupt/truncated FEC packet."); }
                                                 
                                                 FecReceiverImpl::~FecReceiverImpl() {
                                                 received_packet_list_.clear();
  fec_->ResetState(&recovered_packet_list_);
}

int32_t FecReceiverImpl::AddReceivedRedPacket(const RTPHeader& header, const uint8_t* incoming,
                                              size_t packet_length, uint8_t ulpfec_payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  const size_t hl = header.headerLength;
  if (incoming == nullptr || packet_length <= hl || hl < 12) {
    Truncated();
    return -1;
  }
  const size_t payload_length = packet_length - hl;
  std::unique_ptr<ForwardErrorCorrection::ReceivedPacket> received(new ForwardErrorCorrection::ReceivedPacket);
  received->pkt = std::make_shared<ForwardErrorCorrection::Packet>();
  received->seq_num = header.sequenceNumber;
  const uint8_t block_pt = incoming[hl] & 0x7F;
  received->is_fec = block_pt == ulpfec_payload_type;
  received->ssrc = RtpUtility::ReadUWord32(incoming + 8);

  size_t red_header_length = 1;
  size_t block_length = 0;
  std::unique_ptr<ForwardErrorCorrection::ReceivedPacket> second;
  if (incoming[hl] & 0x80) {
    red_header_length = 4;
    if (payload_length < red_header_length + 1) {
      Truncated();
      return -1;
    }
    const uint16_t timestamp_offset =
        static_cast<uint16_t>(((incoming[hl + 1] << 8) | incoming[hl + 2]) >> 2);
    if (timestamp_offset != 0) {
      damaged_.Add(kTraceWarning, kTraceRtpRtcp, id_, "Corrupt payload found in %s",
                   "AddReceivedRedPacket");
      return -1;
    }
    block_length = static_cast<size_t>(((incoming[hl + 2] & 0x03) << 8) | incoming[hl + 3]);
    if (incoming[hl + 4] & 0x80) {
      damaged_.Add(kTraceWarning, kTraceRtpRtcp, id_,
                   "More than 2 blocks in packet not supported.");
      return -1;
    }
    if (block_length > payload_length - (red_header_length + 1)) {
      damaged_.Add(kTraceWarning, kTraceRtpRtcp, id_, "Block length longer than packet.");
      return -1;
    }
    red_header_length = 5;
  }

  if (block_length > 0) {
    // First block: media with its own payload type; second block: FEC.
    if (hl + block_length > kMaxPacket ||
        payload_length - red_header_length - block_length > kMaxPacket) {
      Truncated();
      return -1;
    }
    std::memcpy(received->pkt->data, incoming, hl);
    received->pkt->data[1] = static_cast<uint8_t>((received->pkt->data[1] & 0x80) | block_pt);
    std::memcpy(received->pkt->data + hl, incoming + hl + red_header_length, block_length);
    received->pkt->length = static_cast<uint16_t>(hl + block_length);
    received->is_fec = false;

    second.reset(new ForwardErrorCorrection::ReceivedPacket);
    second->pkt = std::make_shared<ForwardErrorCorrection::Packet>();
    second->is_fec = true;
    second->seq_num = header.sequenceNumber;
    second->ssrc = received->ssrc;
    const size_t fec_length = payload_length - red_header_length - block_length;
    std::memcpy(second->pkt->data, incoming + hl + red_header_length + block_length, fec_length);
    second->pkt->length = static_cast<uint16_t>(fec_length);
  } else if (received->is_fec) {
    const size_t length = payload_length - red_header_length;
    if (length > kMaxPacket) {
      Truncated();
      return -1;
    }
    std::memcpy(received->pkt->data, incoming + hl + red_header_length, length);
    received->pkt->length = static_cast<uint16_t>(length);
  } else {
    const size_t length = payload_length - red_header_length;
    if (hl + length > kMaxPacket) {
      Truncated();
      return -1;
    }
    std::memcpy(received->pkt->data, incoming, hl);
    received->pkt->data[1] = static_cast<uint8_t>((received->pkt->data[1] & 0x80) | block_pt);
    std::memcpy(received->pkt->data + hl, incoming + hl + red_header_length, length);
    received->pkt->length = static_cast<uint16_t>(hl + length);
  }
  if (received->pkt->length == 0) return 0;
  received_packet_list_.push_back(std::move(received));
  if (second) received_packet_list_.push_back(std::move(second));
  return 0;
}

bool FecReceiverImpl::Deliver(const ForwardErrorCorrection::Packet& packet) {
  const size_t length = packet.length < kDeliveryBufferSize ? packet.length : kDeliveryBufferSize;
  std::memcpy(delivery_buffer_.get(), packet.data, length);
  crit_sect_->Leave();
  const bool ok = recovered_packet_callback_->OnRecoveredPacket(delivery_buffer_.get(), length);
  crit_sect_->Enter();
  return ok;
}

int32_t FecReceiverImpl::ProcessReceivedFec() {
  CriticalSectionScoped cs(crit_sect_.get());
  if (!received_packet_list_.empty()) {
    if (!received_packet_list_.front()->is_fec) {
      const std::shared_ptr<ForwardErrorCorrection::Packet> media = received_packet_list_.front()->pkt;
      if (!Deliver(*media)) {
        damaged_.Add(kTraceWarning, kTraceRtpRtcp, 0,
                     "Receive video packet failed under FEC. Clear recved packets.");
        received_packet_list_.clear();
        return -1;
      }
    }
    if (fec_->DecodeFEC(&received_packet_list_, &recovered_packet_list_) != 0) {
      received_packet_list_.clear();
      return -1;
    }
    TAVRO_ASSERT_AT(received_packet_list_.empty(), "received_packet_list_.empty()", __FILE__, __LINE__);
  }
  for (auto it = recovered_packet_list_.begin(); it != recovered_packet_list_.end(); ++it) {
    if ((*it)->returned) continue;
    (*it)->returned = true;
    const std::shared_ptr<ForwardErrorCorrection::Packet> packet = (*it)->pkt;
    if (!Deliver(*packet)) return -1;
  }
  return 0;
}

}  // namespace TavroRTC
