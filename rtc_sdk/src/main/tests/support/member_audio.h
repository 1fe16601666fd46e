// Test helper: a member's voice packet of a tone, as the media server relays
// it to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine/coded_audio_payloads.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/sm4.h"

namespace tavro {
namespace test_support {

// The same of a payload coded ahead, with its time stamp.
inline rtc::protocol::PAudioData_v2 memberAudio(uint32_t cid, uint32_t uid, uint16_t seq, uint16_t sentTs,
                                                const std::string& payload, uint32_t mediaTs) {
  rtc::protocol::PAudioData_v2 a;
  a.cid = cid;
  a.uid = uid;
  a.seq = seq;
  a.sentTs = sentTs;
  a.codec = me_test::TonePayloads::kPayloadType;
  a.payload = payload;
  a.mediaTs = mediaTs;
  a.len = static_cast<uint16_t>(a.payload.size() + 7);
  return a;
}
inline rtc::protocol::PAudioData_v2 memberAudio(uint32_t cid, uint32_t uid, uint16_t seq, uint16_t sentTs,
                                                me_test::TonePayloads& tone) {
  uint32_t mediaTs = 0;
  const std::string payload = tone.Next(&mediaTs);
  return memberAudio(cid, uid, seq, sentTs, payload, mediaTs);
}

// Encrypts a member's record as our sender does in "sm4-128-ecb": ten
// header bytes (server seconds, the record's number, the clear length and
// the clear bytes' sum, big-endian), then the padded cipher text. The key
// comes from the application id, the channel name and the secret.
class Sm4Member {
 public:
  Sm4Member(const std::string& appId, const std::string& channel, const std::string& secret) {
    uint64_t h = 0;
    for (char c : appId + channel + secret)
      h = h * 31 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c)));
    uint8_t key[16] = {};
    for (int i = 0; i < 8; ++i) {
      const uint8_t b = static_cast<uint8_t>(h >> (8 * i));
      key[2 * i] = b >> 4;
      key[2 * i + 1] = b & 0x0f;
    }
    ok_ = rtc::sm4_init_context(&context_, key, 1, true) == 0;
  }
  bool ok() const { return ok_; }
  bool seal(rtc::protocol::PAudioData_v2& a) {
    const std::string& clear = a.payload;
    std::vector<uint8_t> out(10 + clear.size() + 16);
    uint32_t sum = 0;
    for (char c : clear) sum += static_cast<uint8_t>(c);
    const uint16_t fields[] = {static_cast<uint16_t>(a.seq), static_cast<uint16_t>(clear.size()),
                               static_cast<uint16_t>(sum)};
    for (int i = 0; i < 3; ++i) {
      out[4 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
      out[5 + 2 * i] = static_cast<uint8_t>(fields[i]);
    }
    const int n = rtc::sm4_encrypt(&context_, reinterpret_cast<const uint8_t*>(clear.data()),
                                   static_cast<int>(clear.size()), out.data() + 10);
    if (n <= 0) return false;
    a.payload.assign(reinterpret_cast<const char*>(out.data()), 10 + static_cast<size_t>(n));
    a.len = static_cast<uint16_t>(a.payload.size() + 7);
    return true;
  }

 private:
  rtc::sm4_context_t context_;
  bool ok_ = false;
};

}  // namespace test_support
}  // namespace tavro
