// The packer's send observer as the video engine would be: keeps every
// packet record (with a copy of its bytes) and every message it is handed.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "chat_engine/vie/vie_packer.h"

namespace tavro {
namespace me_test {

class RecordingSendObserver : public TavroRTC::ViESendObserver {
 public:
  struct Packet {
    TavroRTC::RtpPacketInfo record;  // data points nowhere once stored
    std::vector<uint8_t> bytes;
  };
  struct Message {
    unsigned int uid;
    std::vector<uint8_t> bytes;
  };

  int SendPacketRecord(const TavroRTC::RtpPacketInfo& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Packet p;
    p.record = packet;
    if (packet.data) p.bytes.assign(packet.data, packet.data + packet.length);
    p.record.data = nullptr;
    packets_.push_back(std::move(p));
    return result;
  }
  int SendRtcp(unsigned int uid, const uint8_t* packet, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Message m{uid, {}};
    if (packet && length > 0) m.bytes.assign(packet, packet + length);
    messages_.push_back(std::move(m));
    return result;
  }

  std::vector<Packet> Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The answer of both operations.
  int result = 0;

 private:
  std::mutex mutex_;
  std::vector<Packet> packets_;
  std::vector<Message> messages_;
};

}  // namespace me_test
}  // namespace tavro
