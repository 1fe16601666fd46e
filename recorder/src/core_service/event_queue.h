// Hands elements from any thread to the thread of one gallivor loop.
// Producers push under a mutex and bump an event descriptor whose count
// always equals the number of queued elements; the loop sees the
// descriptor readable, takes everything at once and gives it, oldest
// first, to its consumer. Only that consumer's thread writes the pipe.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "base/gallivor.h"
#include "base/log.h"

namespace tavro {
namespace base {

template <typename T>
class async_event_handler {
 public:
  virtual ~async_event_handler() = default;
  // Receives ownership of the element.
  virtual void on_event(T element) = 0;
};

// The locked part of the queue.
template <typename T>
class AsyncQueue {
 public:
  AsyncQueue(uint64_t capacity, ConfigManager* cfg_mgr)
      : capacity_(capacity), cfg_mgr_(cfg_mgr) {
    event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) {
      TAVRO_LOG(cfg_mgr_, FATAL_LOG, TAVRO_LOG_MODULE_IPC, " Failed to create an event fd: %s",
                std::strerror(errno));
    }
  }

  ~AsyncQueue() {
    close();
    if (event_fd_ >= 0) ::close(event_fd_);
  }

  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  int event_fd() const { return event_fd_; }

  bool Push(T&& element) {
    T owned(std::move(element));
    bool queued = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (closed_.load()) {
        TAVRO_LOG(cfg_mgr_, WARN_LOG, TAVRO_LOG_MODULE_IPC,
                  "(%d) %s:%d: You should not push an element after this queue was closed!",
                  static_cast<int>(::getpid()), __FILE__, __LINE__);
      } else if (elements_.size() >= capacity_) {
        TAVRO_LOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_IPC,
                  "(%d) %s:%d: Too many packets in queue: %d", static_cast<int>(::getpid()),
                  __FILE__, __LINE__, static_cast<int>(elements_.size()));
      } else {
        const uint64_t one = 1;
        if (::write(event_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
          TAVRO_LOG(cfg_mgr_, WARN_LOG, TAVRO_LOG_MODULE_IPC,
                    "(%d) %s:%d:  Failed to write an increment into the event fd",
                    static_cast<int>(::getpid()), __FILE__, __LINE__);
        } else {
          elements_.push_back(std::move(owned));
          queued = true;
        }
      }
    }
    // A refused element dies here, outside the lock.
    return queued;
  }

  template <typename OutputIt>
  size_t TakeAll(OutputIt out) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_.load()) {
      TAVRO_LOG(cfg_mgr_, WARN_LOG, TAVRO_LOG_MODULE_IPC, "(%d) %s:%d:  This queue has been closed. ",
                static_cast<int>(::getpid()), __FILE__, __LINE__);
      return 0;
    }
    uint64_t count = 0;
    if (::read(event_fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
      TAVRO_LOG(cfg_mgr_, FATAL_LOG, TAVRO_LOG_MODULE_IPC, "(%d) %s:%d:  Failed to read the event fd",
                static_cast<int>(::getpid()), __FILE__, __LINE__);
      return 0;
    }
    if (count != elements_.size()) {
      TAVRO_LOG(cfg_mgr_, FATAL_LOG, TAVRO_LOG_MODULE_IPC, "(%d) %s:%d:  Inconsistent data: %d, %d",
                static_cast<int>(::getpid()), __FILE__, __LINE__,
                static_cast<int>(elements_.size()), static_cast<int>(count));
    }
    const size_t taken = elements_.size();
    for (auto& e : elements_) *out++ = std::move(e);
    elements_.clear();
    return taken;
  }

  size_t size() {
    std::lock_guard<std::mutex> guard(mutex_);
    return elements_.size();
  }

  // Shuts the queue; remaining elements are destroyed undelivered.
  void close() {
    std::deque<T> rest;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!elements_.empty()) {
        TAVRO_LOG(cfg_mgr_, WARN_LOG, TAVRO_LOG_MODULE_IPC,
                  "(%d) %s:%d:  You should close this queue after taking all the elements!",
                  static_cast<int>(::getpid()), __FILE__, __LINE__);
      }
      closed_.store(true);
      rest.swap(elements_);
    }
  }

 private:
  std::mutex mutex_;
  const uint64_t capacity_;
  std::atomic<bool> closed_{false};
  int event_fd_ = -1;
  std::deque<T> elements_;
  ConfigManager* cfg_mgr_;
};

template <typename T>
class event_queue {
 public:
  event_queue(gallivor* loop, async_event_handler<T>* handler, uint64_t capacity,
              ConfigManager* cfg_mgr = nullptr)
      : loop_(loop), handler_(handler), queue_(capacity, cfg_mgr), cfg_mgr_(cfg_mgr) {
    TAVRO_LOG(cfg_mgr_, INFO_LOG, TAVRO_LOG_MODULE_IPC, "(%d) %s:%d: event base: %p",
              static_cast<int>(::getpid()), __FILE__, __LINE__, static_cast<void*>(loop_));
    if (loop_ != nullptr && handler_ != nullptr) {
      if (queue_.event_fd() < 0 ||
          loop_->add_watcher(queue_.event_fd(), this, &event_queue::read_callback, nullptr,
                             &event_queue::error_callback) != 0) {
        TAVRO_LOG(cfg_mgr_, FATAL_LOG, TAVRO_LOG_MODULE_IPC,
                  "(%d) %s:%d: Failed to add watcher for event queue: %m",
                  static_cast<int>(::getpid()), __FILE__, __LINE__);
        broken_ = true;
      }
    }
  }

  ~event_queue() {
    if (loop_ != nullptr && queue_.event_fd() >= 0) loop_->remove_watcher(queue_.event_fd());
    broken_ = true;
    queue_.close();
  }

  event_queue(const event_queue&) = delete;
  event_queue& operator=(const event_queue&) = delete;

  // Any thread, the loop's own included. The caller's element is empty
  // afterwards whatever the result.
  bool push(T&& element) { return queue_.Push(std::move(element)); }

  // On the loop thread: delivers everything queued so far. Elements pushed
  // by the consumer meanwhile wait for the next round.
  void handle_events() {
    std::vector<T> batch;
    queue_.TakeAll(std::back_inserter(batch));
    for (T& element : batch) {
      if (handler_ != nullptr) handler_->on_event(std::move(element));
    }
  }

  bool broken() const { return broken_; }
  size_t size() { return queue_.size(); }
  int event_fd() const { return queue_.event_fd(); }

  static void read_callback(int /*fd*/, void* context) {
    static_cast<event_queue*>(context)->handle_events();
  }
  static void error_callback(int /*fd*/, void* /*context*/, int /*events*/) {}

 private:
  gallivor* loop_;
  async_event_handler<T>* handler_;
  bool broken_ = false;
  AsyncQueue<T> queue_;
  ConfigManager* cfg_mgr_;
};

}  // namespace base
}  // namespace tavro
