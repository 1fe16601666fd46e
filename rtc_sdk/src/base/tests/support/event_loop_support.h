// Test-only: drives an event engine's loop for the network tests.
#pragma once

#include <functional>
#include <memory>

#include "rtc_sdk/src/base/io_engine.h"

namespace tavro {
namespace test_support {

// Runs the loop until `done` holds or `ms` pass, checking every 2 ms.
// True when `done` holds at the end.
inline bool run_loop_until(commons::libevent::event_engine& e, const std::function<bool()>& done,
                           unsigned long ms) {
  std::unique_ptr<commons::timer_base> deadline(
      e.create_timer([&e](commons::timer_base*) { e.break_loop(); }, ms, false));
  deadline->schedule(ms);
  std::unique_ptr<commons::timer_base> poll(e.create_timer(
      [&](commons::timer_base*) {
        if (done()) e.break_loop();
      },
      2, true));
  poll->schedule(2);
  e.run();
  return done();
}

}  // namespace test_support
}  // namespace tavro
