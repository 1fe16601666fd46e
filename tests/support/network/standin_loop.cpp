#include "tests/support/network/standin_loop.h"

#include <event2/event.h>
#include <pthread.h>

#include <condition_variable>
#include <future>

namespace tavro {
namespace test_support {

StandinLoop::StandinLoop() {
  base_ = event_base_new();
  tick_ = event_new(base_, -1, EV_PERSIST, &StandinLoop::on_tick, this);
  const timeval every = {0, 2000};
  event_add(tick_, &every);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "standin-loop");
    event_base_dispatch(base_);
  });
}

StandinLoop::~StandinLoop() {
  stop_ = true;
  thread_.join();
  event_free(tick_);
  event_base_free(base_);
}

void StandinLoop::run(const std::function<void()>& task) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    task();
    return;
  }
  std::promise<void> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back([&] {
      task();
      done.set_value();
    });
  }
  done.get_future().wait();
}

void StandinLoop::on_tick(int, short, void* arg) {
  auto* self = static_cast<StandinLoop*>(arg);
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    tasks.swap(self->tasks_);
  }
  for (auto& t : tasks) t();
  if (self->stop_) event_base_loopbreak(self->base_);
}

}  // namespace test_support
}  // namespace tavro
