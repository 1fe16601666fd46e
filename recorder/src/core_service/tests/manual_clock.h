#pragma once

#include <atomic>
#include <cstdint>

#include "core_service/monotonic_clock.h"

namespace tavro {
namespace recording {

// A monotonic clock the test moves by hand; safe to read from any thread.
class ManualClock final : public MonotonicClock {
 public:
  explicit ManualClock(uint64_t start_ms = 0) : now_(start_ms) {}
  uint64_t NowMs() const override { return now_.load(); }
  void Set(uint64_t ms) { now_.store(ms); }
  void Advance(uint64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<uint64_t> now_;
};

}  // namespace recording
}  // namespace tavro
