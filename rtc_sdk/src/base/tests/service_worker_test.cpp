#include "rtc_sdk/src/base/service_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"

namespace tc = tavro::commons;
using tavro::base::BaseServiceWorker;
using tc::cjson::JsonWrapper;

namespace {

JsonWrapper number(int v) {
  JsonWrapper w;
  w.setIntValue(v);
  return w;
}

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class WorkerTest : public ::testing::Test {
 protected:
  tc::io_engine_factory factory_ = tc::create_io_engine_factory(tc::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> make(std::function<void()> start = nullptr, std::function<void()> cleanup = nullptr) {
    return std::unique_ptr<BaseServiceWorker>(
        new BaseServiceWorker(&factory_, "TavroServiceThread", 4, std::move(start), std::move(cleanup)));
  }
};

TEST_F(WorkerTest, StartTaskRunsFirstOnTheNamedThreadThenTasksInOrder) {
  std::vector<std::string> ran;  // worker thread only until stop()
  std::unique_ptr<BaseServiceWorker> w = make([&] {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    ran.push_back(std::string("start:") + name);
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w->async_call([&ran, i] { ran.push_back(std::to_string(i)); }), 0);
  w->stop();
  EXPECT_EQ(ran, (std::vector<std::string>{"start:TavroServiceThr", "0", "1", "2"}));
}

TEST_F(WorkerTest, PostingFromManyThreadsKeepsEachThreadsOrder) {
  constexpr int kThreads = 3, kEach = 300;
  std::unique_ptr<BaseServiceWorker> w = make();
  std::vector<std::pair<int, int>> ran;
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(w->async_call([&ran, p, i] { ran.emplace_back(p, i); }), 0);
    });
  for (auto& t : producers) t.join();
  w->stop();  // runs everything posted before it
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (auto& r : ran) ASSERT_EQ(r.second, next[r.first]++);
}

TEST_F(WorkerTest, ArgumentAndStateErrors) {
  std::unique_ptr<BaseServiceWorker> w = make();
  EXPECT_EQ(w->async_call(nullptr), -2);
  EXPECT_EQ(w->await_async_call(nullptr, nullptr, 100), -2);
  w->stop();
  w->stop();  // harmless
  EXPECT_EQ(w->async_call([] {}), -7);
  EXPECT_EQ(w->await_async_call([] { return JsonWrapper(); }, nullptr, 100), -7);

  BaseServiceWorker broken(nullptr, "broken", 4, [] { FAIL() << "no thread to run on"; }, nullptr);
  EXPECT_EQ(broken.async_call([] {}), -7);
  EXPECT_EQ(broken.await_async_call([] { return JsonWrapper(); }, nullptr, 100), -7);
  EXPECT_EQ(broken.createAsyncQueue<std::function<void()>>([](std::function<void()>& t) { t(); }), nullptr);

  tc::io_engine_factory other = tc::create_io_engine_factory(2);
  BaseServiceWorker no_engine(&other, "other", 4, nullptr, nullptr);
  EXPECT_EQ(no_engine.async_call([] {}), -7);
}

TEST_F(WorkerTest, SynchronousCalls) {
  std::unique_ptr<BaseServiceWorker> w = make();
  struct Case {
    int timeout;
    int rc;
    int result;  // -1: untouched
  } cases[] = {{1000, 0, 5}, {-1, 0, 5}, {0, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    JsonWrapper r = number(-1);
    EXPECT_EQ(w->await_async_call([] { return number(5); }, &r, c.timeout), c.rc);
    EXPECT_EQ(r.getIntValue(0), c.result);
  }

  // From inside one of its own tasks: runs inline, whatever the time-out.
  std::promise<std::pair<int, int>> inner;
  w->async_call([&] {
    JsonWrapper r;
    int rc = w->await_async_call([] { return number(9); }, &r, 1);
    inner.set_value({rc, r.getIntValue(0)});
  });
  auto got = inner.get_future().get();
  EXPECT_EQ(got.first, 0);
  EXPECT_EQ(got.second, 9);
  w->stop();
}

TEST_F(WorkerTest, BlockingTaskTimesOutAndTheNextCallGetsItsOwnResult) {
  std::unique_ptr<BaseServiceWorker> w = make();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  JsonWrapper r;
  EXPECT_EQ(w->await_async_call([open] { open.wait(); return number(1); }, &r, 40), -10);
  EXPECT_FALSE(r.isValid());
  gate.set_value();
  EXPECT_EQ(w->await_async_call([] { return number(2); }, &r, 1000), 0);
  EXPECT_EQ(r.getIntValue(0), 2);
  w->stop();
}

TEST_F(WorkerTest, TimersAndDeferredTasksRunOnTheWorker) {
  std::unique_ptr<BaseServiceWorker> w = make();
  std::atomic<int> ticks{0}, deferred{0};
  std::atomic<bool> on_worker{true};
  tc::timer_base* timer = nullptr;
  w->async_call([&] {
    timer = w->createTimer([&] {
      if (!w->isWorkerThread()) on_worker = false;
      ++ticks;
    }, 5);
    w->createDeferredTask([&] { ++deferred; }, 0);
    w->createDeferredTask([&] { ++deferred; }, 10);
    w->createDeferredTask([&] { ++deferred; }, 60000);  // still pending at stop
  });
  EXPECT_TRUE(eventually([&] { return ticks.load() >= 3 && deferred.load() == 2; }));
  std::promise<void> gone;
  w->async_call([&] {
    delete timer;
    gone.set_value();
  });
  gone.get_future().wait();
  int after = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after);
  EXPECT_EQ(deferred.load(), 2);
  EXPECT_TRUE(on_worker.load());
  w->stop();
  w.reset();  // frees the deferred timer that never fired
}

TEST_F(WorkerTest, StopRunsQueuedTasksThenTheCleanupTaskAndRefusesLaterOnes) {
  std::vector<std::string> ran;
  BaseServiceWorker* self = nullptr;
  std::unique_ptr<BaseServiceWorker> w = make(nullptr, [&] {
    ran.push_back("cleanup");
    self->getIoEngine()->break_loop();  // a cleanup task ends the loop itself
  });
  self = w.get();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  w->async_call([open] { open.wait(); });
  w->async_call([&] { ran.push_back("queued"); });
  std::thread stopper([&] { w->stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gate.set_value();
  stopper.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"queued", "cleanup"}));
  EXPECT_EQ(w->async_call([] {}), -7);
}

