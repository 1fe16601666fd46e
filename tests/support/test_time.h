// Deadlines of tests that grow with how slow the machine is: a shared,
// loaded machine or a sanitized build takes many times longer than a quiet
// one, and a wait that runs out there says nothing about the code.
// The factor is TAVRO_TEST_TIME_SCALE (the load scripts and CI set it; 1 when
// unset) times the slowdown this process measured once: how small a share of
// a core a spinning thread got.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace tavro {
namespace test_support {

// Wall time over the thread's own CPU time while it spins for about 40 ms:
// 1 on an idle core, 3 where it got a third of one. Bounded to [1, 8].
inline double measured_slowdown() {
  using clock = std::chrono::steady_clock;
  auto cpu_ns = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  const auto wall0 = clock::now();
  const double cpu0 = cpu_ns();
  while (clock::now() - wall0 < std::chrono::milliseconds(40)) {
  }
  const double wall =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - wall0).count());
  const double cpu = cpu_ns() - cpu0;
  return cpu > 0 ? std::clamp(wall / cpu, 1.0, 8.0) : 8.0;
}

// TAVRO_TEST_TIME_SCALE (at least 1) times the measured slowdown; worked out
// once per process, on first use.
inline double time_scale() {
  static const double scale = [] {
    double set = 1;
    if (const char* text = std::getenv("TAVRO_TEST_TIME_SCALE")) set = std::max(1.0, std::atof(text));
    return set * measured_slowdown();
  }();
  return scale;
}

// `ms` of a quiet machine on this one.
inline int scaled_ms(int ms) { return static_cast<int>(ms * time_scale() + 0.5); }

// What a wait that ran out says: how long it waited, and why that long.
inline std::string ran_out(const std::string& what, int base_ms) {
  char text[160];
  std::snprintf(text, sizeof text, "ran out after %d ms (%d ms x time scale %.1f; TAVRO_TEST_TIME_SCALE raises it)",
                scaled_ms(base_ms), base_ms, time_scale());
  return what.empty() ? text : "waiting for " + what + ": " + text;
}

// Polls `done` every `poll_ms` for up to scaled_ms(base_ms); false when that
// ran out first, after saying so on stderr with `what`.
inline bool wait_scaled(const std::function<bool()>& done, int base_ms, const std::string& what = "",
                        int poll_ms = 2) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(base_ms));
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "test wait %s\n", ran_out(what, base_ms).c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return true;
}

}  // namespace test_support
}  // namespace tavro
