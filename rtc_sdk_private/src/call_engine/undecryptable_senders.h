// The senders of a call whose media cannot be decrypted here, told once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tavro {
namespace rtc {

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

}  // namespace rtc
}  // namespace tavro
