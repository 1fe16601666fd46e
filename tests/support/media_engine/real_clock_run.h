// Runs a test's body on the real tick clock, or on the manual one. The fake
// clock, once on, stays on for the process (other cases of the binary may
// have turned it on); a body that needs the other clock runs in a fresh
// copy of the binary.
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

// Runs a body that turns the fake clock on, which then stays on for the
// process: in place when it is the only case the process runs, otherwise in
// a fresh copy of the binary, so that the binary's other cases keep the
// real clock their timed waits need.
inline void RunOnTheManualClock(const std::function<void()>& body) {
  if (TavroRTC::TickTime::UsingFakeClock() ||
      ::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    body();
    return;
  }
  test_support::RunInAFreshProcess(body);
}

}  // namespace me_test
}  // namespace tavro
