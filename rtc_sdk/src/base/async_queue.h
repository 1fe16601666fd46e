// Task queues that hand work from any thread to one event-loop thread,
// woken through an eventfd watched by the loop.
#pragma once

#include <event2/event.h>
#include <event2/util.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/mono_clock.h"

namespace tavro {
namespace commons {

// Queue-delay counters, in this order.
struct perf_counter_data {
  uint32_t waiting = 0;       // tasks in the queue
  uint32_t taken = 0;         // tasks taken since the previous read
  uint32_t mean_wait_ms = 0;  // mean wait of those
  uint32_t max_wait_ms = 0;   // longest wait of those
};

enum : int {
  ASYNC_QUEUE_OK = 0,
  ASYNC_QUEUE_CLOSED = -1,
  ASYNC_QUEUE_WAKE_FAILED = -5,
  ASYNC_QUEUE_NO_EVENT_FD = -9,
  ASYNC_QUEUE_TIMED_OUT = -110,
};

template <class Task, class Result>
class async_queue_base {
 public:
  typedef std::function<void(Task&)> callback_type;

  virtual ~async_queue_base() {}
  virtual int async_call(Task&& task, unsigned long push_time_ms) = 0;
  // A task that is never dropped for want of room and takes none: an event
  // someone must hear of.
  virtual int async_call_kept(Task&& task) { return async_call(std::move(task), 0); }
  // A figure that only its latest value is worth: a waiting task of the
  // same key is taken out unrun and this one goes last. It is never dropped
  // for want of room and takes none, at most one of a key waiting.
  virtual int async_call_latest(uint64_t key, Task&& task) {
    (void)key;
    return async_call(std::move(task), 0);
  }
  virtual int await_async_call(Task&& /*task*/, Result* /*result*/, int /*timeout_ms*/) { return -1; }
  virtual void set_priority(int level) = 0;
  virtual void set_capacity(unsigned long capacity) = 0;
  virtual void clear() = 0;
  virtual void close() = 0;
  virtual bool get_perf_counter_data(perf_counter_data& data) = 0;
  virtual uint64_t last_pop_ts() const { return 0; }
  virtual void set_promise_result(Result&& /*result*/) {}
};

namespace libevent {

// Wake-up through a Linux eventfd: write 1 to signal, one 8-byte read drains.
struct efd_event_fd {
  static int create() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  static bool signal(int fd) {
    uint64_t one = 1;
    return write(fd, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one));
  }
  static bool drain(int fd) {
    uint64_t count = 0;
    return read(fd, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count));
  }
  static void destroy(int fd) { ::close(fd); }
};

template <class Task, class Result, class EventFd, class Lock>
class async_queue : public async_queue_base<Task, Result> {
 public:
  typedef typename async_queue_base<Task, Result>::callback_type callback_type;

  async_queue(event_base* base, callback_type&& executor, monotonic_clock clock = monotonic_ms)
      : executor_(std::move(executor)), clock_(std::move(clock)) {
    fd_ = EventFd::create();
    if (fd_ < 0) {
      log(LOG_FILTER_FATAL, " Failed to create an event fd: %s", strerror(errno));
      return;
    }
    evutil_make_socket_nonblocking(fd_);
    if (!base) return;
    event_ = event_new(base, fd_, EV_READ | EV_PERSIST, &async_queue::on_event, this);
    if (!event_ || event_add(event_, nullptr) != 0) return;
    closed_.store(false, std::memory_order_seq_cst);
    if (TAVRO_RTC_LOG_ENABLED(LOG_FILTER_DEBUG))
      log(LOG_FILTER_DEBUG, "async_queue created: %p", static_cast<void*>(this));
  }

  ~async_queue() override {
    unbind();
    // Said once more at the end, in all: a loop too far behind its work.
    if (const uint64_t dropped = dropped_.total())
      log(LOG_FILTER_WARN, "async queue %p: %llu tasks dropped for want of room in all", static_cast<void*>(this),
          static_cast<unsigned long long>(dropped));
    // The pending tasks go after the lock: their captures may post.
    item_list gone;
    {
      std::lock_guard<Lock> guard(lock_);
      take_all(&gone);
    }
    gone.clear();
    if (fd_ >= 0) EventFd::destroy(fd_);
  }

