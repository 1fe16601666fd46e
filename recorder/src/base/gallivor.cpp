#include "base/gallivor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/time_helpers.h"

namespace tavro {
namespace base {

gallivor::gallivor() : clock_(tick_ms) {}

gallivor::~gallivor() {
  std::lock_guard<std::mutex> guard(timers_lock_);
  for (timer_event* t : timers_) delete t;
  for (timer_event* t : parked_timers_) delete t;
  timers_.clear();
  parked_timers_.clear();
}

int gallivor::add_watcher(int fd, void* context, event_callback_t read_cb,
                          event_callback_t write_cb, error_callback_t error_cb) {
  event& e = events_[fd];
  e.fd = fd;
  e.context = context;
  e.read_callback = read_cb;
  e.write_callback = write_cb;
  e.error_callback = error_cb;
  return 0;
}

int gallivor::remove_watcher(int fd, void*, event_callback_t, event_callback_t,
                             error_callback_t) {
  return events_.erase(fd) == 1 ? 0 : -1;
}

timer_event* gallivor::add_timer(int32_t interval_ms, event_callback_t callback,
                                 void* context) {
  auto* t = new timer_event;
  t->repeated = true;
  t->interval_ms = interval_ms;
  t->context = context;
  t->callback = callback;
  t->loop = this;
  std::lock_guard<std::mutex> guard(timers_lock_);
  t->next_ms = clock_() + static_cast<uint64_t>(std::max<int32_t>(interval_ms, 0));
  timers_.insert(t);
  return t;
}

int gallivor::remove_timer(timer_event* timer) {
  if (timer == nullptr || timer->loop != this) return 0;
  std::lock_guard<std::mutex> guard(timers_lock_);
  auto range = timers_.equal_range(timer);
  for (auto it = range.first; it != range.second; ++it) {
    if (*it == timer) {
      timers_.erase(it);
      delete timer;
      return 1;
    }
  }
  auto parked = std::find(parked_timers_.begin(), parked_timers_.end(), timer);
  if (parked != parked_timers_.end()) {
    parked_timers_.erase(parked);
    delete timer;
    return 1;
  }
  return 0;
}

int gallivor::stop() {
  stop_.store(true);
  return 0;
}

gallivor::pass_result gallivor::dispatch_descriptors() {
  const short kErrorBits = POLLERR | POLLHUP | POLLRDHUP;
  // Each dispatch looks the descriptor up again: an earlier callback may
  // have removed or replaced its watcher.
  for (size_t i = 0; i < pollfds_.size(); ++i) {
    const int fd = pollfds_[i].fd;
    const short revents = pollfds_[i].revents;
    if (revents & kErrorBits) {
      auto it = events_.find(fd);
      if (it != events_.end()) {
        TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON)
            << "Error fd:" << fd << ", " << revents;
        if (it->second.error_callback != nullptr) {
          it->second.error_callback(fd, it->second.context, revents);
        }
        if (stop_.load()) return pass_result::kStopped;
      }
    }
    if (revents & POLLIN) {
      auto it = events_.find(fd);
      if (it != events_.end() && it->second.read_callback != nullptr) {
        it->second.read_callback(fd, it->second.context);
      }
    }
    if (revents & POLLOUT) {
      auto it = events_.find(fd);
      if (it != events_.end() && it->second.write_callback != nullptr) {
        it->second.write_callback(fd, it->second.context);
      }
    }
    if (stop_.load()) return pass_result::kStopped;
  }
  return pass_result::kContinue;
}

gallivor::pass_result gallivor::run_timers() {
  std::lock_guard<std::mutex> guard(timers_lock_);
  if (timers_.empty()) {
    TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON) << "unexpected:timers size is 0";
    return pass_result::kContinue;
  }
  for (;;) {
    if (timers_.empty()) return pass_result::kContinue;
    auto first = timers_.begin();
    timer_event* t = *first;
    if (t == nullptr) {
      TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON)
          << "unexpected:timer_event is NULL!!!!";
      return pass_result::kContinue;
    }
    if (clock_() < t->next_ms) return pass_result::kContinue;
    timers_.erase(first);
    if (t->callback != nullptr) t->callback(-1, t->context);
    if (stop_.load()) {
      parked_timers_.push_back(t);
      return pass_result::kStopped;
    }
    t->next_ms = clock_() + static_cast<uint64_t>(std::max<int32_t>(t->interval_ms, 0));
    timers_.insert(t);
  }
}

int gallivor::run(bool timers_only) {
  for (;;) {
    if (stop_.load()) return 0;
    if (!timers_only) {
      pollfds_.clear();
      pollfds_.reserve(events_.size());
      for (const auto& entry : events_) {
        struct pollfd p;
        p.fd = entry.first;
        p.events = 0;
        if (entry.second.read_callback != nullptr) p.events |= POLLIN;
        if (entry.second.write_callback != nullptr) p.events |= POLLOUT;
        if (entry.second.error_callback != nullptr) p.events |= POLLERR | POLLRDHUP;
        p.revents = 0;
        pollfds_.push_back(p);
      }
      int r = poll(pollfds_.data(), pollfds_.size(), kPollWaitMs);
      if (r == -1) {
        if (errno == EINTR) continue;
        TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON)
            << "Failed to call poll: " << std::strerror(errno);
        return -1;
      }
      if (stop_.load()) return 0;
      if (dispatch_descriptors() == pass_result::kStopped) return 0;
    }
    if (run_timers() == pass_result::kStopped) return 0;
  }
}

}  // namespace base
}  // namespace tavro
