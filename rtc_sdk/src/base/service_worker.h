// A named thread running one I/O engine loop with its own task queue. Objects
// living on a worker are touched only on its thread; others post tasks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace base {

class BaseServiceWorker {
 public:
  typedef std::function<void()> task_type;
  typedef std::function<commons::cjson::JsonWrapper()> result_task_type;
  typedef commons::async_queue_base<task_type, commons::cjson::JsonWrapper> queue_type;

  // `factory` is the service context's engine factory; it must outlive the
  // worker. A null factory, or one without an event engine, leaves the worker
  // without queue and thread.
  BaseServiceWorker(const commons::io_engine_factory* factory, const std::string& name, int priorities,
                    task_type&& start_task, task_type&& cleanup_task);
  // Stops and joins; so it must run on another thread than the worker's.
  ~BaseServiceWorker();
  BaseServiceWorker(const BaseServiceWorker&) = delete;
  BaseServiceWorker& operator=(const BaseServiceWorker&) = delete;

  // 0; -2 empty task; -7 no queue; -1 refused or not signalled.
  int async_call(task_type&& task);
  // 0; -2; -7; -10 time-out; -1 otherwise. Inline on the worker's own thread.
  int await_async_call(result_task_type&& task, commons::cjson::JsonWrapper* result, int timeout_ms);

  // Worker thread only. Periodic, armed at once; the caller owns it and
  // destroys it on the worker's thread.
  commons::timer_base* createTimer(task_type&& task, unsigned long interval_ms);
  // Worker thread only. Runs the task once after the delay.
  void createDeferredTask(task_type&& task, unsigned long delay_ms);

  template <class Task>
  commons::async_queue_base<Task, int>* createAsyncQueue(
      typename commons::async_queue_base<Task, int>::callback_type&& executor);

  // Runs every task posted before it (and the cleanup task), then joins the
  // thread. Call from another thread; a second call does nothing.
  void stop();

  const commons::io_engine_factory* getIoEngineFactory() const { return factory_; }
  commons::io_engine_base* getIoEngine() const { return engine_.get(); }
  // Counts of the task queue; false without a queue.
  bool getPerfCounters(commons::perf_counter_data& data) const {
    return queue_ ? queue_->get_perf_counter_data(data) : false;
  }
  bool isWorkerThread() const { return std::this_thread::get_id() == thread_id_.load(); }

 private:
  typedef commons::libevent::promise_async_queue2<task_type, commons::cjson::JsonWrapper,
                                                  commons::libevent::efd_event_fd, std::mutex>
      promise_queue_type;

  void run(std::string name);
  std::shared_ptr<promise_queue_type> queue() const;
  commons::libevent::event_engine* event_engine() const;

  const commons::io_engine_factory* factory_;
  std::unique_ptr<commons::io_engine_base> engine_;
  std::unique_ptr<std::thread> thread_;
  std::atomic<std::thread::id> thread_id_{std::thread::id()};
  mutable std::mutex queue_lock_;  // guards the pointer, not the queue
  std::shared_ptr<promise_queue_type> queue_;
  task_type cleanup_;
  std::set<commons::timer_base*> deferred_;  // worker thread only
};

template <class Task>
commons::async_queue_base<Task, int>* BaseServiceWorker::createAsyncQueue(
    typename commons::async_queue_base<Task, int>::callback_type&& executor) {
  commons::libevent::event_engine* ev = event_engine();
  if (!ev) return nullptr;
  auto* q = new commons::libevent::async_queue<Task, int, commons::libevent::efd_event_fd, std::mutex>(
      ev->base(), std::move(executor));
  if (q->closed()) {
    delete q;
    return nullptr;
  }
  return q;
}

}  // namespace base
}  // namespace tavro
