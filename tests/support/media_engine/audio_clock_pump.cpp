#include "media_engine/audio_clock_pump.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "modules/audio_device/include/audio_device_timer.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace tavro {
namespace me_test {

namespace {

class PumpedEvent;

}  // namespace

struct AudioClockPump::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PumpedEvent*> events;
  std::deque<int64_t> steps;  // advance in ms, one signal each
  bool running = false;
  bool busy = false;
  bool stop = false;
  bool settle_failed = false;
  int settle_timeout_ms = 5000;
  int64_t wakeups = 0;
  std::unique_ptr<TavroRTC::ThreadWrapper> thread;
  std::unique_ptr<ManualMediaClock> clock;

  bool Idle() const;
  bool RunOnce();
};

namespace {

// A timer event whose ticks come from the pump; its own Set (the catch-up)
// wakes the next wait at once as usual.
class PumpedEvent : public TavroRTC::EventWrapper {
 public:
  explicit PumpedEvent(std::shared_ptr<AudioClockPump::State> state) : state_(std::move(state)) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->events.push_back(this);
  }
  ~PumpedEvent() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& v = state_->events;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    state_->cv.notify_all();
  }
  bool Set() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    pending = true;
    state_->cv.notify_all();
    return true;
  }
  bool Reset() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    pending = false;
    return true;
  }
  TavroRTC::EventWaitResult Wait(unsigned long max_time_ms) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!pending) {
      parked = true;
      state_->cv.notify_all();
      state_->cv.wait_for(lock, std::chrono::milliseconds(max_time_ms), [this] { return pending; });
      parked = false;
    }
    if (!pending) return TavroRTC::kEventTimeout;
    pending = false;
    ++state_->wakeups;
    state_->cv.notify_all();
    return TavroRTC::kEventSignaled;
  }
  bool StartTimer(bool, unsigned long) override { return true; }
  bool StartTimerAtRate(unsigned long) override { return true; }
  bool StopTimer() override { return true; }

  bool pending = false;
  bool parked = false;

 private:
  std::shared_ptr<AudioClockPump::State> state_;
};

TavroRTC::EventWrapper* CreatePumpedEvent(void* context) {
  auto* holder = static_cast<std::shared_ptr<AudioClockPump::State>*>(context);
  return new PumpedEvent(*holder);
}

// The factory's context: the pump's state, kept alive by the events too.
std::shared_ptr<AudioClockPump::State>* g_installed = nullptr;

}  // namespace

bool AudioClockPump::State::Idle() const {
  for (const PumpedEvent* e : events)
    if (e->pending || !e->parked) return false;
  return true;
}

// One step from the queue (or a 10 ms tick while running). False when
// there is nothing to do.
bool AudioClockPump::State::RunOnce() {
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait_for(lock, std::chrono::milliseconds(1),
              [this] { return stop || running || !steps.empty(); });
  if (stop) return false;
  int64_t advance;
  if (!steps.empty()) {
    advance = steps.front();
    steps.pop_front();
  } else if (running) {
    advance = 10;
  } else {
    return true;
  }
  busy = true;
  lock.unlock();
  TavroRTC::TickTime::AdvanceFakeClock(advance);
  lock.lock();
  for (PumpedEvent* e : events) e->pending = true;
  cv.notify_all();
  if (!cv.wait_for(lock, std::chrono::milliseconds(settle_timeout_ms),
                   [this] { return stop || Idle(); }))
    settle_failed = true;
  busy = false;
  cv.notify_all();
  if (running && steps.empty()) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

AudioClockPump::AudioClockPump() : state_(std::make_shared<State>()) {
  state_->clock.reset(new ManualMediaClock());
  g_installed = new std::shared_ptr<State>(state_);
  TavroRTC::SetAudioDeviceTimerEventFactory(&CreatePumpedEvent, g_installed);
  State* s = state_.get();
  s->thread.reset(TavroRTC::ThreadWrapper::CreateThread([s] { return s->RunOnce(); },
                                                        TavroRTC::kHighPriority, "MeTestAdmPump"));
  unsigned int id = 0;
  if (s->thread && !s->thread->Start(id)) s->thread.reset();
}

AudioClockPump::~AudioClockPump() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->cv.notify_all();
  }
  if (state_->thread) state_->thread->Stop();
  TavroRTC::SetAudioDeviceTimerEventFactory(nullptr, nullptr);
  delete g_installed;
  g_installed = nullptr;
}

namespace {
bool WaitDone(AudioClockPump::State& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  const bool done =
      s.cv.wait_for(lock, std::chrono::seconds(30), [&s] { return s.steps.empty() && !s.busy; });
  const bool ok = done && !s.settle_failed;
  s.settle_failed = false;
  return ok;
}
}  // namespace

bool AudioClockPump::Tick(int n) {
  if (!state_->thread) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (int i = 0; i < n; ++i) state_->steps.push_back(10);
    state_->cv.notify_all();
  }
  return WaitDone(*state_);
}

bool AudioClockPump::Step(int64_t ms) {
  if (!state_->thread) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->steps.push_back(ms);
    state_->cv.notify_all();
  }
  return WaitDone(*state_);
}

void AudioClockPump::StartRunning() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->running = true;
  state_->cv.notify_all();
}

void AudioClockPump::StopRunning() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->running = false;
  }
  WaitDone(*state_);
}

int64_t AudioClockPump::wakeups() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->wakeups;
}

void AudioClockPump::SetSettleTimeoutMs(int ms) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->settle_timeout_ms = ms;
}

int AudioClockPump::events() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(state_->events.size());
}

}  // namespace me_test
}  // namespace tavro
