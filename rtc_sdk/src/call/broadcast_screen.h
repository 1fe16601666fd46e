// Which of a user's broadcast records (states, mutes, quits, relayed RTCP)
// are taken. The server relays each record under the sender's broadcast
// number; a real repeat of one is byte-equal. A copy damaged in its number
// alone carries the time and payload of a record already taken under
// another number: taken, it would hold that number against the real record
// to come. A copy damaged elsewhere carries the number of a record taken a
// moment before: taken, it would switch the user's mute or enable until the
// next state broadcast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tavro {
namespace rtc {

class BroadcastScreen {
 public:
  // A taken number and its record are kept at least this long, whenever
  // the sweep comes: the copies of a record come within it.
  static constexpr int64_t kKeepMs = 1000;
  // Records kept at most, however many a forger sends.
  static constexpr size_t kCapacity = 256;

  enum Verdict { kTaken, kRepeat, kOtherAtItsNumber, kRenumbered };

  Verdict screen(uint16_t seq, uint16_t sentTs, const std::string& payload, int64_t recvMs);
  // Forgets the records kept longer than `kKeepMs` at `nowMs`.
  void sweep(int64_t nowMs);
  size_t kept() const { return kept_.size(); }

 private:
  struct Kept {
    uint16_t seq;
    size_t digest;
    int64_t ms;
  };
  std::deque<Kept> kept_;  // oldest first
};

}  // namespace rtc
}  // namespace tavro
