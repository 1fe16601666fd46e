#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_test_hooks.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedTraceCapture;

std::string ReadComm(uint32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Restores the thread seams after each test.
class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    thread_test_hooks::SetBeforeStartSignal(nullptr);
    thread_test_hooks::SetStartTimeoutMs(0);
    thread_test_hooks::SetStopTimeoutMs(0);
  }
};

TEST_F(ThreadTest, StopOfAThreadNeverStartedIsTrue) {
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread([] { return true; }, kNormalPriority, "never"));
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->Stop());
}

TEST_F(ThreadTest, RunFunctionReturningFalseEndsTheThreadAndTracesTheStop) {
  ScopedTraceCapture capture(kTraceStateInfo);
  std::atomic<int> calls{0};
  std::atomic<int> stops{0};
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
      [&] {
        ++calls;
        return false;
      },
      [&] { ++stops; }, kNormalPriority, "one_pass"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  EXPECT_TRUE(capture.sink().WaitFor("Thread with name:one_pass stopped", 10000));
  EXPECT_EQ(1, calls.load());
  EXPECT_EQ(1, stops.load());
  EXPECT_EQ(1u, capture.sink().Matching("Thread with name:one_pass started ").size());
  EXPECT_TRUE(thread->Stop());
}

TEST_F(ThreadTest, KernelKeepsFifteenCharactersOfTheName) {
  std::atomic<uint32_t> tid{0};
  std::unique_ptr<EventWrapper> named(EventWrapper::Create());
  std::unique_ptr<EventWrapper> release(EventWrapper::Create());
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
      [&] {
        tid = ThreadWrapper::GetThreadId();
        named->Set();
        release->Wait(10000);
        return false;
      },
      kNormalPriority, "abcdefghijklmnopqrst"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  ASSERT_EQ(kEventSignaled, named->Wait(10000));
  EXPECT_EQ("abcdefghijklmno", ReadComm(tid));
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(allowed), &allowed));
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;  // a processor this process may use
  EXPECT_TRUE(thread->SetAffinity(&cpu, 1));
  EXPECT_FALSE(thread->SetAffinity(nullptr, 1));
  EXPECT_FALSE(thread->SetAffinity(&cpu, 0));
  release->Set();
  EXPECT_TRUE(thread->Stop());
}

TEST_F(ThreadTest, PrioritiesMapOntoTheRoundRobinRange) {
  struct Row {
    ThreadPriority priority;
    int min, max, expected;
  } rows[] = {
      {kLowPriority, 1, 99, 2},      {kNormalPriority, 1, 99, 49},
      {kHighPriority, 1, 99, 96},    {kHighestPriority, 1, 99, 97},
      {kRealtimePriority, 1, 99, 98}, {kHighPriority, 0, 4, 1},
      {kHighestPriority, 0, 4, 2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.expected, ConvertToSystemPriority(r.priority, r.min, r.max))
        << r.priority << " in " << r.min << ".." << r.max;
  }
}

TEST_F(ThreadTest, StartIsFalseWhenTheThreadNeverSignals) {
  ScopedTraceCapture capture(kTraceError);
  std::unique_ptr<EventWrapper> gate(EventWrapper::Create());
  std::atomic<int> calls{0};
  thread_test_hooks::SetStartTimeoutMs(100);
  thread_test_hooks::SetBeforeStartSignal([&] { gate->Wait(10000); });
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
      [&] {
        ++calls;
        return true;
      },
      kNormalPriority, "late_starter"));
  unsigned int id = 0;
  EXPECT_FALSE(thread->Start(id));
  EXPECT_TRUE(capture.sink().WaitFor("posix thread event never triggered", 5000));
  thread_test_hooks::SetBeforeStartSignal(nullptr);
  gate->Set();
  // Cleared before it ran: the run function is never called.
  EXPECT_TRUE(thread->Stop());
  EXPECT_EQ(0, calls.load());
}

TEST_F(ThreadTest, StopIsFalseWhileTheRunFunctionIsBusy) {
  std::unique_ptr<EventWrapper> inside(EventWrapper::Create());
  std::unique_ptr<EventWrapper> release(EventWrapper::Create());
  thread_test_hooks::SetStopTimeoutMs(100);
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
      [&] {
        inside->Set();
        release->Wait(10000);
        return true;
      },
      kNormalPriority, "busy"));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  ASSERT_EQ(kEventSignaled, inside->Wait(10000));
  EXPECT_FALSE(thread->Stop());
  release->Set();
  thread_test_hooks::SetStopTimeoutMs(0);
  EXPECT_TRUE(thread->Stop());
}

// A stop returns as soon as the body ends, not at the next of 10 ms polls:
// a call stopping the decoding threads of users who leave one after
// another waited 10-20 ms each.
TEST_F(ThreadTest, StopReturnsAsSoonAsTheBodyEnds) {
  constexpr int kThreads = 20;
  std::vector<std::unique_ptr<ThreadWrapper>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(ThreadWrapper::CreateThread(
        [] {
          SleepMs(1);
          return true;
        },
        kNormalPriority, "short_turns"));
    unsigned int id = 0;
    ASSERT_TRUE(threads.back()->Start(id));
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto& thread : threads) EXPECT_TRUE(thread->Stop());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 10 * kThreads / 2);
}

TEST_F(ThreadTest, DeletingTheWrapperOfARunningThreadIsSafe) {
  std::atomic<bool> go_on{true};
  std::atomic<int> ended{0};
  {
    std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(
        [&] {
          SleepMs(1);
          return go_on.load();
        },
        [&] { ++ended; }, kNormalPriority, "orphan"));
    unsigned int id = 0;
    ASSERT_TRUE(thread->Start(id));
  }
  go_on = false;
  for (int i = 0; i < 1000 && ended == 0; ++i) SleepMs(10);
  EXPECT_EQ(1, ended.load());
}

TEST_F(ThreadTest, CFunctionFormPassesItsObject) {
  struct Counter {
    std::atomic<int> n{0};
    static bool Run(void* obj) { return ++static_cast<Counter*>(obj)->n < 3; }
  } counter;
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread(&Counter::Run, &counter, kLowPriority, nullptr));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  for (int i = 0; i < 1000 && counter.n < 3; ++i) SleepMs(10);
  EXPECT_TRUE(thread->Stop());
  EXPECT_EQ(3, counter.n.load());
}

}  // namespace
}  // namespace TavroRTC
