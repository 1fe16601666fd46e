#include "media_engine/pull_thread.h"

#include "system_wrappers/interface/tick_util.h"

namespace tavro {
namespace me_test {

PullThread10ms::PullThread10ms(std::function<void(int64_t)> step)
    : step_(std::move(step)), wake_(TavroRTC::EventWrapper::Create()) {}

PullThread10ms::~PullThread10ms() { Stop(); }

bool PullThread10ms::Start() {
  if (thread_ || !wake_) return false;
  stop_ = false;
  next_ms_ = TavroRTC::TickTime::MillisecondTimestamp() + 10;
  thread_.reset(TavroRTC::ThreadWrapper::CreateThread([this] { return Run(); },
                                                      TavroRTC::kHighPriority, "MeTestPull10ms"));
  unsigned int id = 0;
  if (!thread_ || !thread_->Start(id)) {
    thread_.reset();
    return false;
  }
  return true;
}

void PullThread10ms::Stop() {
  if (!thread_) return;
  stop_ = true;
  wake_->Set();
  thread_->Stop();
  thread_.reset();
}

bool PullThread10ms::Run() {
  const int64_t now = TavroRTC::TickTime::MillisecondTimestamp();
  if (now < next_ms_) {
    wake_->Wait(static_cast<unsigned long>(next_ms_ - now));
    return !stop_;
  }
  if (stop_) return false;
  step_(now);
  ++steps_;
  next_ms_ += 10;
  return true;
}

}  // namespace me_test
}  // namespace tavro
