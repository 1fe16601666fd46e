// Small thread helpers of the scripted engine: names, the notification
// thread and the executors that run media work on their own named threads.
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_THREADS_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_THREADS_H

#include <condition_variable>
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

// A named thread that runs one job at a time for the engine's scheduler,
// which hands a job over and waits for it.
class Executor {
 public:
  void start(const std::string& name, std::shared_ptr<void> keepAlive);
  // Runs the job on the executor thread and returns when it is done; runs
  // it inline when already on that thread. False when the executor stopped.
  bool run(const std::function<void()>& job);
  // Ends the thread; false when it had to detach (called on itself).
  bool stop();
  bool onThread() const { return std::this_thread::get_id() == threadId_; }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_THREADS_H
