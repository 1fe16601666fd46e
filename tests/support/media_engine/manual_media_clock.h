// The media engine's manual clock: drives TickTime's process-wide fake
// clock, so every media-engine timer and timed wait follows it.
#pragma once

#include <cstdint>

namespace tavro {
namespace me_test {

class ManualMediaClock {
 public:
  // Switches the fake clock on at start_ms; when it is already on (it is
  // never switched off), continues from its current time.
  explicit ManualMediaClock(int64_t start_ms = 100000);

  int64_t NowMs() const;
  void AdvanceMs(int64_t ms);
  // Waits (real time) until `sleepers` timed waits are parked on the fake
  // clock having seen its current time; false after timeout_ms.
  bool WaitForSleepers(int sleepers, int timeout_ms = 5000) const;
  // The same, after at least one wait began later than `since`
  // (a Registrations() value): a woken thread has parked again.
  bool WaitForNewSleep(uint64_t since, int sleepers, int timeout_ms = 5000) const;
  static uint64_t Registrations();
  // Advances one millisecond at a time, letting `sleepers` waits settle
  // after each step, so every deadline in the span is seen in order.
  bool AdvanceSettledMs(int64_t ms, int sleepers);
};

}  // namespace me_test
}  // namespace tavro
