// Tasks of one producer run one after another, in the order given, on the
// workers of a pool that many such queues share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "core_service/codec/ThreadPool.h"

namespace tavro {
namespace base {

class OrderedQueue {
 public:
  // At most `bound` tasks wait; the pool must outlive the queue and keep
  // running while it holds tasks. With `batch` above 1 (at most `bound`) a
  // worker is called only once that many tasks wait, or by drain(): a
  // steady producer wakes one per `batch` tasks instead of one per task.
  OrderedQueue(ThreadPool& pool, size_t bound, size_t batch = 1);
  // Runs what is queued first.
  ~OrderedQueue();
  OrderedQueue(const OrderedQueue&) = delete;
  OrderedQueue& operator=(const OrderedQueue&) = delete;

  // Queues f after every task queued before it. When `bound` tasks wait,
  // waits for room: no task is ever dropped.
  void post(std::function<void()> f);
  // Returns once every task posted before has run, a batch not yet full
  // included. Not from a task of this queue.
  void drain();

  size_t bound() const { return bound_; }

 private:
  // A worker's turn: a few tasks (a batch at least), then the pool's other
  // queues get theirs.
  void runSome();
  // Hands a turn to the pool unless one is queued or running; unlocks.
  void schedule(std::unique_lock<std::mutex>& lock);

  ThreadPool& pool_;
  const size_t bound_;
  const size_t batch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;  // a turn is queued on the pool or running
  int draining_ = 0;        // drain() calls waiting: part batches run too
};

}  // namespace base
}  // namespace tavro
