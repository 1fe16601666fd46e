#include "base/repeated_lines.h"

#include <utility>

namespace tavro {
namespace base {

repeated_lines::repeated_lines(clock now) : now_(std::move(now)) {}

bool repeated_lines::pass(const std::string& key, uint32_t* held, std::string* evicted_key,
                          uint32_t* evicted_held) {
  *held = 0;
  *evicted_held = 0;
  const uint64_t now = now_();
  std::lock_guard<std::mutex> guard(mutex_);
  slot* oldest = &slots_[0];
  for (slot& s : slots_) {
    if (!s.key.empty() && s.key == key) {
      s.seen_ms = now;
      if (now < s.next_ms) {
        ++s.held;
        return false;
      }
      *held = s.held;
      s.held = 0;
      s.next_ms = now + kWindowMs;
      return true;
    }
    // An empty slot first, else the one seen least recently.
    if (oldest->key.empty()) continue;
    if (s.key.empty() || s.seen_ms < oldest->seen_ms) oldest = &s;
  }
  if (oldest->held > 0) {
    *evicted_key = oldest->key;
    *evicted_held = oldest->held;
  }
  oldest->key = key;
  oldest->next_ms = now + kWindowMs;
  oldest->seen_ms = now;
  oldest->held = 0;
  return true;
}

std::vector<std::pair<std::string, uint32_t>> repeated_lines::take_held() {
  std::vector<std::pair<std::string, uint32_t>> out;
  std::lock_guard<std::mutex> guard(mutex_);
  for (slot& s : slots_) {
    if (s.held == 0) continue;
    out.emplace_back(s.key, s.held);
    s.held = 0;
  }
  return out;
}

}  // namespace base
}  // namespace tavro
