// An event loop on a thread of its own, for stand-ins that must answer while
// the test thread waits on the code under test.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct event;
struct event_base;

namespace tavro {
namespace test_support {

class StandinLoop {
 public:
  // Starts the thread "standin-loop".
  StandinLoop();
  // Stops and joins it; stand-ins on this loop must be gone by then.
  ~StandinLoop();
  StandinLoop(const StandinLoop&) = delete;
  StandinLoop& operator=(const StandinLoop&) = delete;

  event_base* base() const { return base_; }
  // Runs `task` on the loop's thread and waits for it.
  void run(const std::function<void()>& task);

 private:
  static void on_tick(int, short, void* arg);

  event_base* base_ = nullptr;
  event* tick_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
}  // namespace tavro
