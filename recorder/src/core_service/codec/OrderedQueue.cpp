#include "core_service/codec/OrderedQueue.h"

#include <algorithm>
#include <utility>

namespace tavro {
namespace base {

namespace {
constexpr size_t kTasksPerTurn = 8;
}

OrderedQueue::OrderedQueue(ThreadPool& pool, size_t bound, size_t batch)
    : pool_(pool), bound_(bound > 0 ? bound : 1), batch_(std::min(std::max<size_t>(batch, 1), bound_)) {}

OrderedQueue::~OrderedQueue() { drain(); }

void OrderedQueue::post(std::function<void()> f) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return tasks_.size() < bound_; });
  tasks_.push_back(std::move(f));
  if (tasks_.size() >= batch_ || draining_ > 0) schedule(lock);
}

void OrderedQueue::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++draining_;
  if (!tasks_.empty()) {
    schedule(lock);
    lock.lock();
  }
  changed_.wait(lock, [this] { return tasks_.empty() && !scheduled_; });
  --draining_;
}

void OrderedQueue::schedule(std::unique_lock<std::mutex>& lock) {
  if (scheduled_) {
    lock.unlock();
    return;
  }
  scheduled_ = true;
  lock.unlock();
  pool_.post([this] { runSome(); });
}

void OrderedQueue::runSome() {
  // A whole batch in one turn: a second turn wakes another worker.
  const size_t turn = std::max<size_t>(kTasksPerTurn, batch_);
  for (size_t i = 0; i < turn; ++i) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) {
        scheduled_ = false;
        changed_.notify_all();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    changed_.notify_all();  // room for a waiting producer
    task();
  }
  {
    // What came in meanwhile waits for a full batch like any other: a turn
    // for a part of one would wake a worker per turn.
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.size() < batch_ && draining_ == 0) {
      scheduled_ = false;
      changed_.notify_all();
      return;
    }
  }
  // Still scheduled: the next turn goes behind the other queues' turns.
  pool_.post([this] { runSome(); });
}

}  // namespace base
}  // namespace tavro
