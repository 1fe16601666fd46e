// A plain worker thread without event loop: jobs leave the caller's thread
// in push order and run one at a time. The job list is bounded (the oldest
// pending job is dropped; a job pushed as kept is never dropped and takes no
// room), and a waiting stop gives up after a bounded time instead of hanging
// when a job waits for the stopper.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/mono_clock.h"

namespace tavro {
namespace commons {

// How long a waiting stop polls for an idle thread before it detaches it.
struct async_task_stop_timeouts {
  unsigned deadlock_ms = 2000;
  unsigned poll_ms = 100;
};

class async_task {
 public:
  typedef std::function<void()> job_type;

  typedef async_task_stop_timeouts stop_timeouts;

  // Shared with the running thread, so a detached thread keeps it alive.
  struct thread_data {
    std::mutex lock;
    std::mutex run_lock;  // held by the thread while a job runs
    std::condition_variable condition;
    // A pending job, when it came, and whether a full list may drop it.
    struct pending {
      job_type job;
      uint64_t pushed;
      bool kept;
      std::string key;  // of a latest-only job; empty otherwise
    };
    std::list<pending> jobs;
    // The pending latest-only job of each key.
    std::unordered_map<std::string, std::list<pending>::iterator> latest;
    uint64_t replaced = 0;
    bool running = false;
    uint64_t capacity = 1000;  // 0: unbounded
    std::string name;
    uint64_t droppable = 0;  // pending jobs not kept
    uint32_t total_wait = 0;
    uint32_t taken = 0;
    int32_t longest_wait = 0;
    uint64_t last_pop_time = 0;
    monotonic_clock clock;
    int priority = 0;  // a ThreadPriority the thread takes at its start; 0: none
    drop_log dropped{nullptr, "jobs dropped"};
  };

  explicit async_task(const std::string& name, monotonic_clock clock = monotonic_ms,
                      stop_timeouts timeouts = stop_timeouts());
  ~async_task();

  async_task(const async_task&) = delete;
  async_task& operator=(const async_task&) = delete;

  bool start();
  // `kept`: the job must not be lost (a state change, not a figure that the
  // next one replaces): it is never dropped for room.
  void push_back(job_type&& job, bool kept = false);
  // A figure the next one with the same `key` replaces: a pending job of
  // that key is taken out unrun, and this one goes last. Never dropped for
  // room and takes none: at most one per key waits.
  void push_latest(const std::string& key, job_type&& job);
  // Pending jobs that a later one of their key replaced.
  uint64_t replaced() const;
  void clear();
  bool get_perf_counter_data(perf_counter_data& data);
  void stop(bool wait);
  void join();

  void set_capacity(uint64_t capacity);
  // The thread's scheduling (set_thread_priority) from its next start on.
  void set_thread_priority(int priority);
  // Jobs dropped for want of room since the task was made.
  uint64_t dropped() const;
  bool has_thread() const { return thread_ != nullptr; }
  size_t pending() const;
  uint64_t last_pop_ts() const;

  static void run(std::shared_ptr<thread_data> data);

 private:
  // Under data->lock.
  // The oldest job that is not kept; none when all are.
  static void drop_oldest_locked(thread_data& data);
  // Takes the job out of the list, which counts its wait.
  static job_type take_locked(thread_data& data, std::list<thread_data::pending>::iterator at);
  static void reset_locked(thread_data& data);

  std::unique_ptr<std::thread> thread_;
  std::shared_ptr<thread_data> data_;
  // A detached thread may still be inside a job; a restart must not share
  // its data, or both would take jobs.
  bool detached_ = false;
  stop_timeouts timeouts_;
};

}  // namespace commons
}  // namespace tavro
