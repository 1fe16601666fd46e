#include "threads.h"

#include <pthread.h>

#include <chrono>

namespace tavro {
namespace scripted {
namespace {

const size_t kMaxPendingNotifications = 1000;

}  // namespace

void NameThisThread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

bool JoinOrDetach(std::thread& thread) {
  if (!thread.joinable()) return true;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

std::shared_ptr<Notifier> Notifier::Start(const std::string& name) {
  std::shared_ptr<Notifier> self(new Notifier());
  std::unique_lock<std::mutex> lock(self->mutex_);
  self->thread_ = std::thread([self, name] {
    NameThisThread(name);
    self->run();
  });
  self->threadId_ = self->thread_.get_id();
  return self;
}

Notifier::~Notifier() {
  if (thread_.joinable()) thread_.detach();  // only when stop() was never called
}

void Notifier::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  if (jobs_.size() > kMaxPendingNotifications) {
    jobs_.pop_front();
    ++dropped_;
  }
  jobs_.push_back(std::move(job));
  cv_.notify_all();
}

void Notifier::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return !running_ || !jobs_.empty(); });
    if (!running_) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
  busy_ = false;
  cv_.notify_all();
}

bool Notifier::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    running_ = false;
    cv_.notify_all();
  }
  return JoinOrDetach(thread_);
}

bool Notifier::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return !running_ || (jobs_.empty() && !busy_); });
}

size_t Notifier::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void Executor::start(const std::string& name, std::shared_ptr<void> keepAlive) {
  std::lock_guard<std::mutex> lock(mutex_);
  thread_ = std::thread([this, name, keepAlive] {
    NameThisThread(name);
    loop();
  });
  threadId_ = thread_.get_id();
}

void Executor::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++started_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    ++finished_;
    cv_.notify_all();
  }
  jobs_.clear();
}

bool Executor::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || !thread_.joinable()) return false;
  jobs_.push_back(std::move(job));
  cv_.notify_all();
  return true;
}

bool Executor::run(const std::function<void()>& job) {
  if (onThread()) {
    job();
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_ || !thread_.joinable()) return false;
  jobs_.push_back([&job] { job(); });
  const uint64_t ticket = started_ + jobs_.size();
  cv_.notify_all();
  cv_.wait(lock, [this, ticket] { return finished_ >= ticket || stopping_; });
  return finished_ >= ticket;
}

bool Executor::waitIdle(int timeoutMs) {
  if (onThread()) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    return stopping_ || (jobs_.empty() && finished_ == started_);
  });
}

bool Executor::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }
  return JoinOrDetach(thread_);
}

}  // namespace scripted
}  // namespace tavro
