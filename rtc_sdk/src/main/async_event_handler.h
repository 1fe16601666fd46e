// The notification thread: callbacks raised on engine threads are posted as
// jobs to one private job thread and handed to the application there, one
// at a time and in posting order, so engine threads never block on
// application code.
//
// `StreamHandler` is the streamed handler the events are dispatched through.
// It must offer:
//   StreamHandler(IRtcEngineEventHandler* handler, bool isEx)   registers the first handler
//   virtual bool onEvent(RTC_EVENT id, std::string* payload)     dispatches on the calling thread
//   virtual bool registerEventHandler(IRtcEngineEventHandler*, bool isEx)
//   virtual bool unregisterEventHandler(IRtcEngineEventHandler*)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/job_thread.h"

namespace tavro {
namespace rtc {

constexpr const char kNotificationThreadName[] = "RtcEngineNotificationThread";
constexpr unsigned kNotificationJobLimit = 1000;

// Figures raised again and again, each replacing the last: a backlog keeps
// the latest of each subject only (a user's, the call's). Every
// other event says that something changed (a user joined, a stream started,
// the connection went, an error or warning) and is never dropped for room: a
// join of many users at once on a busy machine would otherwise lose joins.
inline bool isPeriodicEvent(RTC_EVENT id) {
  switch (id) {
    case RTC_EVENT_RTC_STATS:
    case RTC_EVENT_NETWORK_QUALITY:
    case RTC_EVENT_LASTMILE_QUALITY:
    case RTC_EVENT_AUDIO_VOLUME_INDICATION:
    case RTC_EVENT_ACTIVE_SPEAKER:
    case RTC_EVENT_LOCAL_VIDEO_STATS:
    case RTC_EVENT_REMOTE_VIDEO_STATS:
    case RTC_EVENT_LOCAL_AUDIO_STATS:
    case RTC_EVENT_REMOTE_AUDIO_STATS:
    case RTC_EVENT_REMOTE_TRANSPORT_STATS:
    case RTC_EVENT_TRANSPORT_QUALITY:
    case RTC_EVENT_AUDIO_QUALITY:
      return true;
    default:
      return false;
  }
}

// Bytes of a periodic event's packet, after its length, that name whom its
// figures are of (the user, and audio or video): a figure waiting for the
// notification thread is replaced by the next one of the same subject.
inline size_t figureSubjectBytes(RTC_EVENT id) {
  switch (id) {
    case RTC_EVENT_NETWORK_QUALITY:
    case RTC_EVENT_REMOTE_VIDEO_STATS:
    case RTC_EVENT_REMOTE_AUDIO_STATS:
    case RTC_EVENT_AUDIO_QUALITY:
      return 4;  // uid
    case RTC_EVENT_REMOTE_TRANSPORT_STATS:
    case RTC_EVENT_TRANSPORT_QUALITY:
      return 5;  // audio or video, uid
    default:
      return 0;  // one subject: the call, the local user, the channel's volumes
  }
}

inline std::string figureKey(RTC_EVENT id, const std::string& packet) {
  std::string key = std::to_string(static_cast<int>(id));
  const size_t subject = figureSubjectBytes(id);
  if (subject != 0 && packet.size() >= 2 + subject) key.append(packet, 2, subject);
  return key;
}

// Must be owned by a std::shared_ptr: posted jobs refer to it weakly.
template <class StreamHandler>
class AsyncEventHandler : public StreamHandler,
                          public std::enable_shared_from_this<AsyncEventHandler<StreamHandler>> {
 public:
  AsyncEventHandler(IRtcEngineEventHandler* handler, bool isEx,
                    commons::async_task::stop_timeouts timeouts = commons::async_task::stop_timeouts())
      : StreamHandler(handler, isEx),
        task_(new commons::async_task(kNotificationThreadName, commons::monotonic_ms, timeouts)) {
    task_->set_capacity(kNotificationJobLimit);
    task_->start();
  }

  // Never waits: an asynchronous release ends here, possibly inside a callback.
  ~AsyncEventHandler() override {
    stop(false);
    task_.reset();
  }

  AsyncEventHandler(const AsyncEventHandler&) = delete;
  AsyncEventHandler& operator=(const AsyncEventHandler&) = delete;

  // The payload is moved out; the caller's string is left empty.
  bool onEvent(RTC_EVENT id, std::string* payload) override {
    if (!task_) return false;
    auto text = std::make_shared<std::string>();
    if (payload) text->swap(*payload);
    std::weak_ptr<AsyncEventHandler> self = this->shared_from_this();
    auto job = [self, id, text] {
      if (auto strong = self.lock()) strong->StreamHandler::onEvent(id, text->empty() ? nullptr : text.get());
    };
    // A backlog keeps the latest figures of each subject and every event.
    if (isPeriodicEvent(id))
      task_->push_latest(figureKey(id, *text), std::move(job));
    else
      task_->push_back(std::move(job), true);
    return true;
  }

  // The events posted after this wait for `wait` on the notification thread
  // (the engine's threads never do).
  void postWait(std::function<void()> wait) {
    if (!task_ || !wait) return;
    task_->push_back(std::move(wait), true);
  }

  // The list changes on the notification thread, between callbacks.
  bool registerEventHandler(IRtcEngineEventHandler* handler, bool isEx) override {
    if (!task_) return false;
    std::weak_ptr<AsyncEventHandler> self = this->shared_from_this();
    task_->push_back(
        [self, handler, isEx] {
          if (auto strong = self.lock()) strong->StreamHandler::registerEventHandler(handler, isEx);
        },
        true);
    return true;
  }

  bool unregisterEventHandler(IRtcEngineEventHandler* handler) override {
    if (!task_) return false;
    std::weak_ptr<AsyncEventHandler> self = this->shared_from_this();
    task_->push_back(
        [self, handler] {
          if (auto strong = self.lock()) strong->StreamHandler::unregisterEventHandler(handler);
        },
        true);
    return true;
  }

  // Pending events are discarded, never delivered. With `wait`, a callback
  // still running after the dead-lock interval (a release from inside a
  // callback) gets the thread detached instead of a hang.
  void stop(bool wait) {
    if (!task_) return;
    task_->clear();
    task_->stop(wait);
  }

  bool getQueuePerfCounters(commons::perf_counter_data& data) const {
    return task_ ? task_->get_perf_counter_data(data) : false;
  }

 private:
  std::unique_ptr<commons::async_task> task_;
};

}  // namespace rtc
}  // namespace tavro
