// Small thread helpers of the scripted engine: names, the notification
// thread and the executors that run media work on their own named threads.
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_THREADS_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_THREADS_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavro {
namespace scripted {

// Linux keeps 15 characters of a thread name.
void NameThisThread(const std::string& name);

// Joins a thread, or detaches it when called on that thread itself (its
// owner then stays alive through the shared pointer the thread holds).
// Returns false when it had to detach.
bool JoinOrDetach(std::thread& thread);

// The notification thread: runs posted callbacks one at a time in posting
// order. At most 1000 callbacks wait; a post beyond that drops the oldest.
class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  static std::shared_ptr<Notifier> Start(const std::string& name);
  ~Notifier();

  void post(std::function<void()> job);
  // Discards what is pending and ends the thread; false when called from
  // inside a callback (the thread is then detached, not joined).
  bool stop();
  // Waits until nothing is pending and no callback runs.
  bool waitIdle(int timeoutMs);
  bool onThread() const { return std::this_thread::get_id() == threadId_; }
  size_t dropped() const;

 private:
  Notifier() = default;
  void run();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = true;
  bool busy_ = false;
  size_t dropped_ = 0;
  std::thread thread_;
  std::thread::id threadId_;
};

// A named thread that runs the engine scheduler's jobs one at a time in the
// order they were handed over. Media lanes are not held back by each other:
// the scheduler queues their ticks and goes on.
class Executor {
 public:
  void start(const std::string& name, std::shared_ptr<void> keepAlive);
  // Queues the job behind those already handed over. False when stopped.
  bool post(std::function<void()> job);
  // Runs the job after every job queued before it and returns when it is
  // done; runs it inline when already on that thread. False when stopped.
  bool run(const std::function<void()>& job);
  // Waits until nothing is queued and no job runs; false on time-out.
  bool waitIdle(int timeoutMs);
  // Ends the thread, dropping queued jobs; false when it had to detach
  // (called on itself).
  bool stop();
  bool onThread() const { return std::this_thread::get_id() == threadId_; }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  uint64_t started_ = 0;   // jobs taken from the queue
  uint64_t finished_ = 0;  // jobs done
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_THREADS_H
