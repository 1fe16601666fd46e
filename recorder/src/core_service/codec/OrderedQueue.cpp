#include "core_service/codec/OrderedQueue.h"

#include <algorithm>
#include <utility>

namespace tavro {
namespace base {

namespace {
constexpr int kTasksPerTurn = 8;
}

OrderedQueue::OrderedQueue(ThreadPool& pool, size_t bound, size_t batch)
    : pool_(pool), bound_(bound > 0 ? bound : 1), batch_(std::min(std::max<size_t>(batch, 1), bound_)) {}

OrderedQueue::~OrderedQueue() { drain(); }

void OrderedQueue::post(std::function<void()> f) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return tasks_.size() < bound_; });
  tasks_.push_back(std::move(f));
  if (tasks_.size() >= batch_) schedule(lock);
}

void OrderedQueue::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!tasks_.empty()) {
    schedule(lock);
    lock.lock();
  }
  changed_.wait(lock, [this] { return tasks_.empty() && !scheduled_; });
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
  for (int i = 0; i < kTasksPerTurn; ++i) {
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
  // Still scheduled: the next turn goes behind the other queues' turns.
  pool_.post([this] { runSome(); });
}

}  // namespace base
}  // namespace tavro
