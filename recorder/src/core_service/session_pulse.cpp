#include "core_service/session_pulse.h"

#include <pthread.h>

#include <chrono>

#include "base/protocol/pulse_packet.h"
#include "base/router.h"

namespace tavro {
namespace recording {

namespace {
// While older bytes wait for the pipe, look again sooner than a pulse.
constexpr int kRetryMs = 50;
}  // namespace

void session_pulse::start() {
  if (router_ == nullptr || thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
  }
  thread_ = std::thread(&session_pulse::run, this);
}

void session_pulse::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void session_pulse::run() {
  pthread_setname_np(pthread_self(), "session_pulse");
  protocol::pulse_packet pulse;
  pulse.phase = 1;
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    guard.unlock();
    const bool sent = router_->write_unlooped(pulse);
    guard.lock();
    wake_.wait_for(guard, std::chrono::milliseconds(sent ? kIntervalMs : kRetryMs),
                   [this] { return stopping_; });
  }
}

}  // namespace recording
}  // namespace tavro