  async_queue(const async_queue&) = delete;
  async_queue& operator=(const async_queue&) = delete;

  bool closed() const { return closed_.load(); }

  // Takes the watcher off the loop; for an owner that destroys the queue
  // after the loop thread ended, possibly after the loop itself.
  void unbind() {
    if (!event_) return;
    event_del(event_);
    event_free(event_);
    event_ = nullptr;
  }

  int async_call(Task&& task, unsigned long push_time_ms) override {
    return push(std::move(task), push_time_ms, kDroppable, 0);
  }
  int async_call_kept(Task&& task) override { return push(std::move(task), 0, kKept, 0); }
  int async_call_latest(uint64_t key, Task&& task) override { return push(std::move(task), 0, kLatest, key); }

  void set_priority(int level) override {
    if (event_) event_priority_set(event_, level);
  }

  void set_capacity(unsigned long capacity) override {
    std::lock_guard<Lock> guard(lock_);
    capacity_ = capacity;
  }

  void clear() override {
    item_list gone;
    {
      std::lock_guard<Lock> guard(lock_);
      take_all(&gone);
      total_wait_ = 0;
      taken_ = 0;
      longest_wait_ = 0;
    }
    // Dropped tasks are destroyed outside the lock: their captures may post.
  }

  void close() override {
    bool pending;
    {
      std::lock_guard<Lock> guard(lock_);
      pending = !items_.empty();
      closed_.store(true, std::memory_order_seq_cst);
    }
    if (pending) log(LOG_FILTER_WARN, " You should close this queue after taking all the elements!");
  }

  bool get_perf_counter_data(perf_counter_data& data) override {
    std::lock_guard<Lock> guard(lock_);
    data.waiting = static_cast<uint32_t>(items_.size());
    data.taken = taken_;
    data.mean_wait_ms = taken_ ? total_wait_ / taken_ : 0;
    data.max_wait_ms = static_cast<uint32_t>(longest_wait_);
    total_wait_ = 0;
    taken_ = 0;
    longest_wait_ = 0;
    return true;
  }

  uint64_t last_pop_ts() const override { return last_pop_ts_.load(); }
  // Tasks dropped for want of room since the queue was made.
  uint64_t dropped() const { return dropped_.total(); }

 protected:
  uint64_t now_ms() const { return clock_(); }

 private:
  enum kind : uint8_t { kDroppable, kKept, kLatest };
  struct item {
    Task task;
    uint64_t pushed;
    kind what;
    uint64_t key;
  };
  typedef std::list<item> item_list;
  typedef typename item_list::iterator item_ref;

