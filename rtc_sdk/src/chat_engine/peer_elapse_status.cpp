#include "rtc_sdk/src/chat_engine/peer_elapse_status.h"

#include <chrono>

namespace tavro {
namespace rtc {
namespace che {

void PeerElapseStatus::reset() {
  start = 0;
  pauseStart = 0;
  pausedTotal = 0;
}

int64_t PeerElapseStatus::nowMs() const {
  if (clock_) return static_cast<int64_t>(clock_->wallMs());
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t PeerElapseStatus::presentAt(int64_t now) const {
  return now - start - pausedTotal - (pauseStart != 0 ? now - pauseStart : 0);
}

int64_t PeerElapseStatus::elapse() const {
  if (start == 0) return 0;
  return presentAt(nowMs());
}

void PeerElapseStatusAudio::reset() {
  PeerElapseStatus::reset();
  absentStart = 0;
  absentTotal = 0;
  playerSeen = false;
}

int64_t PeerElapseStatusAudio::elapse() const {
  if (start == 0) return 0;
  const int64_t now = nowMs();
  return presentAt(now) - (absentTotal + (absentStart != 0 ? now - absentStart : 0));
}

}  // namespace che
}  // namespace rtc
}  // namespace tavro
