// Received media of a call without a working key: payloads that carry the
// encryption's framing (its header naming the packet's own sequence number
// and a clear length that fits the cipher blocks) are taken instead of
// reaching a decoder as noise, and their sender is told once. Nothing on
// the wire changes.
#pragma once

#include <cstdint>
#include <string>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk_private/src/call_engine/undecryptable_senders.h"

namespace tavro {
namespace rtc {

class CallContext;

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
