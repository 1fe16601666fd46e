// Recording fakes of the RTP receiver's callbacks: what reached the data
// sink and the feedback, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_receiver.h"

namespace tavro {
namespace me_test {

class RecordingRtpData : public TavroRTC::RtpData {
 public:
  struct Payload {
    std::vector<uint8_t> bytes;
    bool null_payload;
    TavroRTC::TavroRtcRTPHeader header;
  };
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size,
                                const TavroRTC::TavroRtcRTPHeader* header) override {
    payloads.push_back({data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>(),
                        data == nullptr, *header});
    return payload_result;
  }
  bool OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    recovered.emplace_back(packet, packet + length);
    return true;
  }
  void OnUnreadablePayload(const TavroRTC::TavroRtcRTPHeader& header) override {
    unreadable.push_back(header.header.sequenceNumber);
  }
  std::vector<Payload> payloads;
  std::vector<uint16_t> unreadable;  // sequence numbers of refused packets
  std::vector<std::vector<uint8_t>> recovered;
  int32_t payload_result = 0;
};

class RecordingRtpFeedback : public TavroRTC::RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int32_t, int8_t payload_type,
                              const char name[TavroRTC::kRtpPayloadNameSize], int frequency,
                              uint8_t channels, uint32_t rate) override {
    calls.push_back("init:" + std::to_string(payload_type) + ":" + name + ":" + std::to_string(frequency) +
                    ":" + std::to_string(channels) + ":" + std::to_string(rate));
    return init_result;
  }
  void OnIncomingSSRCChanged(int32_t, uint32_t ssrc) override {
    calls.push_back("ssrc:" + std::to_string(ssrc));
  }
  void OnIncomingCSRCChanged(int32_t, uint32_t csrc, bool added) override {
    calls.push_back(std::string(added ? "csrc+:" : "csrc-:") + std::to_string(csrc));
  }
  void ResetStatistics(uint32_t ssrc) override { calls.push_back("reset:" + std::to_string(ssrc)); }

  std::vector<std::string> calls;
  int32_t init_result = 0;
};

}  // namespace me_test
}  // namespace tavro
