// Real-time load for tests of scheduling: whether this process may take a
// real-time policy, one core split off the allowed ones, and a busy loop in
// the lowest round-robin level (the senders' policy) on a core.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <thread>

namespace tavro {
namespace test_support {

// Root in CI; refused in some containers.
inline bool may_take_real_time() {
  bool ok = false;
  std::thread probe([&ok] {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    ok = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
  });
  probe.join();
  return ok;
}

// The first allowed core, and the others; `ok` false with fewer than two.
struct CoreSplit {
  cpu_set_t allowed{}, one{}, rest{};
  bool ok = false;
};
inline CoreSplit split_off_one_core() {
  CoreSplit s;
  if (sched_getaffinity(0, sizeof s.allowed, &s.allowed) != 0 || CPU_COUNT(&s.allowed) < 2) return s;
  int cpu = 0;
  while (!CPU_ISSET(cpu, &s.allowed)) ++cpu;
  s.rest = s.allowed;
  CPU_ZERO(&s.one);
  CPU_SET(cpu, &s.one);
  CPU_CLR(cpu, &s.rest);
  s.ok = true;
  return s;
}

// Spins on `core` in the lowest round-robin level until `until`, bounded by
// its own clock whatever the caller does; `spinning` is set once it runs so.
inline std::thread real_time_busy_loop(const cpu_set_t& core, std::chrono::steady_clock::time_point until,
                                       bool* spinning = nullptr) {
  return std::thread([core, until, spinning] {
    pthread_setaffinity_np(pthread_self(), sizeof core, &core);
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_RR);
    const bool rt = pthread_setschedparam(pthread_self(), SCHED_RR, &lowest) == 0;
    if (spinning) *spinning = rt;
    while (std::chrono::steady_clock::now() < until) {
    }
  });
}

}  // namespace test_support
}  // namespace tavro
