// Runs a test's body on the real tick clock. The fake clock, once on, stays
// on for the process (other cases of the binary may have turned it on); then
// the body runs in a fresh copy of the binary.
#pragma once

#include <functional>

#include "fresh_process.h"
#include "system_wrappers/interface/tick_util.h"

namespace tavro {
namespace me_test {

inline void RunOnTheRealClock(const std::function<void()>& body) {
  if (!TavroRTC::TickTime::UsingFakeClock()) {
    body();
    return;
  }
  test_support::RunInAFreshProcess(body);
}

}  // namespace me_test
}  // namespace tavro
