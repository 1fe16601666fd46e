// The audio engine wrapper's worker "AudioAsyncTask": heavy reconfigurations
// (call start, engine mode, routing, engine restart) queued from any thread
// and run one at a time, in order; a post from the worker itself runs at
// once. Queued tasks of one kind all use the last argument given.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace tavro {
namespace media {

class AudioTaskQueue {
 public:
  enum TASK_TYPE : int32_t {
    START_CALL = 1,
    APPLY_ENGINE_MODE = 2,
    APPLY_ROUTING = 3,
    RESTART_ENGINE = 4,
  };

  class Runner {
   public:
    virtual int runTask(TASK_TYPE type, int argument) = 0;

   protected:
    ~Runner() {}
  };

  static constexpr int kMaxWaitMs = 10000;

  // Starts the worker; `maxWaitMs` bounds waitForTasks.
  explicit AudioTaskQueue(Runner* runner, int maxWaitMs = kMaxWaitMs);
  // Lets the queue drain, then stops and joins the worker.
  ~AudioTaskQueue();
  AudioTaskQueue(const AudioTaskQueue&) = delete;
  AudioTaskQueue& operator=(const AudioTaskQueue&) = delete;

  // On the worker: runs the task and returns its result. Elsewhere: queues
  // it and returns 0.
  int post(TASK_TYPE type, int argument = 0);
  int queued() const;
  bool onTaskThread() const;
  // Waits in 100 ms steps while tasks are queued, tracing each longer pass;
  // false when still busy after the bound (with a warning).
  bool waitForTasks();

 private:
  bool loop();
  int argumentFor(TASK_TYPE type) const;

  Runner* runner_;
  const int max_wait_ms_;
  mutable std::mutex task_lock_;
  std::deque<TASK_TYPE> tasks_;
  int pending_engine_mode_ = 0;
  int pending_routing_ = 0;
  std::unique_ptr<TavroRTC::EventWrapper> task_event_;
  std::unique_ptr<TavroRTC::EventWrapper> sleep_event_;
  std::unique_ptr<TavroRTC::ThreadWrapper> task_thread_;
  std::atomic<uint32_t> task_thread_id_{0};
  std::atomic<bool> task_stop_{false};
};

}  // namespace media
}  // namespace tavro
