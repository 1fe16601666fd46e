// The senders of a call whose media cannot be decrypted here, told once a
// stay.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace rtc {

class CallContext;

// A sender is told once for its stay when its records keep failing: at
// least kInARow in a row over kSpanMs or more, with none of its records
// decrypting in between. A record that decrypts (or comes in clear where no
// key is set) starts the count again, so damaged copies among a sender's
// good records (a forger's, however many) tell nothing. A sender that goes
// offline starts afresh: back in a new stay and still undecryptable, it is
// told again.
class UndecryptableSenders : public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr int kInARow = 3;
  static constexpr uint64_t kSpanMs = 1000;

  // Tells the call's host, and forgets each user the call takes offline.
  explicit UndecryptableSenders(CallContext& call);
  void note(uint32_t uid, bool undecryptable);
  bool told(uint32_t uid) const;
  void forget(uint32_t uid);

 private:
  struct Run {
    int count = 0;  // kTold once told
    uint64_t sinceMs = 0;
  };
  static constexpr int kTold = -1;
  std::function<void(uint32_t)> tell_;
  std::function<uint64_t()> now_;
  mutable std::mutex lock_;
  // Only senders failing now or told already.
  std::unordered_map<uint32_t, Run> runs_;
};

}  // namespace rtc
}  // namespace tavro
