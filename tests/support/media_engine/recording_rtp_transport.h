// The RTP sender's outgoing transport for tests: keeps a copy of every
// packet with its packet record and every message; answers from a settable
// value (negative: refuse).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_transport.h"

namespace tavro {
namespace me_test {

class RecordingRtpTransport : public TavroRTC::Transport {
 public:
  struct Sent {
    std::vector<uint8_t> bytes;
    TavroRTC::RtpPacketInfo info;  // data points nowhere once stored
    uint16_t sequence_number() const {
      return bytes.size() >= 4 ? static_cast<uint16_t>((bytes[2] << 8) | bytes[3]) : 0;
    }
    uint8_t payload_type() const { return bytes.size() >= 2 ? bytes[1] & 0x7F : 0; }
    bool marker() const { return bytes.size() >= 2 && (bytes[1] & 0x80) != 0; }
    uint32_t ssrc() const {
      return bytes.size() >= 12 ? (uint32_t{bytes[8]} << 24) | (uint32_t{bytes[9]} << 16) |
                                      (uint32_t{bytes[10]} << 8) | bytes[11]
                                : 0;
    }
  };
  struct Message {
    uint32_t target;
    std::vector<uint8_t> bytes;
  };

  int SendPacket(int, const TavroRTC::RtpPacketInfo* packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Sent sent{std::vector<uint8_t>(packet->data, packet->data + packet->length), *packet};
    sent.info.data = nullptr;
    packets_.push_back(std::move(sent));
    return result_ < 0 ? result_ : packet->length;
  }
  int SendMessage(uint32_t target, const uint8_t* data, uint16_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({target, std::vector<uint8_t>(data, data + length)});
    return result_ < 0 ? result_ : length;
  }
  // Negative: every later send is refused with it.
  void set_result(int result) { result_ = result; }
  std::vector<Sent> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<Message> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.clear();
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;
  int result_ = 0;
  std::vector<Sent> packets_;
  std::vector<Message> messages_;
};

}  // namespace me_test
}  // namespace tavro