TEST_F(WorkerTest, CreatedQueueRunsItsTasksOnTheWorker) {
  std::unique_ptr<BaseServiceWorker> w = make();
  typedef std::function<void()> Task;
  std::atomic<int> on_worker{0};
  std::unique_ptr<tc::async_queue_base<Task, int>> q(
      w->createAsyncQueue<Task>([&](Task& t) {
        if (w->isWorkerThread()) ++on_worker;
        t();
      }));
  ASSERT_NE(q, nullptr);
  q->set_priority(1);
  q->set_capacity(1000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(q->async_call([] {}, 0), 0);
  EXPECT_TRUE(eventually([&] { return on_worker.load() == 5; }));
  // Destroyed on the worker, before it stops.
  std::promise<void> gone;
  w->async_call([&] {
    q.reset();
    gone.set_value();
  });
  gone.get_future().wait();
  w->stop();
}

TEST_F(WorkerTest, PostersRacingWithStopGetAnAnswer) {
  std::unique_ptr<BaseServiceWorker> w = make();
  std::atomic<bool> go{true};
  std::atomic<int> other_codes{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 2; ++p)
    posters.emplace_back([&] {
      while (go.load()) {
        int rc = w->async_call([] {});
        int rs = w->await_async_call([] { return number(1); }, nullptr, 200);
        if ((rc != 0 && rc != -1 && rc != -7) || (rs != 0 && rs != -1 && rs != -7)) ++other_codes;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  w->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  go = false;
  for (auto& t : posters) t.join();
  EXPECT_EQ(other_codes.load(), 0);
}

}  // namespace
