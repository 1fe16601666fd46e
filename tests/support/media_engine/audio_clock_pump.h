// Stands for the 10 ms timer of the sound-card-less audio devices: while it
// exists, every device timer event comes from it. On its own thread
// "MeTestAdmPump" it advances the fake tick clock, signals one tick to every
// device thread and waits until each has handled it (catch-up blocks
// included) and is waiting again.
#pragma once

#include <cstdint>
#include <memory>

namespace tavro {
namespace me_test {

class AudioClockPump {
 public:
  // Switches the fake tick clock on (see ManualMediaClock).
  AudioClockPump();
  ~AudioClockPump();
  AudioClockPump(const AudioClockPump&) = delete;
  AudioClockPump& operator=(const AudioClockPump&) = delete;

  // n ticks of 10 ms; false when a device did not settle in time.
  bool Tick(int n = 1);
  // One step of ms with a single signal.
  bool Step(int64_t ms);
  // Ticks every 10 ms of fake time (about 1 ms real) until StopRunning, so
  // that a caller can block on a device start.
  void StartRunning();
  void StopRunning();
  // Signals the device threads have taken, the catch-up ones included.
  int64_t wakeups() const;
  // How long a tick waits for the device threads (5000 ms at first).
  void SetSettleTimeoutMs(int ms);
  int events() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace me_test
}  // namespace tavro
