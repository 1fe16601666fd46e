// The sound-card-less device as the engine's audio clock, driven through
// the module by the kit's pump (fake tick clock) and by the real timer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "media_engine/audio_clock_pump.h"
#include "media_engine/fake_apm_engine_context.h"
#include "media_engine/recording_audio_transport.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/audio_device/audio_device_external.h"
#include "modules/audio_device/audio_device_impl.h"
#include "modules/audio_device/tests/module_ptr.h"
#include "system_wrappers/interface/thread_test_hooks.h"
#include "system_wrappers/interface/tick_util.h"
#include "media_engine/real_clock_run.h"

namespace TavroRTC {
namespace {

using tavro::me_test::AudioClockPump;
using tavro::me_test::FakeApmEngineContext;
using tavro::me_test::RecordingAudioTransport;

using test::ModulePtr;

// Create, AddRef, EnableExternalDevice(true), Init, both sides initialised
// and started (the pump runs while the starts wait for their tick).
ModulePtr StartedModule(const FakeApmEngineContext* context, AudioTransport* transport,
                        AudioClockPump* pump) {
  AudioDeviceModuleImpl* adm = AudioDeviceModuleImpl::Create(context, 0, 0);
  if (!adm) return nullptr;
  adm->AddRef();
  ModulePtr module(adm);
  adm->RegisterAudioCallback(transport);
  if (adm->EnableExternalDevice(true) != 0 || adm->Init() != 0) return nullptr;
  if (adm->InitPlayout() != 0 || adm->InitRecording() != 0) return nullptr;
  if (pump) pump->StartRunning();
  const int32_t play = adm->StartPlayout();
  const int32_t rec = adm->StartRecording();
  if (pump) pump->StopRunning();
  if (play != 0 || rec != 0) return nullptr;
  return module;
}

struct RateCase {
  const char* name;
  bool has_value;
  int value;
  uint32_t block;
  uint32_t rate;
};

TEST(AudioDeviceExternalPumped, OneHundredBlocksPerSimulatedSecondEachWay) {
  const RateCase cases[] = {
      {"48000", true, 48000, 480, 48000},
      {"16000", true, 16000, 160, 16000},
      {"zero", true, 0, 480, 48000},
      {"absent", false, 0, 480, 48000},
      {"96000 (too large)", true, 96000, 480, 48000},
      {"4000 (too small)", true, 4000, 480, 48000},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::me_test::ScopedTraceCapture trace;
    AudioClockPump pump;
    FakeApmEngineContext context;
    if (c.has_value) context.ints["che.audio.audioSampleRate"] = c.value;
    RecordingAudioTransport transport;
    ModulePtr adm = StartedModule(&context, &transport, &pump);
    ASSERT_TRUE(adm);
    int out_of_range = 0;
    for (const auto& r : trace.Flush())
      out_of_range +=
          r.level == kTraceWarning && r.text.find("is out of range") != std::string::npos;
    EXPECT_EQ(c.value > 48000 || (c.value > 0 && c.value < 8000) ? 1 : 0, out_of_range);
    const size_t played0 = transport.played_count();
    const size_t recorded0 = transport.recorded_count();
    ASSERT_TRUE(pump.Tick(100));
    EXPECT_EQ(transport.played_count() - played0, 100u);
    EXPECT_EQ(transport.recorded_count() - recorded0, 100u);
    for (const auto& call : transport.played()) {
      EXPECT_EQ(call.samples, c.block);
      EXPECT_EQ(call.bytes_per_sample, 2);
      EXPECT_EQ(call.channels, 1);
      EXPECT_EQ(call.rate, c.rate);
    }
    for (const auto& call : transport.recorded()) {
      EXPECT_EQ(call.samples, c.block);
      EXPECT_EQ(call.bytes_per_sample, 2);
      EXPECT_EQ(call.channels, 1);
      EXPECT_EQ(call.rate, c.rate);
      EXPECT_TRUE(call.silent);
    }
  }
}

TEST(AudioDeviceExternalPumped, AStalledThreadCatchesUpBackToBackThenKeepsPace) {
  AudioClockPump pump;
  FakeApmEngineContext context;
  context.ints["che.audio.audioSampleRate"] = 48000;
  RecordingAudioTransport transport;
  ModulePtr adm = StartedModule(&context, &transport, &pump);
  ASSERT_TRUE(adm);
  ASSERT_TRUE(pump.Tick(100));
  const size_t before = transport.played_count();
  const size_t recorded_before = transport.recorded_count();
  const int64_t wakeups = pump.wakeups();
  // 110 ms with one signal: blocks run at once until within 40 ms.
  ASSERT_TRUE(pump.Step(110));
  EXPECT_EQ(transport.played_count() - before, 7u);
  EXPECT_EQ(transport.recorded_count() - recorded_before, 7u);
  EXPECT_EQ(pump.wakeups() - wakeups, 7);
  for (int i = 0; i < 5; ++i) {
    const size_t n = transport.played_count();
    ASSERT_TRUE(pump.Tick(1));
    EXPECT_EQ(transport.played_count() - n, 1u);
  }
}

TEST(AudioDeviceExternalPumped, StopsMovingAudioAfterStopAndTerminateStopsTheThread) {
  AudioClockPump pump;
  FakeApmEngineContext context;
  RecordingAudioTransport transport;
  ModulePtr adm = StartedModule(&context, &transport, &pump);
  ASSERT_TRUE(adm);
  ASSERT_TRUE(pump.Tick(3));
  EXPECT_EQ(adm->StopPlayout(), 0);
  EXPECT_EQ(adm->StopRecording(), 0);
  const size_t played = transport.played_count();
  const size_t recorded = transport.recorded_count();
  ASSERT_TRUE(pump.Tick(5));
  EXPECT_EQ(transport.played_count(), played);
  EXPECT_EQ(transport.recorded_count(), recorded);
  EXPECT_EQ(pump.events(), 1);
  EXPECT_EQ(adm->Terminate(), 0);
  EXPECT_FALSE(adm->Initialized());
  // Init again starts a new thread on the same timer event.
  EXPECT_EQ(adm->Init(), 0);
  EXPECT_TRUE(pump.Tick(1));
}

// Blocks in the playout pull once armed, until released.
class StallingTransport : public RecordingAudioTransport {
 public:
  int32_t NeedMorePlayData(uint32_t n, uint8_t b, uint8_t c, uint32_t r, void* s,
                           uint32_t& out) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stall_) {
      stalled_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !stall_; });
    }
    lock.unlock();
    return RecordingAudioTransport::NeedMorePlayData(n, b, c, r, s, out);
  }
  void Stall() {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = true;
  }
  bool WaitStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] { return stalled_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stall_ = false;
  bool stalled_ = false;
};

