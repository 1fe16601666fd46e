#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/interface/process_thread.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_test_hooks.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;

// Wants Process every `period` ms (a fixed answer when period <= 0).
class PeriodicModule : public Module {
 public:
  explicit PeriodicModule(int32_t period)
      : period_(period), last_(TickTime::MillisecondTimestamp()) {}
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_at_.push_back(TickTime::MillisecondTimestamp());
    if (period_ <= 0) return period_;
    return static_cast<int32_t>(period_ - (TickTime::MillisecondTimestamp() - last_));
  }
  int32_t Process() override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = TickTime::MillisecondTimestamp();
    ++processed_;
    return 0;
  }
  int processed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return processed_;
  }
  std::vector<int64_t> asked_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_at_;
  }

 private:
  std::mutex mutex_;
  const int32_t period_;
  int64_t last_;
  int processed_ = 0;
  std::vector<int64_t> asked_at_;
};

// Always answers the same number, but 0 from dueOnce() to its next Process.
class FixedModule : public PeriodicModule {
 public:
  explicit FixedModule(int32_t answer) : PeriodicModule(0), answer_(answer) {}
  int32_t TimeUntilNextProcess() override {
    PeriodicModule::TimeUntilNextProcess();
    return due_ ? 0 : answer_;
  }
  int32_t Process() override {
    due_ = false;
    return PeriodicModule::Process();
  }
  void dueOnce() { due_ = true; }

 private:
  const int32_t answer_;
  std::atomic<bool> due_{false};
};

class ProcessThreadTest : public ::testing::Test {
 protected:
  ProcessThreadTest() : thread_(ProcessThread::CreateProcessThread("TestProcess")) {}
  ~ProcessThreadTest() override {
    thread_->Stop();
    ProcessThread::DestroyProcessThread(thread_);
  }
  // Starts with the modules registered and the thread parked.
  void StartWith(std::initializer_list<Module*> modules) {
    for (Module* m : modules) ASSERT_EQ(0, thread_->RegisterModule(m));
    const uint64_t since = ManualMediaClock::Registrations();
    ASSERT_EQ(0, thread_->Start());
    ASSERT_TRUE(clock_.WaitForNewSleep(since, 1));
  }

  ManualMediaClock clock_;
  ProcessThread* thread_;
};

TEST_F(ProcessThreadTest, ModuleAnsweringFiveIsProcessedAboutTwoHundredTimesASecond) {
  PeriodicModule module(5);
  StartWith({&module});
  ASSERT_TRUE(clock_.AdvanceSettledMs(1000, 1));
  EXPECT_GE(module.processed(), 180);
  EXPECT_LE(module.processed(), 220);
  EXPECT_EQ(0, thread_->UnregisterModule(&module));
}

// The thread sleeps as long as the earliest module asks: no round with
// nothing due.
TEST_F(ProcessThreadTest, ModuleAnsweringFiveHundredIsAskedOnlyWhenDue) {
  FixedModule module(500);
  const int64_t start = clock_.NowMs();
  StartWith({&module});
  ASSERT_TRUE(clock_.AdvanceSettledMs(1000, 1));
  EXPECT_EQ(0, module.processed());
  std::vector<int64_t> rounds;  // each round asks twice: for the wait and for the run
  for (int64_t t : module.asked_at()) {
    if (rounds.empty() || rounds.back() != t - start) rounds.push_back(t - start);
  }
  EXPECT_EQ((std::vector<int64_t>{0, 500, 1000}), rounds);
  EXPECT_EQ(0, thread_->UnregisterModule(&module));
}

TEST_F(ProcessThreadTest, AModuleDueSoonerIsProcessedAtItsWakeUp) {
  FixedModule module(5000);
  StartWith({&module});
  ASSERT_TRUE(clock_.AdvanceSettledMs(100, 1));
  module.dueOnce();
  const uint64_t since = ManualMediaClock::Registrations();
  thread_->WakeUp();
  ASSERT_TRUE(clock_.WaitForNewSleep(since, 1));
  EXPECT_EQ(1, module.processed()) << "without the clock moving";
  EXPECT_EQ(0, thread_->UnregisterModule(&module));
}

