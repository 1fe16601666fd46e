#include "core_service/codec/ThreadPool.h"

#include <pthread.h>

namespace tavro {
namespace base {

ThreadPool::ThreadPool(size_t workers, const std::string& name, std::function<void()> on_start)
    : name_(name), on_start_(std::move(on_start)) {
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void ThreadPool::post(std::function<void()> f) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (stop_) return;
    tasks_.emplace(std::move(f));
  }
  wake_.notify_one();
}

void ThreadPool::run() {
  // Linux keeps 15 characters of a thread name; a refused name is ignored.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  if (on_start_) on_start_();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      wake_.wait(lk, [this] { return stop_ || !tasks_.empty(); });
      if (stop_ && tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop();
    }
    task();
  }
}

}  // namespace base
}  // namespace tavro
