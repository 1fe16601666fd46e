#include "tests/support/call/fake_che_call_context.h"

#include <algorithm>

namespace tavro {
namespace rtc {
namespace fake_call {

ManualTaskQueue::ManualTaskQueue(FakeCheCallContext* owner, std::function<void(che::Task&)> consumer)
    : owner_(owner), consumer_(std::move(consumer)) {
  owner_->queues_.insert(this);
}

ManualTaskQueue::~ManualTaskQueue() { owner_->queues_.erase(this); }

int ManualTaskQueue::async_call(che::Task&& task, unsigned long) {
  if (closed) return commons::ASYNC_QUEUE_CLOSED;
  std::lock_guard<std::mutex> guard(lock_);
  if (capacity != 0 && tasks_.size() > capacity) tasks_.pop_front();
  tasks_.push_back(std::move(task));
  return 0;
}

void ManualTaskQueue::clear() {
  std::deque<che::Task> dropped;
  std::lock_guard<std::mutex> guard(lock_);
  dropped.swap(tasks_);
}

bool ManualTaskQueue::get_perf_counter_data(commons::perf_counter_data& data) {
  data.waiting = static_cast<uint32_t>(waiting());
  return true;
}

size_t ManualTaskQueue::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tasks_.size();
}

int ManualTaskQueue::drain() {
  int ran = 0;
  for (;;) {
    che::Task task;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    lastPop = owner_->manualClock.steadyMs();
    consumer_(task);
    ++ran;
  }
  return ran;
}

FakeCheCallContext::FakeCheCallContext() = default;
FakeCheCallContext::~FakeCheCallContext() = default;

std::unique_ptr<che::TaskQueue> FakeCheCallContext::createAsyncQueue(std::function<void(che::Task&)> consumer) {
  return std::unique_ptr<che::TaskQueue>(new ManualTaskQueue(this, std::move(consumer)));
}

void FakeCheCallContext::createDeferredTask(che::Task task, unsigned long delayMs) {
  deferred_.push_back(manualClock.createTimer(std::move(task), delayMs, false));
}

std::shared_ptr<void> FakeCheCallContext::timeConsumptionReporter(int id) {
  timings.push_back("open " + std::to_string(id));
  std::vector<std::string>* log = &timings;
  return std::shared_ptr<void>(static_cast<void*>(log),
                               [id](void* p) { static_cast<std::vector<std::string>*>(p)->push_back("close " + std::to_string(id)); });
}

int FakeCheCallContext::drainQueues() {
  int total = 0;
  for (;;) {
    int ran = 0;
    std::vector<ManualTaskQueue*> live(queues_.begin(), queues_.end());
    for (ManualTaskQueue* q : live)
      if (queues_.count(q)) ran += q->drain();
    if (ran == 0) break;
    total += ran;
  }
  return total;
}

int FakeCheCallContext::count(const std::string& part) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [&](const std::string& e) { return e.find(part) != std::string::npos; }));
}

void FakeCheCallContext::note(const char* what, int code, const char* text) {
  std::string line = std::string(what) + " " + std::to_string(code);
  if (text) line += std::string(" ") + text;
  events.push_back(line);
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