TEST_F(ProcessThreadTest, ModuleAnsweringMinusOneCannotSpinTheThread) {
  FixedModule module(-1);
  StartWith({&module});
  const int before = module.processed();
  ASSERT_TRUE(clock_.AdvanceSettledMs(1000, 1));
  const int per_second = module.processed() - before;
  EXPECT_LE(per_second, 1000);
  EXPECT_GE(per_second, 900);
  EXPECT_EQ(0, thread_->UnregisterModule(&module));
}

TEST_F(ProcessThreadTest, RegistrationRules) {
  PeriodicModule a(50), b(50);
  EXPECT_EQ(0, thread_->Stop());  // never started
  EXPECT_EQ(0, thread_->RegisterModule(&a));
  EXPECT_EQ(-1, thread_->RegisterModule(&a));
  EXPECT_EQ(-1, thread_->UnregisterModule(&b));
  StartWith({&b});
  EXPECT_EQ(-1, thread_->Start());
  ASSERT_TRUE(clock_.AdvanceSettledMs(50, 1));
  EXPECT_EQ(1, a.processed());
  EXPECT_EQ(1, b.processed());
  EXPECT_EQ(0, thread_->UnregisterModule(&a));
  EXPECT_EQ(-1, thread_->UnregisterModule(&a));
  EXPECT_EQ(0, thread_->Stop());
  EXPECT_EQ(0, thread_->UnregisterModule(&b));
  // A stopped process thread can start again.
  StartWith({&a});
  EXPECT_EQ(0, thread_->Stop());
  EXPECT_EQ(0, thread_->UnregisterModule(&a));
}

// Without modules the thread sleeps on no timer until one registers; the
// module registered then is processed at once and paced as usual.
TEST_F(ProcessThreadTest, WithoutModulesTheThreadSleepsUntilOneRegisters) {
  const uint64_t since = ManualMediaClock::Registrations();
  ASSERT_EQ(0, thread_->Start());
  EXPECT_FALSE(clock_.WaitForNewSleep(since, 1, 200)) << "a timed wait with nothing to do";
  clock_.AdvanceMs(1000);
  PeriodicModule module(5);
  ASSERT_EQ(0, thread_->RegisterModule(&module));
  ASSERT_TRUE(clock_.WaitForNewSleep(since, 1));
  ASSERT_TRUE(clock_.AdvanceSettledMs(100, 1));
  EXPECT_GE(module.processed(), 18);
  EXPECT_EQ(0, thread_->UnregisterModule(&module));
}

// A module whose Process blocks until released.
class StuckModule : public Module {
 public:
  StuckModule() : inside_(EventWrapper::Create()), release_(EventWrapper::Create()) {}
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override { return 0; }
  int32_t Process() override {
    if (!entered_.exchange(true)) {
      inside_->Set();
      release_->Wait(kEventInfinite);
    }
    return 0;
  }
  std::unique_ptr<EventWrapper> inside_, release_;
  std::atomic<bool> entered_{false};
};

TEST(ProcessThreadStopTest, AThreadThatDoesNotStopKeepsWhatItUses) {
  tavro::me_test::ScopedTraceCapture capture(kTraceError | kTraceStateInfo);
  StuckModule module;
  ProcessThread* thread = ProcessThread::CreateProcessThread();
  ASSERT_EQ(0, thread->RegisterModule(&module));  // sets the wake event: a round at once
  ASSERT_EQ(0, thread->Start());
  ASSERT_EQ(kEventSignaled, module.inside_->Wait(kEventInfinite));
  thread_test_hooks::SetStopTimeoutMs(100);
  EXPECT_EQ(-1, thread->Stop());
  thread_test_hooks::SetStopTimeoutMs(0);
  ProcessThread::DestroyProcessThread(thread);  // must not free the lock the thread holds
  module.release_->Set();
  // The released thread finishes its round on the kept state and ends.
  EXPECT_TRUE(capture.sink().WaitFor("Thread with name:ProcessThread stopped", 10000));
  EXPECT_EQ(1u, capture.sink().Matching("process thread did not stop").size());
  EXPECT_EQ(1u, capture.sink().Matching("its state is leaked").size());
}

}  // namespace
}  // namespace TavroRTC