TEST(AudioDeviceExternalPumped, AThreadThatWillNotStopKeepsTheModuleItUses) {
  tavro::me_test::ScopedTraceCapture trace;
  AudioClockPump pump;
  pump.SetSettleTimeoutMs(300);
  FakeApmEngineContext context;
  // Outlives the test: the stuck thread returns into it later.
  static StallingTransport* transport = new StallingTransport();
  AudioDeviceModuleImpl* adm = AudioDeviceModuleImpl::Create(&context, 0, 0);
  ASSERT_NE(nullptr, adm);
  adm->AddRef();
  adm->RegisterAudioCallback(transport);
  ASSERT_EQ(0, adm->EnableExternalDevice(true));
  ASSERT_EQ(0, adm->Init());
  ASSERT_EQ(0, adm->InitPlayout());
  pump.StartRunning();
  ASSERT_EQ(0, adm->StartPlayout());
  pump.StopRunning();
  transport->Stall();
  std::thread step([&pump] { pump.Tick(1); });
  ASSERT_TRUE(transport->WaitStalled());
  thread_test_hooks::SetStopTimeoutMs(100);
  EXPECT_EQ(-1, adm->Terminate());
  EXPECT_EQ(0, adm->Release());
  thread_test_hooks::SetStopTimeoutMs(0);
  transport->Release();
  step.join();
  const auto lines = trace.Flush();
  int stuck = 0, kept = 0;
  for (const auto& r : lines) {
    stuck += r.text.find("failed to close down the audio thread") != std::string::npos;
    kept += r.text.find("the module is kept") != std::string::npos;
  }
  EXPECT_GE(stuck, 1);
  EXPECT_EQ(1, kept);
}

