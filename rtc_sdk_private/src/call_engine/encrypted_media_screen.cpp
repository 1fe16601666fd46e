#include "rtc_sdk_private/src/call_engine/encrypted_media_screen.h"

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"

namespace tavro {
namespace rtc {

namespace {

// The encrypted payload: server seconds (4), seq (2), clear length (2),
// checksum (2), whole cipher blocks, and in the GCM modes a 16-byte tag.
constexpr size_t kHeaderSize = 10;
constexpr size_t kBlock = 16;
// Past the clear bytes: the zero or PKCS #7 padding up to the block, then
// at most one more block (the tag of GCM, the padding block of ECB).
constexpr size_t kMostAdded = 2 * kBlock;

uint16_t be16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

}  // namespace

EncryptedMediaScreen::EncryptedMediaScreen(CallContext& call)
    : senders_(call),
      dropped_([&call] { return call.clock().steadyMs(); }, "encrypted packets taken") {}

bool EncryptedMediaScreen::looksEncrypted(const std::string& payload, uint16_t seq) {
  const size_t m = payload.size();
  if (m < kHeaderSize + kBlock || (m - kHeaderSize) % kBlock != 0) return false;
  if (be16(payload, 4) != seq) return false;
  const size_t clear = be16(payload, 6);
  const size_t cipher = m - kHeaderSize;
  return clear > 0 && clear <= cipher && cipher - clear < kMostAdded;
}

int EncryptedMediaScreen::screen(uint32_t uid, uint16_t seq, const std::string& payload, const char* what) {
  const bool encrypted = looksEncrypted(payload, seq);
  senders_.note(uid, encrypted);
  if (!encrypted) return 0;
  dropped_.drop(commons::LOG_FILTER_WARN, "[enc] encrypted %s of user %u taken: this recorder has no key", what,
                uid);
  return 1;
}

// Silent audio packets go out in clear whatever the key.
int EncryptedMediaScreen::onFilterAudioPacket(audio_packet_t& packet) {
  if (packet.frameFlag == 0) return 0;
  return screen(packet.uid, static_cast<uint16_t>(packet.seq), packet.payload, "audio packet");
}

int EncryptedMediaScreen::onFilterAudioFrame(SAudioFrame& frame) {
  return screen(frame.uid, frame.seq, frame.payload, "audio frame");
}

int EncryptedMediaScreen::onFilterVideoPacket(video_packet_t& packet) {
  return screen(packet.uid, static_cast<uint16_t>(packet.seq), packet.payload, "video packet");
}

}  // namespace rtc
}  // namespace tavro
