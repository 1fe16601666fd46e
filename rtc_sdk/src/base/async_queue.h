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
#include <unordered_set>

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
    {
      std::lock_guard<Lock> guard(lock_);
      tasks_.clear();
      push_times_.clear();
    }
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
    std::deque<Task> dropped;
    {
      std::lock_guard<Lock> guard(lock_);
      dropped.swap(tasks_);
      push_times_.clear();
      kinds_.clear();
      droppable_ = 0;
      latest_keys_.clear();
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
      pending = !tasks_.empty();
      closed_.store(true, std::memory_order_seq_cst);
    }
    if (pending) log(LOG_FILTER_WARN, " You should close this queue after taking all the elements!");
  }

  bool get_perf_counter_data(perf_counter_data& data) override {
    std::lock_guard<Lock> guard(lock_);
    data.waiting = static_cast<uint32_t>(push_times_.size());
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
  struct entry {
    kind what;
    uint64_t key;
  };

  int push(Task&& task, unsigned long push_time_ms, kind what, uint64_t key) {
    Task gone;  // a task taken out unrun, destroyed after the lock: its captures may post
    if (closed_.load()) {
      log(LOG_FILTER_WARN, " You should not push an element after this queue was closed!");
      return ASYNC_QUEUE_CLOSED;
    }
    {
      std::unique_lock<Lock> guard(lock_);
      // Checked again under the lock: a queue closed meanwhile (and cleared
      // by its owner) must not take a task that nobody will run.
      if (closed_.load()) {
        guard.unlock();
        log(LOG_FILTER_WARN, " You should not push an element after this queue was closed!");
        return ASYNC_QUEUE_CLOSED;
      }
      // Only droppable tasks take room. Checked before appending, so a full
      // queue holds capacity + 1 of them; the oldest of them goes.
      if (what == kDroppable && capacity_ != 0 && droppable_ > capacity_) {
        erase_first([](const entry& e) { return e.what == kDroppable; }, &gone);
        dropped_.drop(LOG_FILTER_WARN, "async queue %p full (%lu tasks): its oldest task dropped",
                      static_cast<void*>(this), capacity_);
      }
      if (what == kLatest && !latest_keys_.insert(key).second)
        erase_first([key](const entry& e) { return e.what == kLatest && e.key == key; }, &gone);
      tasks_.push_back(std::move(task));
      push_times_.push_back(push_time_ms != 0 ? push_time_ms : clock_());
      kinds_.push_back({what, key});
      if (what == kDroppable) ++droppable_;
    }
    if (fd_ < 0) return ASYNC_QUEUE_NO_EVENT_FD;
    if (!EventFd::signal(fd_)) {
      log(LOG_FILTER_WARN, " Failed to write an increment into the event fd");
      return ASYNC_QUEUE_WAKE_FAILED;
    }
    return ASYNC_QUEUE_OK;
  }

  // Under the lock: takes out the oldest waiting task that `matches`, unrun,
  // into `out`.
  template <class Match>
  void erase_first(Match matches, Task* out) {
    for (size_t i = 0; i < kinds_.size(); ++i) {
      if (!matches(kinds_[i])) continue;
      if (kinds_[i].what == kDroppable) --droppable_;
      *out = std::move(tasks_[i]);
      tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
      push_times_.erase(push_times_.begin() + static_cast<std::ptrdiff_t>(i));
      kinds_.erase(kinds_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }

  static void on_event(evutil_socket_t, short, void* arg) { static_cast<async_queue*>(arg)->drain(); }

  void drain() {
    if (fd_ >= 0 && !EventFd::drain(fd_)) log(LOG_FILTER_WARN, " Failed to read the event fd");
    std::unique_lock<Lock> guard(lock_);
    while (!tasks_.empty()) {
      {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        const entry taken = kinds_.front();
        kinds_.pop_front();
        if (taken.what == kDroppable) --droppable_;
        if (taken.what == kLatest) latest_keys_.erase(taken.key);
        uint64_t now = clock_();
        last_pop_ts_.store(now);
        uint32_t wait = static_cast<uint32_t>(now - push_times_.front());
        push_times_.pop_front();
        total_wait_ += wait;
        ++taken_;
        if (static_cast<int32_t>(wait) > longest_wait_) longest_wait_ = static_cast<int32_t>(wait);
        guard.unlock();
        executor_(task);
      }  // the task is destroyed before the lock is taken again
      guard.lock();
    }
  }

  int fd_ = -1;
  event* event_ = nullptr;
  std::atomic<bool> closed_{true};
  Lock lock_;
  std::deque<Task> tasks_;
  callback_type executor_;
  unsigned long capacity_ = 0;
  drop_log dropped_{nullptr, "tasks dropped"};
  std::deque<uint64_t> push_times_;
  std::deque<entry> kinds_;
  size_t droppable_ = 0;
  std::unordered_set<uint64_t> latest_keys_;  // of the latest-only tasks waiting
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
      int rc = this->async_call(std::move(task), 0);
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
    int rc = this->async_call(std::move(task), 0);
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
