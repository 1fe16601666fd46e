#include "rtc_sdk/src/base/service_worker.h"

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/utils.h"

namespace tavro {
namespace base {

using commons::cjson::JsonWrapper;

namespace {
constexpr size_t kThreadNameMax = 15;  // what Linux keeps
}

BaseServiceWorker::BaseServiceWorker(const commons::io_engine_factory* factory, const std::string& name,
                                     int priorities, task_type&& start_task, task_type&& cleanup_task)
    : factory_(factory), cleanup_(std::move(cleanup_task)) {
  if (factory_ && factory_->engine_creator) engine_.reset(factory_->engine_creator());
  if (engine_) engine_->set_priorities(priorities);
  commons::libevent::event_engine* ev = event_engine();
  if (ev) {
    auto q = std::make_shared<promise_queue_type>(ev->base(), [](task_type& task) { task(); });
    if (!q->closed()) queue_ = std::move(q);
  }
  if (!queue_) return;
  thread_.reset(new std::thread(&BaseServiceWorker::run, this, name));
  if (start_task) queue_->async_call(std::move(start_task), 0);
}

BaseServiceWorker::~BaseServiceWorker() {
  stop();
  // Deferred tasks that never fired own their timers; free them before the loop.
  for (commons::timer_base* t : deferred_) delete t;
  deferred_.clear();
  cleanup_ = nullptr;
}

commons::libevent::event_engine* BaseServiceWorker::event_engine() const {
  if (!factory_ || factory_->engine_type != commons::io_engine_factory::kEventEngine) return nullptr;
  auto* ev = dynamic_cast<commons::libevent::event_engine*>(engine_.get());
  return ev && ev->is_valid() ? ev : nullptr;
}

std::shared_ptr<BaseServiceWorker::promise_queue_type> BaseServiceWorker::queue() const {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return queue_;
}

void BaseServiceWorker::run(std::string name) {
  thread_id_.store(std::this_thread::get_id());
  commons::log(commons::LOG_FILTER_INFO, "%s Thread started: %p", name.c_str(), static_cast<void*>(this));
  commons::set_thread_name(name.substr(0, kThreadNameMax).c_str());
  engine_->run();
  commons::log(commons::LOG_FILTER_INFO, "Tavro Service Worker Thread stopped: %p", static_cast<void*>(this));
}

int BaseServiceWorker::async_call(task_type&& task) {
  if (!task) return -2;
  auto q = queue();
  if (!q) return -7;
  return q->async_call(std::move(task), 0) == 0 ? 0 : -1;
}

int BaseServiceWorker::await_async_call(result_task_type&& task, JsonWrapper* result, int timeout_ms) {
  if (!task) return -2;
  if (isWorkerThread()) {
    JsonWrapper r = task();
    if (result) *result = std::move(r);
    return 0;
  }
  auto q = queue();
  if (!q) return -7;
  promise_queue_type* raw = q.get();
  task_type wrapper = [raw, t = std::move(task)]() {
    // The queue outlives its own tasks: it is released only after the join.
    raw->set_promise_result(t());
  };
  int rc = q->await_async_call(std::move(wrapper), result, timeout_ms);
  if (rc == 0) return 0;
  return rc == commons::ASYNC_QUEUE_TIMED_OUT ? -10 : -1;
}

commons::timer_base* BaseServiceWorker::createTimer(task_type&& task, unsigned long interval_ms) {
  if (!engine_) return nullptr;
  return engine_->create_timer([t = std::move(task)](commons::timer_base*) { t(); }, interval_ms, true);
}

void BaseServiceWorker::createDeferredTask(task_type&& task, unsigned long delay_ms) {
  if (!engine_) return;
  commons::timer_base* timer =
      engine_->create_timer([this, t = std::move(task)](commons::timer_base* self) {
        deferred_.erase(self);
        t();
        delete self;
      }, delay_ms, true);
  deferred_.insert(timer);
}

void BaseServiceWorker::stop() {
  if (isWorkerThread()) {
    commons::log(commons::LOG_FILTER_ERROR, "worker %p cannot stop itself", static_cast<void*>(this));
    return;
  }
  auto q = queue();
  if (q) {
    promise_queue_type* raw = q.get();
    q->async_call([this, raw] {
      if (cleanup_)
        cleanup_();
      else
        engine_->break_loop();
      raw->close();
      raw->clear();
    }, 0);
  }
  if (thread_) {
    if (thread_->joinable()) thread_->join();
    thread_.reset();
    thread_id_.store(std::thread::id());
  }
  std::shared_ptr<promise_queue_type> last;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    last.swap(queue_);
  }
  // Late posters may still hold the queue; it must no longer touch the loop.
  if (last) last->unbind();
}

}  // namespace base
}  // namespace tavro
