// Single-threaded poll() loop: descriptor watchers and repeating
// millisecond timers. Each iteration waits up to 500 ms, dispatches error,
// read and write callbacks in that order per descriptor, then runs the
// timers that have come due.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tavro {
namespace base {

class ConfigManager;
class gallivor;

using event_callback_t = void (*)(int fd, void* context);  // timers get fd -1
using error_callback_t = void (*)(int fd, void* context, int events);

struct event {
  int fd = -1;
  void* context = nullptr;
  event_callback_t read_callback = nullptr;
  event_callback_t write_callback = nullptr;
  error_callback_t error_callback = nullptr;
};

struct timer_event {
  bool repeated = true;
  int32_t interval_ms = 0;
  uint64_t next_ms = 0;
  void* context = nullptr;
  event_callback_t callback = nullptr;
  gallivor* loop = nullptr;
};

struct timer_comparator {
  bool operator()(const timer_event* a, const timer_event* b) const {
    return a->next_ms < b->next_ms;
  }
};

class gallivor {
 public:
  static constexpr int kPollWaitMs = 500;
  using clock_fn = uint64_t (*)();

  gallivor();
  ~gallivor();
  gallivor(const gallivor&) = delete;
  gallivor& operator=(const gallivor&) = delete;

  // Replaces all callbacks of fd when it is already watched.
  int add_watcher(int fd, void* context, event_callback_t read_cb,
                  event_callback_t write_cb, error_callback_t error_cb);
  // -1 when fd had no watcher. Only fd is used.
  int remove_watcher(int fd, void* context = nullptr, event_callback_t read_cb = nullptr,
                     event_callback_t write_cb = nullptr,
                     error_callback_t error_cb = nullptr);

  // Any thread, but not from a timer callback of this loop.
  timer_event* add_timer(int32_t interval_ms, event_callback_t callback, void* context);
  int remove_timer(timer_event* timer);

  // 0 after stop(), -1 when poll() fails. timers_only never waits.
  int run(bool timers_only = false);
  int stop();  // any thread, any callback

  void set_config_manager(ConfigManager* cfg_mgr) { cfg_mgr_ = cfg_mgr; }
  // Monotonic millisecond clock for timers (tests inject their own).
  void set_clock(clock_fn clock) { clock_ = clock; }
  size_t watcher_count() const { return events_.size(); }
  // The watcher of fd, or null.
  const event* find_watcher(int fd) const {
    auto it = events_.find(fd);
    return it == events_.end() ? nullptr : &it->second;
  }

 private:
  enum class pass_result { kContinue, kStopped };
  pass_result dispatch_descriptors();
  pass_result run_timers();

  std::atomic<bool> stop_{false};
  std::mutex timers_lock_;
  std::multiset<timer_event*, timer_comparator> timers_;
  // Timers taken out because stop() came from their callback; freed by
  // remove_timer or with the loop.
  std::vector<timer_event*> parked_timers_;
  std::map<int, event> events_;
  std::vector<struct pollfd> pollfds_;
  ConfigManager* cfg_mgr_ = nullptr;
  clock_fn clock_;
};

}  // namespace base
}  // namespace tavro
