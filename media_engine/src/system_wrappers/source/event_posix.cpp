#include "system_wrappers/source/event_posix.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

#include "system_wrappers/interface/leak_parking.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int64_t kNsPerSec = 1000000000LL;

timespec ToTimespec(int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
  ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
  return ts;
}

// Sleeps while *word holds seen, until the monotonic deadline in ns (-1:
// none); 0, or the errno (ETIMEDOUT, EAGAIN when the word moved, EINTR).
int FutexWaitUntil(std::atomic<uint32_t>* word, uint32_t seen, int64_t deadline_ns) {
  timespec deadline;
  if (deadline_ns >= 0) deadline = ToTimespec(deadline_ns);
  // A bitset wait takes an absolute deadline on the monotonic clock.
  const long ret = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, seen,
                           deadline_ns >= 0 ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  return ret == 0 ? 0 : errno;
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Everything the timer thread touches lives here, so an event whose timer
// thread cannot be stopped can leak it instead of freeing it under the thread.
class EventCore {
 public:
  explicit EventCore(bool follows_fake_clock) : follows_fake_clock_(follows_fake_clock) {}
  bool Init() {
    pthread_mutexattr_t mattr;
    if (pthread_mutexattr_init(&mattr) != 0) return false;
    pthread_mutexattr_settype(&mattr, PTHREAD_MUTEX_RECURSIVE);
    const bool mutex_ok = pthread_mutex_init(&mutex_, &mattr) == 0;
    pthread_mutexattr_destroy(&mattr);
    if (!mutex_ok) return false;
    pthread_condattr_t cattr;
    if (pthread_condattr_init(&cattr) != 0) {
      pthread_mutex_destroy(&mutex_);
      return false;
    }
    pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    const bool cond_ok = pthread_cond_init(&cond_, &cattr) == 0;
    pthread_condattr_destroy(&cattr);
    if (!cond_ok) {
      pthread_mutex_destroy(&mutex_);
      return false;
    }
    initialised_ = true;
    return true;
  }
  ~EventCore() {
    if (initialised_) {
      pthread_cond_destroy(&cond_);
      pthread_mutex_destroy(&mutex_);
    }
  }

  bool Set() {
    if (pthread_mutex_lock(&mutex_) != 0) return false;
    event_set_ = true;
    pthread_cond_broadcast(&cond_);
    const bool waiters = MoveWakeWord();
    pthread_mutex_unlock(&mutex_);
    // Woken past the unlock, so the waiter does not meet the mutex still held.
    if (waiters) FutexWakeAll(&wake_word_);
    return true;
  }
  bool Reset() {
    if (pthread_mutex_lock(&mutex_) != 0) return false;
    event_set_ = false;
    TakeDueTick(TickTime::ReadOsTicks());  // it would have set the event before the reset
    pthread_mutex_unlock(&mutex_);
    return true;
  }

  bool UsesFakeClock() const { return follows_fake_clock_ && TickTime::UsingFakeClock(); }

  EventWaitResult Wait(unsigned long max_time_ms) {
    if (max_time_ms == kEventInfinite) return WaitRealUntil(-1);
    const int64_t delay_ns = static_cast<int64_t>(max_time_ms) * 1000000;
    if (UsesFakeClock() && !clock_timer_) return WaitFakeUntil(TickTime::Now() + delay_ns);
    return WaitRealUntil(TickTime::ReadOsTicks() + delay_ns);
  }

  // Deadline on the monotonic clock in nanoseconds (-1: none). A timer on
  // the real clock ends the wait at its own deadline.
  EventWaitResult WaitRealUntil(int64_t deadline_ns) {
    if (pthread_mutex_lock(&mutex_) != 0) return kEventError;
    EventWaitResult result = kEventTimeout;
    for (;;) {
      const int64_t now = TickTime::ReadOsTicks();
      if (event_set_) {
        event_set_ = false;
        TakeDueTick(now);  // a tick due with a set makes one signal, as a timer thread's set would
        result = kEventSignaled;
        break;
      }
      if (TakeDueTick(now)) {
        result = kEventSignaled;
        break;
      }
      if (deadline_ns >= 0 && now >= deadline_ns) break;
      int64_t until = deadline_ns;
      if (clock_timer_ && !tick_spent_ && (until < 0 || next_tick_ns_ < until)) until = next_tick_ns_;
      // Asleep on the wake word outside the mutex: a condition variable's
      // wake-up takes the mutex back as contended, so each tick of a timer
      // cost a second system call to unlock it.
      const uint32_t seen = wake_word_.load(std::memory_order_relaxed);
      ++real_waiters_;
      pthread_mutex_unlock(&mutex_);
      const int ret = FutexWaitUntil(&wake_word_, seen, until);
      pthread_mutex_lock(&mutex_);
      --real_waiters_;
      if (ret != 0 && ret != ETIMEDOUT && ret != EAGAIN && ret != EINTR) {
        result = kEventError;
        break;
      }
    }
    pthread_mutex_unlock(&mutex_);
    return result;
  }

  // Deadline on the fake clock; every advance wakes the wait to look again.
  EventWaitResult WaitFakeUntil(int64_t deadline_ns) {
    if (pthread_mutex_lock(&mutex_) != 0) return kEventError;
    if (event_set_) {
      event_set_ = false;
      pthread_mutex_unlock(&mutex_);
      return kEventSignaled;
    }
    if (TickTime::Now() >= deadline_ns) {
      pthread_mutex_unlock(&mutex_);
      return kEventTimeout;
    }
    pthread_mutex_unlock(&mutex_);

    FakeClockWaiter waiter(&mutex_, &cond_);  // registered outside the mutex
    pthread_mutex_lock(&mutex_);
    while (!event_set_) {
      const int64_t now = TickTime::Now();
      if (now >= deadline_ns) break;
      waiter.Observed(now);
      pthread_cond_wait(&cond_, &mutex_);
    }
    const bool signaled = event_set_;
    event_set_ = false;
    pthread_mutex_unlock(&mutex_);
    return signaled ? kEventSignaled : kEventTimeout;
  }

  bool StartTimer(bool periodic, unsigned long time_ms) {
    return Start(periodic, static_cast<int64_t>(time_ms) * 1000000, 1);
  }

  bool StartTimerAtRate(unsigned long per_second) {
    if (per_second == 0) return false;
    return Start(true, 1000000000, static_cast<int64_t>(per_second));
  }

  // The period is period_ns / divisor ns, kept as the fraction so the grid
  // does not drift by the rounding.
  bool Start(bool periodic, int64_t period_ns, int64_t divisor) {
    pthread_mutex_lock(&mutex_);
    if (clock_timer_ || (!timer_thread_ && !UsesFakeClock())) {
      // On the real clock the waits keep the timer: no thread wakes to set
      // the event for its owner to wake in turn.
      if (clock_timer_ && periodic_) {
        pthread_mutex_unlock(&mutex_);
        return false;
      }
      clock_timer_ = true;
      periodic_ = periodic;
      period_ns_ = period_ns;
      divisor_ = divisor;
      clock_start_ns_ = TickTime::ReadOsTicks();
      next_tick_ns_ = clock_start_ns_ + GridNs(1);
      tick_spent_ = false;
      pthread_cond_broadcast(&cond_);
      WakeRealWaiters();  // a waiting owner takes the new deadline
      pthread_mutex_unlock(&mutex_);
      return true;
    }
    if (timer_thread_) {
      if (periodic_) {
        pthread_mutex_unlock(&mutex_);
        return false;
      }
      period_ns_ = period_ns;
      divisor_ = divisor;
      start_ns_ = -1;
      timer_event_->Set();
      pthread_mutex_unlock(&mutex_);
      return true;
    }
    timer_event_ = std::make_unique<EventCore>(follows_fake_clock_);
    if (!timer_event_->Init()) {
      timer_event_.reset();
      pthread_mutex_unlock(&mutex_);
      return false;
    }
    timer_thread_.reset(ThreadWrapper::CreateThread(&EventCore::Run, this, kRealtimePriority,
                                                    "TavroRtc_event_timer_thread"));
    periodic_ = periodic;
    period_ns_ = period_ns;
    divisor_ = divisor;
    start_ns_ = -1;
    timer_fake_ = UsesFakeClock();
    unsigned int id = 0;
    const bool started = timer_thread_ && timer_thread_->Start(id);
    pthread_mutex_unlock(&mutex_);
    return started;
  }

  // The wrapper may go while its thread runs (it detaches); the core stays.
  void ReleaseStuckTimerThread() { timer_thread_.reset(); }

  bool StopTimer() {
    pthread_mutex_lock(&mutex_);
    clock_timer_ = false;
    ThreadWrapper* thread = timer_thread_.get();
    pthread_mutex_unlock(&mutex_);
    if (!thread) return true;
    thread->ClearAlive();
    timer_event_->Set();
    if (!thread->Stop()) return false;
    pthread_mutex_lock(&mutex_);
    timer_thread_.reset();
    timer_event_.reset();
    start_ns_ = -1;
    count_ = 0;
    pthread_mutex_unlock(&mutex_);
    return true;
  }

 private:
  static bool Run(void* obj) { return static_cast<EventCore*>(obj)->Process(); }

  // Under the mutex: a wait on the real clock that has not slept yet looks
  // again; true when some wait sleeps and must be woken.
  bool MoveWakeWord() {
    wake_word_.fetch_add(1, std::memory_order_relaxed);
    return real_waiters_ > 0;
  }
  void WakeRealWaiters() {
    if (MoveWakeWord()) FutexWakeAll(&wake_word_);
  }

  // The n-th deadline after the start: n x period_ns_ / divisor_, without
  // the rounding adding up.
  int64_t GridNs(int64_t n) const { return n / divisor_ * period_ns_ + n % divisor_ * period_ns_ / divisor_; }

  // Under the mutex: whether the real-clock timer's deadline has passed; a
  // periodic one moves to its first deadline after now on the start + n x
  // period grid (missed ticks make one signal), a one-shot is spent.
  bool TakeDueTick(int64_t now) {
    if (!clock_timer_ || tick_spent_ || now < next_tick_ns_) return false;
    if (!periodic_) {
      tick_spent_ = true;
    } else if (period_ns_ > 0) {
      const int64_t elapsed = now - clock_start_ns_;
      int64_t n = elapsed / period_ns_ * divisor_ + elapsed % period_ns_ * divisor_ / period_ns_;
      while (GridNs(n) <= elapsed) ++n;
      next_tick_ns_ = clock_start_ns_ + GridNs(n);
    }
    return true;
  }

  bool Process() {
    pthread_mutex_lock(&mutex_);
    if (start_ns_ < 0) {
      start_ns_ = timer_fake_ ? TickTime::Now() : TickTime::ReadOsTicks();
      count_ = 1;
    } else {
      ++count_;
    }
    // Deadlines on the start + n x period grid: a late wake-up does not
    // delay the following ones.
    const int64_t deadline = start_ns_ + GridNs(static_cast<int64_t>(count_));
    EventCore* timer_event = timer_event_.get();
    const bool fake = timer_fake_;
    pthread_mutex_unlock(&mutex_);

    const EventWaitResult ret =
        fake ? timer_event->WaitFakeUntil(deadline) : timer_event->WaitRealUntil(deadline);
    if (ret == kEventSignaled) return true;
    if (ret == kEventError) return false;
    pthread_mutex_lock(&mutex_);
    if (periodic_ || count_ == 1) Set();
    pthread_mutex_unlock(&mutex_);
    return true;
  }

  const bool follows_fake_clock_;
  bool initialised_ = false;
  pthread_cond_t cond_;
  pthread_mutex_t mutex_;
  bool event_set_ = false;
  // Moved (under the mutex) by whatever ends a wait on the real clock.
  std::atomic<uint32_t> wake_word_{0};
  int real_waiters_ = 0;
  std::unique_ptr<ThreadWrapper> timer_thread_;
  std::unique_ptr<EventCore> timer_event_;
  int64_t start_ns_ = -1;  // -1: the next pass restarts the count
  bool periodic_ = false;
  bool timer_fake_ = false;
  int64_t period_ns_ = 0;
  int64_t divisor_ = 1;
  uint64_t count_ = 0;
  // The timer on the real clock (on the fake one a thread keeps it, so that
  // a test stepping the clock sees it sleep).
  std::atomic<bool> clock_timer_{false};
  int64_t clock_start_ns_ = 0;
  int64_t next_tick_ns_ = 0;
  bool tick_spent_ = false;  // a one-shot that fired
};

class EventPosix : public EventWrapper {
 public:
  explicit EventPosix(EventCore* core) : core_(core) {}
  ~EventPosix() override {
    if (core_->StopTimer()) {
      delete core_;
    } else {
      Trace::Add(kTraceError, kTraceUtility, -1,
                 "event timer thread did not stop; its state is leaked");
      core_->ReleaseStuckTimerThread();
      ParkLeaked(core_);
    }
  }
  bool Set() override { return core_->Set(); }
  bool Reset() override { return core_->Reset(); }
  EventWaitResult Wait(unsigned long max_time_ms) override { return core_->Wait(max_time_ms); }
  bool StartTimer(bool periodic, unsigned long time_ms) override {
    return core_->StartTimer(periodic, time_ms);
  }
  bool StartTimerAtRate(unsigned long per_second) override {
    return core_->StartTimerAtRate(per_second);
  }
  bool StopTimer() override { return core_->StopTimer(); }

 private:
  EventCore* core_;
};

EventWrapper* CreateEvent(bool follows_fake_clock) {
  auto core = std::make_unique<EventCore>(follows_fake_clock);
  if (!core->Init()) return nullptr;
  return new EventPosix(core.release());
}

}  // namespace

EventWrapper* EventWrapper::Create() { return CreateEvent(true); }

EventWrapper* CreateRealTimeEvent() { return CreateEvent(false); }

}  // namespace TavroRTC
