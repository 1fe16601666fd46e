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

// Counts each sender's undecryptable records in a row; at the limit the
// sender is told once for its stay. A record that decrypts (or comes in
// clear where no key is set) starts the count again, so a lone damaged
// packet tells nothing. A sender that goes offline starts afresh: back in
// a new stay and still undecryptable, it is told again.
class UndecryptableSenders : public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr int kInARow = 3;

  // Tells the call's host, and forgets each user the call takes offline.
  explicit UndecryptableSenders(CallContext& call);
  explicit UndecryptableSenders(std::function<void(uint32_t uid)> tell) : tell_(std::move(tell)) {}
  void note(uint32_t uid, bool undecryptable);
  bool told(uint32_t uid) const;
  void forget(uint32_t uid);

 private:
  static constexpr int kTold = -1;
  std::function<void(uint32_t)> tell_;
  mutable std::mutex lock_;
  // Only senders failing now or told already.
  std::unordered_map<uint32_t, int> runs_;
};

}  // namespace rtc
}  // namespace tavro
