// A named thread that runs a step every 10 ms of the media engine's clock,
// as the audio device's playout side pulls audio. Its waits follow the
// manual media clock when that is on. Stopped and joined by its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace tavro {
namespace me_test {

class PullThread10ms {
 public:
  // step(now_ms) runs on the thread "MeTestPull10ms".
  explicit PullThread10ms(std::function<void(int64_t now_ms)> step);
  ~PullThread10ms();
  bool Start();
  void Stop();
  int64_t steps() const { return steps_.load(); }

 private:
  bool Run();
  std::function<void(int64_t)> step_;
  std::unique_ptr<TavroRTC::EventWrapper> wake_;
  std::unique_ptr<TavroRTC::ThreadWrapper> thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> steps_{0};
  int64_t next_ms_ = 0;
};

}  // namespace me_test
}  // namespace tavro