AudioDeviceExternal* ExternalOf(AudioDeviceModuleImpl* adm) {
  return dynamic_cast<AudioDeviceExternal*>(adm->ActiveDevice());
}

// After a second with nothing due the clock rests: no blocks either way,
// until a wake finds something due again; then the 10 ms pace resumes
// without a burst.
TEST(AudioDeviceExternalPumped, RestsWhileNothingIsDueAndAWakeRestartsIt) {
  AudioClockPump pump;
  FakeApmEngineContext context;
  RecordingAudioTransport transport;
  ModulePtr adm = StartedModule(&context, &transport, &pump);
  ASSERT_TRUE(adm);
  AudioDeviceExternal* device = ExternalOf(adm.get());
  ASSERT_NE(nullptr, device);
  ASSERT_TRUE(pump.Tick(10));
  EXPECT_FALSE(device->ClockResting());
  transport.set_due(false);
  size_t played = transport.played_count();
  ASSERT_TRUE(pump.Tick(99));
  EXPECT_FALSE(device->ClockResting());
  EXPECT_EQ(played + 99, transport.played_count()) << "the second before it rests";
  ASSERT_TRUE(pump.Tick(1));
  EXPECT_TRUE(device->ClockResting());
  played = transport.played_count();
  const size_t recorded = transport.recorded_count();
  ASSERT_TRUE(pump.Tick(50));
  EXPECT_EQ(played, transport.played_count());
  EXPECT_EQ(recorded, transport.recorded_count());
  // A wake with still nothing due rests again a second later.
  adm->WakeClock();
  EXPECT_FALSE(device->ClockResting());
  ASSERT_TRUE(pump.Tick(100));
  EXPECT_TRUE(device->ClockResting());
  played = transport.played_count();
  transport.set_due(true);
  adm->WakeClock();
  EXPECT_FALSE(device->ClockResting());
  ASSERT_TRUE(pump.Step(500));
  EXPECT_EQ(played + 1, transport.played_count()) << "no catch-up for the time at rest";
  ASSERT_TRUE(pump.Tick(10));
  EXPECT_EQ(played + 11, transport.played_count());
}

TEST(AudioDeviceExternalRealTimer, ARestingClockTakesNoTimerWakeUps) {
  if (TickTime::UsingFakeClock()) GTEST_SKIP() << "the fake tick clock is on in this process";
  FakeApmEngineContext context;
  RecordingAudioTransport transport;
  transport.set_due(false);
  ModulePtr adm = StartedModule(&context, &transport, nullptr);
  ASSERT_TRUE(adm);
  AudioDeviceExternal* device = ExternalOf(adm.get());
  ASSERT_NE(nullptr, device);
  for (int i = 0; i < 500 && !device->ClockResting(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(device->ClockResting());
  const int64_t ticks = device->ClockTicks();
  const size_t played = transport.played_count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ticks, device->ClockTicks());
  EXPECT_EQ(played, transport.played_count());
  // A user's audio arrives: the clock runs again.
  transport.set_due(true);
  adm->WakeClock();
  for (int i = 0; i < 200 && transport.played_count() < played + 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(transport.played_count(), played + 5);
}

TEST(AudioDeviceExternalRealTimer, ThreeHundredBlocksInThreeSeconds) {
  tavro::me_test::RunOnTheRealClock([] {
    FakeApmEngineContext context;
    RecordingAudioTransport transport;
    ModulePtr adm = StartedModule(&context, &transport, nullptr);
    ASSERT_TRUE(adm);
    const size_t start = transport.played_count();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(t0 + std::chrono::seconds(3));
    const size_t n = transport.played_count() - start;
    EXPECT_GE(n, 297u);
    EXPECT_LE(n, 303u);
  });
}

}  // namespace
}  // namespace TavroRTC
