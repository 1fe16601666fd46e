// Test helper: a member's voice packet of a tone, as the media server relays
// it to the engine.
#pragma once

#include <cstdint>

#include "media_engine/coded_audio_payloads.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"

namespace tavro {
namespace test_support {

inline rtc::protocol::PAudioData_v2 memberAudio(uint32_t cid, uint32_t uid, uint16_t seq, uint16_t sentTs,
                                                me_test::TonePayloads& tone) {
  rtc::protocol::PAudioData_v2 a;
  a.cid = cid;
  a.uid = uid;
  a.seq = seq;
  a.sentTs = sentTs;
  a.codec = me_test::TonePayloads::kPayloadType;
  a.payload = tone.Next(&a.mediaTs);
  a.len = static_cast<uint16_t>(a.payload.size() + 7);
  return a;
}

}  // namespace test_support
}  // namespace tavro
