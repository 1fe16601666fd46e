// Fakes of the back channel's neighbours: the engine's settings (with the
// owner's network-state hook, which it records) and the message sender (the video RTP sender's one operation), which keeps every
// message it is given.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/vbfec/bc_manager.h"

namespace tavro {
namespace me_test {

class FakeBcEngineConfig : public TavroRTC::BcEngineConfig {
 public:
  explicit FakeBcEngineConfig(int mode = 1) : mode(mode) {}
  int engine_mode() const override { return mode; }
  bool BoolParameter(const char* key) const override {
    auto it = bools.find(key);
    return it != bools.end() && it->second;
  }
  bool IntParameter(const char* key, int* value) const override {
    auto it = ints.find(key);
    if (it == ints.end()) return false;
    *value = it->second;
    return true;
  }
  void SetAudioTargetBitrate(int bitsPerSecond) override { audio_targets.push_back(bitsPerSecond); }
  void NetworkStateChanged(bool restored, int rateKbps) override {
    network_changes.push_back({restored, rateKbps});
  }
  int NetworkType(int index) const override { return network_types[index == 0 ? 0 : 1]; }
  bool VideoFecMode() const override { return video_fec_mode; }
  struct NetworkChange {
    bool restored;
    int rate_kbps;
  };
  int mode;
  std::map<std::string, bool> bools;
  std::map<std::string, int> ints;
  std::vector<int> audio_targets;
  std::vector<NetworkChange> network_changes;
  int network_types[2] = {-1, -1};
  bool video_fec_mode = true;
};

class RecordingBcMessageSender : public TavroRTC::BcMessageSender {
 public:
  struct Sent {
    uint32_t uid;
    std::vector<uint8_t> bytes;
  };
  int32_t SendMessageToNetwork(uint32_t uid, const uint8_t* data, uint16_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({uid, std::vector<uint8_t>(data, data + length)});
    return 0;
  }
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Messages of one type (the low seven bits of byte 2).
  std::vector<Sent> OfType(uint8_t type) const {
    std::vector<Sent> out;
    for (const Sent& s : sent()) {
      if (s.bytes.size() >= 5 && (s.bytes[2] & 0x7F) == type) out.push_back(s);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

}  // namespace me_test
}  // namespace tavro
