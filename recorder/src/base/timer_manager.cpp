#include "base/timer_manager.h"

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tavro {
namespace base {

std::map<timer_t, TimerHandler*> TimerManager::timers_;

namespace {

// An expiry can still be running on its thread when the timer is deleted:
// callbacks carry a token, never a pointer, and find their handler here.
std::mutex registry_mutex;
std::condition_variable registry_cv;
std::map<uintptr_t, TimerHandler*> by_token;
uintptr_t next_token = 1;
thread_local const TimerHandler* running = nullptr;

void timer_handler(union sigval value) {
  const uintptr_t token = reinterpret_cast<uintptr_t>(value.sival_ptr);
  TimerHandler* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto it = by_token.find(token);
    if (it == by_token.end()) return;
    h = it->second;
    ++h->in_flight;
  }
  running = h;
  if (h->handler != nullptr) h->handler(h->arg);
  running = nullptr;
  std::lock_guard<std::mutex> lock(registry_mutex);
  if (--h->in_flight == 0 && h->released_in_callback) {
    delete h;
    return;
  }
  registry_cv.notify_all();
}

void ms_to_timespec(uint32_t ms, struct timespec* ts) {
  ts->tv_sec = ms / 1000;
  ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
}

}  // namespace

timer_t TimerManager::getIntervalTimer(uint32_t first_ms, uint32_t interval_ms,
                                       void (*handler)(void*), void* arg) {
  auto* h = new TimerHandler;
  h->handler = handler;
  h->arg = arg;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    h->token = next_token++;
  }

  struct sigevent sev;
  std::memset(&sev, 0, sizeof sev);
  sev.sigev_notify = SIGEV_THREAD;
  sev.sigev_notify_function = timer_handler;
  sev.sigev_value.sival_ptr = reinterpret_cast<void*>(h->token);

  timer_t id = nullptr;
  if (timer_create(CLOCK_MONOTONIC, &sev, &id) != 0) {
    delete h;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    by_token[h->token] = h;
  }

  struct itimerspec its;
  std::memset(&its, 0, sizeof its);
  ms_to_timespec(first_ms, &its.it_value);
  ms_to_timespec(interval_ms, &its.it_interval);
  // A zero first expiry would disarm the timer; fire as soon as possible.
  if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1;
  int r = timer_settime(id, 0, &its, nullptr);
  if (r != 0) {
    printf("Failed to set timer with error ; %d, errno : %X\n", r, errno);
    timer_delete(id);
    std::lock_guard<std::mutex> lock(registry_mutex);
    by_token.erase(h->token);
    delete h;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(registry_mutex);
  timers_[id] = h;
  return id;
}

timer_t TimerManager::getOneshotTimer(uint32_t ms, void (*handler)(void*), void* arg) {
  return getIntervalTimer(ms, 0, handler, arg);
}

void TimerManager::releaseTimer(timer_t id) {
  if (id == nullptr) return;
  timer_delete(id);
  std::unique_lock<std::mutex> lock(registry_mutex);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  TimerHandler* h = it->second;
  timers_.erase(it);
  by_token.erase(h->token);
  // From its own callback: the callback deletes it when it returns.
  if (running == h) {
    h->released_in_callback = true;
    return;
  }
  registry_cv.wait(lock, [h] { return h->in_flight == 0; });
  delete h;
}

}  // namespace base
}  // namespace tavro
