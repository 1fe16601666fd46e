#include "rtc_sdk/src/base/job_thread.h"

#include <chrono>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/utils.h"

namespace tavro {
namespace commons {

namespace {

const char kExitedGracefully[] = "async task worker thread exited gracefully";

// pthread names hold 15 characters; a longer name would be refused whole.
std::string kernel_thread_name(const std::string& name) { return name.substr(0, 15); }

}  // namespace

async_task::async_task(const std::string& name, monotonic_clock clock, stop_timeouts timeouts)
    : data_(std::make_shared<thread_data>()), timeouts_(timeouts) {
  data_->name = name;
  data_->clock = clock ? std::move(clock) : monotonic_clock(monotonic_ms);
}

async_task::~async_task() {
  stop(true);
  // Said once more at the end, in all: a machine too small for the work.
  if (const uint64_t dropped = data_->dropped.total())
    log(LOG_FILTER_WARN, "async task %s: %llu jobs dropped for want of room in all", data_->name.c_str(),
        static_cast<unsigned long long>(dropped));
  data_.reset();
}

async_task::job_type async_task::take_locked(thread_data& data, std::list<thread_data::pending>::iterator at) {
  const uint64_t now = data.clock();
  const int32_t wait = static_cast<int32_t>(static_cast<uint32_t>(now - at->pushed));
  data.last_pop_time = now;
  data.total_wait += static_cast<uint32_t>(wait);
  ++data.taken;
  if (wait > data.longest_wait) data.longest_wait = wait;
  if (!at->kept) --data.droppable;
  if (!at->key.empty()) data.latest.erase(at->key);
  job_type job = std::move(at->job);
  data.jobs.erase(at);
  return job;
}

void async_task::drop_oldest_locked(thread_data& data) {
  auto oldest = data.jobs.begin();
  while (oldest != data.jobs.end() && oldest->kept) ++oldest;
  if (oldest == data.jobs.end()) return;
  take_locked(data, oldest);
  data.dropped.drop(LOG_FILTER_WARN, "async task %s full (%llu jobs): its oldest job dropped", data.name.c_str(),
                    static_cast<unsigned long long>(data.capacity));
}

void async_task::reset_locked(thread_data& data) {
  data.latest.clear();
  data.jobs.clear();
  data.droppable = 0;
  data.total_wait = 0;
  data.taken = 0;
  data.longest_wait = 0;
}

bool async_task::start() {
  if (detached_) {
    auto fresh = std::make_shared<thread_data>();
    {
      std::lock_guard<std::mutex> guard(data_->lock);
      fresh->name = data_->name;
      fresh->capacity = data_->capacity;
      fresh->clock = data_->clock;
      fresh->priority = data_->priority;
    }
    data_ = fresh;
    detached_ = false;
  }
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    if (data_->running) return true;
    reset_locked(*data_);
    data_->running = true;
  }
  thread_.reset(new std::thread(&async_task::run, data_));
  return true;
}

void async_task::push_back(job_type&& job, bool kept) {
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    // Tested before appending, so a full list holds capacity + 1.
    if (!kept && data_->capacity != 0 && data_->droppable > data_->capacity) drop_oldest_locked(*data_);
    data_->jobs.push_back({std::move(job), data_->clock(), kept, std::string()});
    if (!kept) ++data_->droppable;
  }
  data_->condition.notify_one();
}

void async_task::push_latest(const std::string& key, job_type&& job) {
  job_type replaced;
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    auto earlier = data_->latest.find(key);
    if (earlier != data_->latest.end()) {
      replaced = std::move(earlier->second->job);
      data_->jobs.erase(earlier->second);
      data_->latest.erase(earlier);
      ++data_->replaced;
    }
    // Kept: the keys bound how many wait.
    data_->jobs.push_back({std::move(job), data_->clock(), true, key});
    data_->latest[key] = std::prev(data_->jobs.end());
  }
  data_->condition.notify_one();
  // The replaced job is destroyed outside the lock: its captures may push.
}

