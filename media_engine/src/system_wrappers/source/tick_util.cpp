#include "system_wrappers/interface/tick_util.h"

#include <time.h>

#include <mutex>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

// Set before the threads that read them start; atomics keep them race-free.
std::atomic<bool> use_fake_clock_{false};
std::atomic<int64_t> fake_ticks_{0};

constexpr const char* kTickUtilSource = "media_engine/src/system_wrappers/source/tick_util";
constexpr int kAdvanceCheckLine = 27;

}  // namespace

// Registered fake-clock waits, woken by every advance.
class FakeClockRegistry {
 public:
  static FakeClockRegistry& Get() {
    static FakeClockRegistry* registry = new FakeClockRegistry();  // never destroyed
    return *registry;
  }
  void Add(FakeClockWaiter* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    w->next_ = head_;
    head_ = w;
    ++count_;
    ++registrations_;
  }
  void Remove(FakeClockWaiter* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FakeClockWaiter** p = &head_; *p; p = &(*p)->next_) {
      if (*p == w) {
        *p = w->next_;
        --count_;
        return;
      }
    }
  }
  // Waiters never take the registry lock while holding their own mutex, so
  // taking theirs here cannot invert the order.
  void WakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FakeClockWaiter* w = head_; w; w = w->next_) {
      pthread_mutex_lock(w->mutex_);
      pthread_cond_broadcast(w->cond_);
      pthread_mutex_unlock(w->mutex_);
    }
  }
  bool Settled(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ < count) return false;
    const int64_t now = fake_ticks_.load();
    for (FakeClockWaiter* w = head_; w; w = w->next_) {
      if (w->observed_.load() < now) return false;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  FakeClockWaiter* head_ = nullptr;
  int count_ = 0;

 public:
  std::atomic<uint64_t> registrations_{0};
};

int64_t TickTime::ReadOsTicks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t TickTime::Now() {
  return use_fake_clock_.load(std::memory_order_relaxed) ? fake_ticks_.load() : ReadOsTicks();
}

void TickTime::UseFakeClock(int64_t start_ms) {
  fake_ticks_ = start_ms * 1000000;
  use_fake_clock_ = true;
}

bool TickTime::UsingFakeClock() { return use_fake_clock_.load(std::memory_order_relaxed); }

void TickTime::AdvanceFakeClock(int64_t ms) {
  TAVRO_ASSERT_AT(use_fake_clock_.load(), "use_fake_clock_", kTickUtilSource, kAdvanceCheckLine);
  fake_ticks_ += ms * 1000000;
  FakeClockRegistry::Get().WakeAll();
}

FakeClockWaiter::FakeClockWaiter(pthread_mutex_t* mutex, pthread_cond_t* cond)
    : mutex_(mutex), cond_(cond), observed_(-1) {
  FakeClockRegistry::Get().Add(this);
}

FakeClockWaiter::~FakeClockWaiter() { FakeClockRegistry::Get().Remove(this); }

void FakeClockWaiter::Observed(int64_t ticks) { observed_ = ticks; }

bool FakeClockWaiter::Settled(int count) { return FakeClockRegistry::Get().Settled(count); }

uint64_t FakeClockWaiter::Registrations() { return FakeClockRegistry::Get().registrations_.load(); }

}  // namespace TavroRTC
