// The chat-engine transport of the audio engine's send side: keeps every
// packet (bytes copied) with its payload type, frame type and time stamp,
// and answers a settable result. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "chat_engine/audio_engine/che_interfaces.h"

namespace tavro {
namespace me_test {

class RecordingCheTransport : public TavroRTC::ChETransport {
 public:
  struct Packet {
    std::vector<uint8_t> bytes;
    int payloadType;
    int frameType;
    uint32_t timeStamp;
  };

  int SendPacket(const unsigned char* data, int length, unsigned char codec, uint16_t frameType,
                 unsigned int timestamp) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(Packet{std::vector<uint8_t>(data, data + (length > 0 ? length : 0)), codec,
                              frameType, timestamp});
    return answer;
  }
  std::vector<Packet> Packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<Packet> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Packet> out;
    out.swap(packets_);
    return out;
  }

  // Set before use.
  int answer = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<Packet> packets_;
};

}  // namespace me_test
}  // namespace tavro
