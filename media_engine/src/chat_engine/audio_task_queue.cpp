#include "chat_engine/audio_task_queue.h"

#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

AudioTaskQueue::AudioTaskQueue(Runner* runner, int maxWaitMs)
    : runner_(runner),
      max_wait_ms_(maxWaitMs),
      task_event_(TavroRTC::EventWrapper::Create()),
      sleep_event_(TavroRTC::EventWrapper::Create()) {
  task_thread_.reset(TavroRTC::ThreadWrapper::CreateThread([this] { return loop(); },
                                                           TavroRTC::kHighPriority,
                                                           "AudioAsyncTask"));
  unsigned int id = 0;
  if (task_thread_ && !task_thread_->Start(id)) task_thread_.reset();
}

AudioTaskQueue::~AudioTaskQueue() {
  if (task_thread_) {
    // Drain: the worker runs one task per wake-up.
    while (queued() > 0) {
      task_event_->Set();
      sleep_event_->Wait(10);
    }
    task_stop_ = true;
    task_event_->Set();
    task_thread_->Stop();
    task_thread_.reset();
  }
}

bool AudioTaskQueue::onTaskThread() const {
  const uint32_t id = task_thread_id_;
  return id != 0 && id == TavroRTC::ThreadWrapper::GetThreadId();
}

int AudioTaskQueue::queued() const {
  std::lock_guard<std::mutex> lock(task_lock_);
  return static_cast<int>(tasks_.size());
}

int AudioTaskQueue::argumentFor(TASK_TYPE type) const {
  std::lock_guard<std::mutex> lock(task_lock_);
  if (type == APPLY_ENGINE_MODE) return pending_engine_mode_;
  if (type == APPLY_ROUTING) return pending_routing_;
  return 0;
}

int AudioTaskQueue::post(TASK_TYPE type, int argument) {
  if (onTaskThread()) return runner_->runTask(type, argument);
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    if (type == APPLY_ENGINE_MODE) pending_engine_mode_ = argument;
    if (type == APPLY_ROUTING) pending_routing_ = argument;
    tasks_.push_back(type);
  }
  task_event_->Set();
  return 0;
}

bool AudioTaskQueue::loop() {
  task_thread_id_ = TavroRTC::ThreadWrapper::GetThreadId();
  // Asleep until a task or the stop comes: both set the event.
  if (queued() == 0) task_event_->Wait(TavroRTC::kEventInfinite);
  if (task_stop_) return false;
  TASK_TYPE type;
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    if (tasks_.empty()) return true;
    type = tasks_.front();
  }
  runner_->runTask(type, argumentFor(type));
  {
    std::lock_guard<std::mutex> lock(task_lock_);
    tasks_.pop_front();
  }
  return true;
}

bool AudioTaskQueue::waitForTasks() {
  int waited = 0;
  for (int pass = 1;; ++pass) {
    for (int i = 0; i < pass; ++i) {
      if (onTaskThread() || queued() == 0) return true;
      if (waited >= max_wait_ms_) {
        Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceChatEngine, -1,
                   "isCalling() gave up waiting after %d ms, %d tasks queued", waited, queued());
        return false;
      }
      sleep_event_->Wait(100);
      waited += 100;
    }
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "blocking isCalling() %d ms", pass * 100);
  }
}

}  // namespace media
}  // namespace tavro
