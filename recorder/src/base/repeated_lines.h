// Lines that can come per packet, per frame or per 10 ms tick (a decoder
// failing at every pull): the first of each text is written, then at most
// one a second, carrying how many like it were held back in between.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavro {
namespace base {

class repeated_lines {
 public:
  typedef std::function<uint64_t()> clock;  // monotonic ms

  explicit repeated_lines(clock now);

  // True when the line with this key is to be written now; *held is then
  // how many with the key were held back since the last one written. A key
  // that takes over the slot of an older one with lines held back hands
  // that key and its count to *evicted_key and *evicted_held.
  bool pass(const std::string& key, uint32_t* held, std::string* evicted_key, uint32_t* evicted_held);
  // The keys with lines held back and their counts, which start again from
  // 0: a flood that stops is still counted when the log ends.
  std::vector<std::pair<std::string, uint32_t>> take_held();

  static constexpr uint64_t kWindowMs = 1000;
  // Texts followed at once; the one seen least recently gives way.
  static constexpr int kSlots = 16;

 private:
  struct slot {
    std::string key;
    uint64_t next_ms = 0;
    uint64_t seen_ms = 0;
    uint32_t held = 0;
  };
  clock now_;
  std::mutex mutex_;
  slot slots_[kSlots];
};

}  // namespace base
}  // namespace tavro
