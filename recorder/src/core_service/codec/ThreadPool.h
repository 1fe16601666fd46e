// A fixed set of named workers running queued tasks in queue order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tavro {
namespace base {

class ThreadPool {
 public:
  // Each worker runs `on_start` first (its scheduling, for one).
  ThreadPool(size_t workers, const std::string& name, std::function<void()> on_start = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f. After stop() the task is dropped and its future reports a
  // broken promise; an exception thrown by f ends up in the future.
  template <class F>
  std::future<std::invoke_result_t<std::decay_t<F>>> enqueue(F&& f);

  // Queues f without a future (no shared state to allocate); after stop()
  // it is dropped unrun.
  void post(std::function<void()> f);

  // Refuses new tasks, lets the workers drain the queue and joins them.
  // Must not be called from one of this pool's workers.
  void stop();

  size_t size() const { return workers_.size(); }

 private:
  void run();

  std::vector<std::thread> workers_;
  std::queue<std::function<void()>> tasks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string name_;
  std::function<void()> on_start_;
};

template <class F>
std::future<std::invoke_result_t<std::decay_t<F>>> ThreadPool::enqueue(F&& f) {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  std::future<R> result = task->get_future();
  // Dropping our reference to a refused task breaks its promise.
  post([task] { (*task)(); });
  return result;
}

}  // namespace base
}  // namespace tavro