  int push(Task&& task, unsigned long push_time_ms, kind what, uint64_t key) {
    if (closed_.load()) {
      log(LOG_FILTER_WARN, " You should not push an element after this queue was closed!");
      return ASYNC_QUEUE_CLOSED;
    }
    // The node is made before the lock and spliced in under it; a task
    // taken out unrun goes after the lock: its captures may post.
    item_list fresh;
    fresh.push_back(item{std::move(task), push_time_ms != 0 ? push_time_ms : clock_(), what, key});
    item_list gone;
    bool full = false;
    size_t kept_over = 0;
    unsigned long room = 0;
    {
      std::unique_lock<Lock> guard(lock_);
      // Checked again under the lock: a queue closed meanwhile (and cleared
      // by its owner) must not take a task that nobody will run.
      if (closed_.load()) {
        guard.unlock();
        task = std::move(fresh.front().task);  // the caller's again, as on the check before
        log(LOG_FILTER_WARN, " You should not push an element after this queue was closed!");
        return ASYNC_QUEUE_CLOSED;
      }
      room = capacity_;
      const item_ref added = fresh.begin();
      items_.splice(items_.end(), fresh);
      switch (what) {
        case kDroppable:
          // Only droppable tasks take room. Checked before this one counts,
          // so a full queue holds capacity + 1 of them; the oldest goes.
          if (capacity_ != 0 && droppable_.size() > capacity_) {
            gone.splice(gone.end(), items_, droppable_.front());
            droppable_.pop_front();
            full = true;
          }
          droppable_.push_back(added);
          break;
        case kKept:
          if (++kept_ > capacity_ && capacity_ != 0) kept_over = kept_;
          break;
        case kLatest: {
          auto waiting = latest_.emplace(key, added);
          if (!waiting.second) {
            gone.splice(gone.end(), items_, waiting.first->second);
            waiting.first->second = added;
          }
          break;
        }
      }
    }
    if (full)
      dropped_.drop(LOG_FILTER_WARN, "async queue %p full (%lu tasks): its oldest task dropped", static_cast<void*>(this),
                    room);
    // Never dropped, so said: a loop this far behind holds them all.
    if (kept_over != 0)
      kept_over_.drop(LOG_FILTER_WARN, "async queue %p: %zu kept tasks waiting, beyond its room of %lu",
                      static_cast<void*>(this), kept_over, room);
    gone.clear();
    if (fd_ < 0) return ASYNC_QUEUE_NO_EVENT_FD;
    if (!EventFd::signal(fd_)) {
      log(LOG_FILTER_WARN, " Failed to write an increment into the event fd");
      return ASYNC_QUEUE_WAKE_FAILED;
    }
    return ASYNC_QUEUE_OK;
  }

  // Under the lock: every waiting task into `out`, the indexes emptied.
  void take_all(item_list* out) {
    out->splice(out->end(), items_);
    droppable_.clear();
    latest_.clear();
    kept_ = 0;
  }

  static void on_event(evutil_socket_t, short, void* arg) { static_cast<async_queue*>(arg)->drain(); }

  void drain() {
    if (fd_ >= 0 && !EventFd::drain(fd_)) log(LOG_FILTER_WARN, " Failed to read the event fd");
    std::unique_lock<Lock> guard(lock_);
    while (!items_.empty()) {
      {
        item_list running;
        running.splice(running.end(), items_, items_.begin());
        item& taken = running.front();
        // The oldest task is the oldest of its kind too.
        if (taken.what == kDroppable) droppable_.pop_front();
        if (taken.what == kKept) --kept_;
        if (taken.what == kLatest) latest_.erase(taken.key);
        uint64_t now = clock_();
        last_pop_ts_.store(now);
        uint32_t wait = static_cast<uint32_t>(now - taken.pushed);
        total_wait_ += wait;
        ++taken_;
        if (static_cast<int32_t>(wait) > longest_wait_) longest_wait_ = static_cast<int32_t>(wait);
        guard.unlock();
        executor_(taken.task);
      }  // the task is destroyed before the lock is taken again
      guard.lock();
    }
  }

