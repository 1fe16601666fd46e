#include "core_service/codec/ThreadPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavro {
namespace base {
namespace {

std::string threadName() {
  char name[16] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder) {
  std::vector<int> order;
  {
    ThreadPool pool(1, "codecPool");
    for (int i = 0; i < 200; ++i) pool.enqueue([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, DestructionRunsEveryQueuedTask) {
  std::atomic<int> done{0};
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::thread releaser;
  {
    ThreadPool pool(2, "drain");
    // Hold both workers so that the rest is still queued at destruction.
    for (int i = 0; i < 2; ++i)
      pool.enqueue([&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return release; });
        ++done;
      });
    for (int i = 0; i < 30; ++i) pool.enqueue([&] { ++done; });
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lk(m);
      release = true;
      cv.notify_all();
    });
  }
  releaser.join();
  EXPECT_EQ(done.load(), 32);
}

TEST(ThreadPool, TaskAfterStopIsNeverRunAndReportsABrokenPromise) {
  ThreadPool pool(1, "stopped");
  pool.stop();
  bool ran = false;
  auto f = pool.enqueue([&ran] { ran = true; });
  try {
    f.get();
    FAIL() << "a refused task must not complete";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  EXPECT_FALSE(ran);
}

TEST(ThreadPool, ExceptionsEndUpInTheFuture) {
  ThreadPool pool(1, "throws");
  auto f = pool.enqueue([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(f.get(), std::runtime_error);
  auto g = pool.enqueue([] { return 42; });
  EXPECT_EQ(g.get(), 42);  // the worker survived
}

TEST(ThreadPool, WorkersCarryThePoolName) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"AVEncoder", "AVEncoder"},
      {"averyveryverylongpoolname", "averyveryverylo"},  // the system keeps 15
  };
  for (const auto& c : cases) {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::set<std::thread::id> ids;
    std::vector<std::string> names;
    {
      ThreadPool pool(2, c.name);
      for (int i = 0; i < 2; ++i)
        pool.enqueue([&] {
          std::unique_lock<std::mutex> lk(m);
          names.push_back(threadName());
          ids.insert(std::this_thread::get_id());
          ++arrived;
          cv.notify_all();
          // Both tasks wait for each other, so each runs on its own worker.
          cv.wait_for(lk, std::chrono::seconds(5), [&] { return arrived == 2; });
        });
    }
    EXPECT_EQ(ids.size(), 2u);
    ASSERT_EQ(names.size(), 2u);
    for (auto& n : names) EXPECT_EQ(n, c.expected);
  }
}

TEST(ThreadPool, ZeroWorkersStartsNone) {
  ThreadPool pool(0, "none");
  EXPECT_EQ(pool.size(), 0u);
}

}  // namespace
}  // namespace base
}  // namespace tavro
