#pragma once

#include <cstdint>

namespace tavro {
namespace recording {

// Source of monotonic milliseconds for the time base, the time-stamp
// histories and the synchroniser. The process clock is the default; tests
// hand in a clock they drive themselves.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual uint64_t NowMs() const = 0;

  // tavro::base::tick_ms. Safe to use during static initialisation.
  static const MonotonicClock& System();
};

}  // namespace recording
}  // namespace tavro
