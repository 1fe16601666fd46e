// Media the call cannot decrypt, told per sender.
//
// With a key, a sender whose packets keep failing decryption (a clear
// sender, another key or mode) is told once. Without a key, received
// payloads that carry the encryption's framing (its header naming the
// packet's own sequence number and a clear length that fits the cipher
// blocks) are taken instead of reaching a decoder as noise, and their
// sender is told once as well. Nothing on the wire changes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/transport_interfaces.h"

namespace tavro {
namespace rtc {

class CallContext;

// Counts each sender's undecryptable records in a row; at the limit the
// sender is told once for the call. A record that decrypts (or comes in
// clear where no key is set) starts the count again, so a lone damaged
// packet tells nothing.
class UndecryptableSenders {
 public:
  static constexpr int kInARow = 3;

  explicit UndecryptableSenders(std::function<void(uint32_t uid)> tell) : tell_(std::move(tell)) {}
  void note(uint32_t uid, bool undecryptable);
  bool told(uint32_t uid) const;

 private:
  static constexpr int kTold = -1;
  std::function<void(uint32_t)> tell_;
  mutable std::mutex lock_;
  // Only senders failing now or told already.
  std::unordered_map<uint32_t, int> runs_;
};

// The receive chains' filter of a call without a key.
class EncryptedMediaScreen : public IEncryptedMediaScreen {
 public:
  explicit EncryptedMediaScreen(CallContext& call);

  // True when `payload` has the encryption's framing for a packet of `seq`.
  static bool looksEncrypted(const std::string& payload, uint16_t seq);

  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterAudioFrame(SAudioFrame& frame) override;
  int onFilterVideoPacket(video_packet_t& packet) override;

  uint64_t taken() const { return dropped_.total(); }

 private:
  int screen(uint32_t uid, uint16_t seq, const std::string& payload, const char* what);

  UndecryptableSenders senders_;
  commons::drop_log dropped_;
};

}  // namespace rtc
}  // namespace tavro
