#include "rtc_sdk/src/call/broadcast_screen.h"

#include <functional>

namespace tavro {
namespace rtc {

BroadcastScreen::Verdict BroadcastScreen::screen(uint16_t seq, uint16_t sentTs, const std::string& payload,
                                                 int64_t recvMs) {
  const size_t digest = std::hash<std::string>()(std::string(reinterpret_cast<const char*>(&sentTs), 2) + payload);
  for (const Kept& k : kept_) {
    if (k.seq == seq) return k.digest == digest ? kRepeat : kOtherAtItsNumber;
  }
  for (const Kept& k : kept_) {
    if (k.digest == digest) return kRenumbered;
  }
  if (kept_.size() >= kCapacity) kept_.pop_front();
  kept_.push_back({seq, digest, recvMs});
  return kTaken;
}

void BroadcastScreen::sweep(int64_t nowMs) {
  while (!kept_.empty() && nowMs - kept_.front().ms >= kKeepMs) kept_.pop_front();
}

}  // namespace rtc
}  // namespace tavro
