// Monotonic tick clock in nanoseconds with a process-wide fake clock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace TavroRTC {

class TickTime {
 public:
  static int64_t ReadOsTicks();
  // Current ticks: the fake ticks when the fake clock is on.
  static int64_t Now();
  static int64_t MillisecondTimestamp() { return Now() / 1000000; }
  static int64_t MicrosecondTimestamp() { return Now() / 1000; }

  // Never switched off again.
  static void UseFakeClock(int64_t start_ms);
  static bool UsingFakeClock();
  // Requires the fake clock; wakes every wait registered below.
  static void AdvanceFakeClock(int64_t ms);
};

// A timed wait that follows the fake clock registers the condition it sleeps
// on, so that AdvanceFakeClock wakes it. Construct before locking `mutex`,
// destroy after unlocking it.
class FakeClockWaiter {
 public:
  FakeClockWaiter(pthread_mutex_t* mutex, pthread_cond_t* cond);
  ~FakeClockWaiter();
  FakeClockWaiter(const FakeClockWaiter&) = delete;
  FakeClockWaiter& operator=(const FakeClockWaiter&) = delete;
  // Called under `mutex` just before blocking, with the ticks it saw.
  void Observed(int64_t ticks);

  // True when at least `count` waits are registered and every one has seen
  // the current fake ticks (so the waiting threads are parked).
  static bool Settled(int count);
  // How many waits have registered so far.
  static uint64_t Registrations();

 private:
  friend class FakeClockRegistry;
  pthread_mutex_t* mutex_;
  pthread_cond_t* cond_;
  std::atomic<int64_t> observed_;
  FakeClockWaiter* next_ = nullptr;
};

}  // namespace TavroRTC