uint64_t async_task::replaced() const {
  std::lock_guard<std::mutex> guard(data_->lock);
  return data_->replaced;
}

void async_task::clear() {
  std::list<thread_data::pending> dropped;
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    dropped.swap(data_->jobs);
    reset_locked(*data_);
  }
  // Jobs are destroyed outside the lock: their captures may push again.
}

bool async_task::get_perf_counter_data(perf_counter_data& data) {
  std::lock_guard<std::mutex> guard(data_->lock);
  data.waiting = static_cast<uint32_t>(data_->jobs.size());
  data.taken = data_->taken;
  data.mean_wait_ms = data_->taken ? data_->total_wait / data_->taken : 0;
  data.max_wait_ms = static_cast<uint32_t>(data_->longest_wait);
  data_->total_wait = 0;
  data_->taken = 0;
  data_->longest_wait = 0;
  return true;
}

void async_task::set_capacity(uint64_t capacity) {
  std::lock_guard<std::mutex> guard(data_->lock);
  data_->capacity = capacity;
}

void async_task::set_thread_priority(int priority) {
  std::lock_guard<std::mutex> guard(data_->lock);
  data_->priority = priority;
}

uint64_t async_task::dropped() const { return data_->dropped.total(); }

size_t async_task::pending() const {
  std::lock_guard<std::mutex> guard(data_->lock);
  return data_->jobs.size();
}

uint64_t async_task::last_pop_ts() const {
  std::lock_guard<std::mutex> guard(data_->lock);
  return data_->last_pop_time;
}

void async_task::stop(bool wait) {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    data_->running = false;
  }
  data_->condition.notify_one();

  if (!wait) {
    thread_->detach();
    detached_ = true;
    log(LOG_FILTER_INFO, "async task notify worker thread to exit and return");
  } else if (thread_->joinable()) {
    auto begin = std::chrono::steady_clock::now();
    for (;;) {
      if (data_->run_lock.try_lock()) {
        // Holding the run lock makes a job taken after the request be dropped, not run.
        thread_->join();
        data_->run_lock.unlock();
        log(LOG_FILTER_INFO, "%s", kExitedGracefully);
        break;
      }
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - begin)
                         .count();
      if (elapsed > static_cast<long long>(timeouts_.deadlock_ms)) {
        thread_->detach();
        detached_ = true;
        log(LOG_FILTER_WARN,
            "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. "
            "Call release(false) instead, or call release(true) in a separate thread.");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(timeouts_.poll_ms));
    }
  } else {
    log(LOG_FILTER_INFO, "%s", kExitedGracefully);
  }
  thread_.reset();
}

void async_task::join() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    data_->running = false;
  }
  data_->condition.notify_one();
  if (thread_->joinable()) {
    std::lock_guard<std::mutex> run_guard(data_->run_lock);
    thread_->join();
  }
  log(LOG_FILTER_INFO, "%s", kExitedGracefully);
  thread_.reset();
}

void async_task::run(std::shared_ptr<thread_data> data) {
  if (!data->name.empty()) set_thread_name(kernel_thread_name(data->name).c_str());
  int priority;
  {
    std::lock_guard<std::mutex> guard(data->lock);
    priority = data->priority;
  }
  if (priority != 0) commons::set_thread_priority(static_cast<ThreadPriority>(priority));
  for (;;) {
    std::unique_lock<std::mutex> lock(data->lock);
    if (!data->running) break;
    if (data->jobs.empty()) {
      data->condition.wait(lock);
      if (!data->running) break;
      if (data->jobs.empty()) continue;
    }
    job_type job = take_locked(*data, data->jobs.begin());
    lock.unlock();

    if (data->run_lock.try_lock()) {
      job();
      data->run_lock.unlock();
    } else {
      log(LOG_FILTER_WARN, "ignore async task due to try_lock failed");
    }
    job = nullptr;
  }
  std::list<thread_data::pending> left;
  {
    std::lock_guard<std::mutex> guard(data->lock);
    left.swap(data->jobs);
    data->latest.clear();
    data->droppable = 0;
  }
}

}  // namespace commons
}  // namespace tavro