  int fd_ = -1;
  event* event_ = nullptr;
  std::atomic<bool> closed_{true};
  Lock lock_;
  // Every waiting task in push order; each kind indexed beside it, so that
  // a drop or a replacement costs the same however many wait.
  item_list items_;
  std::deque<item_ref> droppable_;                 // oldest first
  std::unordered_map<uint64_t, item_ref> latest_;  // of each key its one waiting task
  size_t kept_ = 0;
  callback_type executor_;
  unsigned long capacity_ = 0;
  drop_log dropped_{nullptr, "tasks dropped"};
  drop_log kept_over_{[this] { return clock_(); }, "kept tasks beyond the room"};
  uint32_t total_wait_ = 0;
  uint32_t taken_ = 0;
  int32_t longest_wait_ = 0;
  std::atomic<uint64_t> last_pop_ts_{0};
  monotonic_clock clock_;
};

// Held by one synchronous caller for the whole of its call. Built on a
// condition variable rather than std::timed_mutex, whose timed wait the
// thread checkers of this toolchain do not follow.
class await_lock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!free_.wait_for(guard, timeout, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

// An async_queue on which another thread can wait for a task's result. Every
// task posted through await_async_call (whatever its time-out) must deliver
// exactly one result with set_promise_result as its last step; results are
// matched to callers in posting order.
template <class Task, class Result, class EventFd, class Lock>
class promise_async_queue2 : public async_queue<Task, Result, EventFd, Lock> {
  typedef async_queue<Task, Result, EventFd, Lock> base_type;

 public:
  struct promise_type {
    int id = 0;
    Result result{};
    bool fulfilled = false;
    bool abandoned = false;  // its task was discarded unrun
  };

  promise_async_queue2(event_base* base, typename base_type::callback_type&& executor,
                       monotonic_clock clock = monotonic_ms)
      : base_type(base, std::move(executor), std::move(clock)) {}

  ~promise_async_queue2() override { abandon_all(); }

  int await_async_call(Task&& task, Result* result, int timeout_ms) override {
    if (timeout_ms == 0) {
      // Nobody waits, but the task still delivers a result: an expired entry
      // in its place keeps later results matched to their own callers.
      std::lock_guard<std::mutex> guard(promise_lock_);
      int rc = this->async_call_kept(std::move(task));
      if (rc != ASYNC_QUEUE_CLOSED) waiters_.push_back(std::weak_ptr<promise_type>());
      return rc;
    }
    if (timeout_ms < 0) {
      std::lock_guard<await_lock> guard(await_lock_);
      return do_await_async_call(task, result, false, std::chrono::steady_clock::time_point());
    }
    uint64_t deadline_ms = this->now_ms() + static_cast<uint64_t>(timeout_ms);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<await_lock> guard(await_lock_, std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(timeout_ms))) return ASYNC_QUEUE_TIMED_OUT;
    if (this->now_ms() >= deadline_ms) return ASYNC_QUEUE_TIMED_OUT;
    return do_await_async_call(task, result, true, deadline);
  }

  void set_promise_result(Result&& result) override {
    std::unique_lock<std::mutex> guard(promise_lock_);
    if (waiters_.empty()) return;
    std::shared_ptr<promise_type> promise = waiters_.front().lock();
    waiters_.pop_front();
    if (promise) {
      promise->result = std::move(result);
      promise->fulfilled = true;
    }
    guard.unlock();
    cond_.notify_all();
  }

  void close() override {
    base_type::close();
    std::lock_guard<std::mutex> guard(promise_lock_);
    cond_.notify_all();
  }

  // Discarded tasks never deliver: their waiters give up with -1 instead of
  // waiting out their time-out, and later results keep their own waiters.
  void clear() override {
    base_type::clear();
    abandon_all();
  }

 private:
  int do_await_async_call(Task& task, Result* result, bool has_deadline,
                          std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(promise_lock_);
    // Kept whatever the room: an awaited task dropped unrun would leave its
    // caller without a result and hand each later result to the caller
    // before its own.
    int rc = this->async_call_kept(std::move(task));
    if (rc == ASYNC_QUEUE_CLOSED) return rc;
    auto promise = std::make_shared<promise_type>();
    promise->id = next_promise_id_++;
    // Queued even when the wake-up failed: its result must consume this entry.
    waiters_.push_back(promise);
    if (rc != ASYNC_QUEUE_OK) return rc;
    for (;;) {
      if (has_deadline) {
        if (cond_.wait_until(guard, deadline) == std::cv_status::timeout && !promise->fulfilled &&
            !promise->abandoned)
          return ASYNC_QUEUE_TIMED_OUT;
      } else {
        cond_.wait(guard);
      }
      if (promise->fulfilled) {
        if (result) *result = promise->result;
        return ASYNC_QUEUE_OK;
      }
      if (promise->abandoned) return ASYNC_QUEUE_CLOSED;
    }
  }

  void abandon_all() {
    std::lock_guard<std::mutex> guard(promise_lock_);
    for (auto& weak : waiters_)
      if (auto p = weak.lock()) p->abandoned = true;
    waiters_.clear();
    cond_.notify_all();
  }

  await_lock await_lock_;
  std::mutex promise_lock_;
  std::condition_variable cond_;
  std::list<std::weak_ptr<promise_type>> waiters_;
  int next_promise_id_ = 0;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavro
