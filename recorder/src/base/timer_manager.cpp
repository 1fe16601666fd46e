#include "base/timer_manager.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavro {
namespace base {

std::map<timer_t, TimerHandler*> TimerManager::timers_;

namespace {

void timer_handler(union sigval value) {
  auto* h = static_cast<TimerHandler*>(value.sival_ptr);
  if (h != nullptr && h->handler != nullptr) h->handler(h->arg);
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

  struct sigevent sev;
  std::memset(&sev, 0, sizeof sev);
  sev.sigev_notify = SIGEV_THREAD;
  sev.sigev_notify_function = timer_handler;
  sev.sigev_value.sival_ptr = h;

  timer_t id = nullptr;
  if (timer_create(CLOCK_MONOTONIC, &sev, &id) != 0) {
    delete h;
    return nullptr;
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
    delete h;
    return nullptr;
  }
  timers_[id] = h;
  return id;
}

timer_t TimerManager::getOneshotTimer(uint32_t ms, void (*handler)(void*), void* arg) {
  return getIntervalTimer(ms, 0, handler, arg);
}

void TimerManager::releaseTimer(timer_t id) {
  if (id == nullptr) return;
  timer_delete(id);
  auto it = timers_.find(id);
  if (it != timers_.end()) {
    delete it->second;
    timers_.erase(it);
  }
}

}  // namespace base
}  // namespace tavro
