#include "rtc_sdk/src/base/async_queue.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"

namespace tc = tavro::commons;
using tc::cjson::JsonWrapper;
typedef std::function<void()> Task;
typedef tc::libevent::async_queue<Task, int, tc::libevent::efd_event_fd, std::mutex> PlainQueue;
typedef tc::libevent::promise_async_queue2<Task, JsonWrapper, tc::libevent::efd_event_fd, std::mutex> PromiseQueue;

namespace {

struct Base {
  Base() {
    evthread_use_pthreads();
    base = event_base_new();
  }
  ~Base() { event_base_free(base); }
  void run_pending() { event_base_loop(base, EVLOOP_NONBLOCK); }
  event_base* base;
};

// Runs the loop on its own thread until stopped; the queue's watcher keeps
// the loop alive.
struct LoopThread {
  explicit LoopThread(event_base* b) : base(b), thread([this] { event_base_dispatch(base); }) {}
  ~LoopThread() { stop(); }
  void stop() {
    if (!thread.joinable()) return;
    event_base_loopbreak(base);
    thread.join();
  }
  event_base* base;
  std::thread thread;
};

Task record(std::vector<int>& out, int v) {
  return [&out, v] { out.push_back(v); };
}

TEST(AsyncQueueTest, BoundedQueueDropsOldestBeyondCapacityPlusOne) {
  struct Case {
    unsigned long capacity;
    int pushes;
    std::vector<int> runs;
  } cases[] = {
      {0, 4, {1, 2, 3, 4}},
      {2, 3, {1, 2, 3}},
      {2, 4, {2, 3, 4}},
      {1, 5, {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " pushes " << c.pushes);
    Base b;
    std::vector<int> ran;
    PlainQueue q(b.base, [](Task& t) { t(); });
    ASSERT_FALSE(q.closed());
    q.set_capacity(c.capacity);
    for (int i = 1; i <= c.pushes; ++i) EXPECT_EQ(q.async_call(record(ran, i), 0), 0);
    b.run_pending();
    EXPECT_EQ(ran, c.runs);
    // Each task dropped is counted.
    EXPECT_EQ(q.dropped(), static_cast<uint64_t>(c.pushes) - c.runs.size());
  }
}

// A full queue drops only plain tasks (outgoing media): an event always
// runs, and of a figure the latest of its key, in the place of its last push.
TEST(AsyncQueueTest, AFullQueueKeepsEventsAndTheLatestFigureOfEachKey) {
  enum Kind { kPlain, kEvent, kFigure };
  struct Push {
    Kind kind;
    uint64_t key;
  };
  struct Case {
    const char* name;
    unsigned long capacity;
    std::vector<Push> pushes;  // task i + 1 is pushes[i]
    std::vector<int> runs;
    uint64_t dropped;
  } cases[] = {
      {"events beyond the room all run; the plain tasks lose their oldest",
       2,
       {{kEvent, 0}, {kEvent, 0}, {kEvent, 0}, {kEvent, 0}, {kPlain, 0}, {kPlain, 0}, {kPlain, 0}, {kPlain, 0}},
       {1, 2, 3, 4, 6, 7, 8},
       1},
      {"a figure replaces the waiting one of its key and goes last",
       1,
       {{kFigure, 7}, {kEvent, 0}, {kFigure, 7}, {kFigure, 8}, {kFigure, 7}},
       {2, 4, 5},
       0},
      {"plain tasks, events and figures together",
       1,
       {{kPlain, 0}, {kEvent, 0}, {kPlain, 0}, {kFigure, 1}, {kPlain, 0}, {kFigure, 1}, {kEvent, 0}},
       {2, 3, 5, 6, 7},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base b;
    std::vector<int> ran;
    PlainQueue q(b.base, [](Task& t) { t(); });
    q.set_capacity(c.capacity);
    int n = 0;
    for (const Push& p : c.pushes) {
      ++n;
      const int rc = p.kind == kPlain   ? q.async_call(record(ran, n), 0)
                     : p.kind == kEvent ? q.async_call_kept(record(ran, n))
                                        : q.async_call_latest(p.key, record(ran, n));
      EXPECT_EQ(rc, 0);
    }
    b.run_pending();
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(q.dropped(), c.dropped);
    // What ran left no trace: the same figure key waits again afresh.
    q.async_call_latest(1, record(ran, 100));
    b.run_pending();
    EXPECT_EQ(ran.back(), 100);
  }
}

// Taking out the task to drop, or the figure a new one replaces, must not
// walk past the events waiting ahead of it, under the lock the loop needs:
// it once cost 75 us a push with 2 000 events waiting and 434 us with
// 20 000. The same pushes are timed with none waiting and with 20 000, in
// alternating rounds, the best round of each set against the other.
TEST(AsyncQueueTest, ADropOrAReplacementCostsTheSameHoweverManyEventsWait) {
  constexpr int kWaiting = 20000, kRounds = 6, kPushes = 400;
  constexpr unsigned long kCapacity = 50;
  enum Kind { kPlainIntoAFullQueue, kFigureOfAWaitingKey };
  for (Kind kind : {kPlainIntoAFullQueue, kFigureOfAWaitingKey}) {
    SCOPED_TRACE(kind == kPlainIntoAFullQueue ? "a plain task into a full queue" : "a figure of a waiting key");
    Base b;
    PlainQueue idle(b.base, [](Task& t) { t(); });
    PlainQueue busy(b.base, [](Task& t) { t(); });
    for (PlainQueue* q : {&idle, &busy}) {
      q->set_capacity(kCapacity);
      if (q == &busy)
        for (int i = 0; i < kWaiting; ++i) q->async_call_kept([] {});
      for (unsigned long i = 0; i <= kCapacity; ++i) q->async_call([] {}, 0);
      q->async_call_latest(1, [] {});
    }
    const auto timed = [&](PlainQueue& q) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kPushes; ++i) {
        if (kind == kPlainIntoAFullQueue)
          q.async_call([] {}, 0);
        else
          q.async_call_latest(1, [] {});
      }
      return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kPushes;
    };
    double idleUs = 1e9, busyUs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      idleUs = std::min(idleUs, timed(idle));
      busyUs = std::min(busyUs, timed(busy));
    }
    // Alike within noise when the cost is flat; the walk made it 30 to 180
    // times more.
    EXPECT_LT(busyUs, 5 * idleUs) << "us a push: " << idleUs << " with none waiting, " << busyUs << " with "
                                  << kWaiting;
    tc::perf_counter_data d;
    busy.get_perf_counter_data(d);
    EXPECT_EQ(d.waiting, kWaiting + kCapacity + 2);
  }
}

// Events are never dropped, so a loop far behind holds them all: the queue
// says how many wait once they pass its room, at most once a second.
TEST(AsyncQueueTest, EventsBeyondTheRoomAreSaidOnceASecondWithTheirCount) {
  char tmpl[] = "/tmp/rtc_queue_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/q.log";
  tc::open_log(path.c_str(), 1 << 20);
  tc::drop_gate::restart_all();
  {
    Base b;
    std::atomic<uint64_t> now{1000};
    std::vector<int> ran;
    PlainQueue q(b.base, [](Task& t) { t(); }, [&now] { return now.load(); });
    q.set_capacity(2);
    int n = 0;
    for (; n < 5; ++n) q.async_call_kept(record(ran, n));  // said at the third
    now = 1500;
    q.async_call_kept(record(ran, n++));
    now = 2000;
    q.async_call_kept(record(ran, n++));  // said again, with the seventh
    b.run_pending();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    now = 3100;
    q.async_call_kept(record(ran, n++));  // within its room again
    b.run_pending();
    EXPECT_EQ(q.dropped(), 0u);
  }
  tc::close_log();
  std::ifstream in(path);
  std::vector<std::string> said;
  for (std::string line; std::getline(in, line);)
    if (line.find("kept tasks waiting, beyond its room of 2") != std::string::npos) said.push_back(line);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find(": 3 kept tasks waiting"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find(": 7 kept tasks waiting"), std::string::npos) << said[1];
  unlink(path.c_str());
  rmdir(tmpl);
}

// A lock that knows whether this thread holds it.
thread_local int locksHeld = 0;
struct CheckedLock {
  void lock() {
    mutex.lock();
    ++locksHeld;
  }
  void unlock() {
    --locksHeld;
    mutex.unlock();
  }
  std::mutex mutex;
};
typedef tc::libevent::async_queue<Task, int, tc::libevent::efd_event_fd, CheckedLock> CheckedQueue;

// A task's captures may post to this queue or take locks of their own when
// they go: however a task ends, it is never destroyed under the queue's lock.
TEST(AsyncQueueTest, NoTaskIsDestroyedUnderTheQueuesLock) {
  struct Witness {
    Witness(int* u, int* g) : underLock(u), gone(g) {}
    ~Witness() {
      if (locksHeld != 0) ++*underLock;
      ++*gone;
    }
    int* underLock;
    int* gone;
  };
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<CheckedQueue>&, Base&, Task&&)> end;
  } cases[] = {
      {"run by the loop", [](std::unique_ptr<CheckedQueue>& q, Base& b,
                             Task&& t) { q->async_call(std::move(t), 0), b.run_pending(); }},
      {"dropped for room",
       [](std::unique_ptr<CheckedQueue>& q, Base&, Task&& t) {
         q->set_capacity(1);
         q->async_call(std::move(t), 0);
         for (int i = 0; i < 2; ++i) q->async_call([] {}, 0);
       }},
      {"replaced by a later figure",
       [](std::unique_ptr<CheckedQueue>& q, Base&, Task&& t) {
         q->async_call_latest(3, std::move(t));
         q->async_call_latest(3, [] {});
       }},
      {"cleared", [](std::unique_ptr<CheckedQueue>& q, Base&, Task&& t) { q->async_call_kept(std::move(t)), q->clear(); }},
      {"left in the queue when it goes",
       [](std::unique_ptr<CheckedQueue>& q, Base&, Task&& t) { q->async_call_kept(std::move(t)), q.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base b;
    int underLock = 0, gone = 0;
    auto q = std::make_unique<CheckedQueue>(b.base, [](Task& t) { t(); });
    c.end(q, b, [w = std::make_shared<Witness>(&underLock, &gone)] {});
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(underLock, 0);
  }
}

TEST(AsyncQueueTest, TasksPushedByATaskRunInTheSameDrain) {
  Base b;
  std::vector<int> ran;
  PlainQueue q(b.base, [](Task& t) { t(); });
  q.async_call([&] {
    ran.push_back(1);
    q.async_call(record(ran, 2), 0);
  }, 0);
  b.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(AsyncQueueTest, PerfCountersReportWaitsAndReset) {
  Base b;
  std::atomic<uint64_t> now{1000};
  PlainQueue q(b.base, [](Task& t) { t(); }, [&now] { return now.load(); });
  tc::perf_counter_data d;
  d.waiting = 99;
  ASSERT_TRUE(q.get_perf_counter_data(d));
  EXPECT_EQ(d.waiting + d.taken + d.mean_wait_ms + d.max_wait_ms, 0u);
  EXPECT_EQ(q.last_pop_ts(), 0u);

  for (uint64_t pushed : {990u, 980u, 970u}) q.async_call([] {}, pushed);
  q.async_call([] {}, 0);  // pushed "now": waits 0
  q.get_perf_counter_data(d);
  EXPECT_EQ(d.waiting, 4u);
  now = 1000;
  b.run_pending();
  q.get_perf_counter_data(d);
  EXPECT_EQ(d.waiting, 0u);
  EXPECT_EQ(d.taken, 4u);
  EXPECT_EQ(d.mean_wait_ms, 15u);  // (10 + 20 + 30 + 0) / 4
  EXPECT_EQ(d.max_wait_ms, 30u);
  EXPECT_EQ(q.last_pop_ts(), 1000u);
  q.get_perf_counter_data(d);
  EXPECT_EQ(d.taken, 0u);
  EXPECT_EQ(d.mean_wait_ms, 0u);
  EXPECT_EQ(d.max_wait_ms, 0u);
}

TEST(AsyncQueueTest, CloseRefusesNewTasksAndKeepsPendingOnesUntilClear) {
  char tmpl[] = "/tmp/rtc_queue_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/q.log";
  tc::open_log(path.c_str(), 1 << 20);

  Base b;
  std::vector<int> ran;
  PlainQueue q(b.base, [](Task& t) { t(); });
  q.async_call(record(ran, 1), 0);
  q.close();
  EXPECT_EQ(q.async_call(record(ran, 2), 0), -1);
  tc::perf_counter_data d;
  q.get_perf_counter_data(d);
  EXPECT_EQ(d.waiting, 1u);
  q.clear();
  b.run_pending();
  EXPECT_TRUE(ran.empty());

  tc::close_log();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("You should close this queue after taking all the elements!"), 1u);
  EXPECT_EQ(count("You should not push an element after this queue was closed!"), 1u);
  unlink(path.c_str());
  rmdir(tmpl);
}

TEST(AsyncQueueTest, ProducersOnManyThreadsKeepTheirOwnOrder) {
  constexpr int kThreads = 4, kEach = 500;
  Base b;
  std::vector<std::pair<int, int>> ran;  // loop thread only
  std::atomic<int> done{0};
  PlainQueue q(b.base, [](Task& t) { t(); });
  {
    LoopThread loop(b.base);
    std::vector<std::thread> producers;
    for (int p = 0; p < kThreads; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i)
          ASSERT_EQ(q.async_call([&, p, i] { ran.emplace_back(p, i); ++done; }, 0), 0);
      });
    for (auto& t : producers) t.join();
    for (int i = 0; i < 400 && done.load() < kThreads * kEach; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    loop.stop();
  }
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (auto& r : ran) {
    ASSERT_EQ(r.second, next[r.first]) << "producer " << r.first;
    ++next[r.first];
  }
}

// A task of the promise queue delivering `value` as its result.
Task deliver(PromiseQueue& q, int value, std::function<void()> before = nullptr) {
  return [&q, value, before] {
    if (before) before();
    JsonWrapper r;
    r.setIntValue(value);
    q.set_promise_result(std::move(r));
  };
}

TEST(PromiseQueueTest, SynchronousCallsReceiveTheirOwnResults) {
  Base b;
  PromiseQueue q(b.base, [](Task& t) { t(); });
  LoopThread loop(b.base);
  struct Case {
    int timeout;
    int rc;
    int result;  // -1: untouched
  } cases[] = {{1000, 0, 7}, {-1, 0, 7}, {0, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    JsonWrapper result;
    result.setIntValue(-1);
    EXPECT_EQ(q.await_async_call(deliver(q, 7), &result, c.timeout), c.rc);
    EXPECT_EQ(result.getIntValue(0), c.result);
  }
  // The time-out-0 task still ran; its result found no waiter.
  JsonWrapper result;
  EXPECT_EQ(q.await_async_call(deliver(q, 8), &result, 1000), 0);
  EXPECT_EQ(result.getIntValue(0), 8);
  EXPECT_EQ(q.await_async_call(deliver(q, 9), nullptr, 1000), 0);
}

TEST(PromiseQueueTest, ResultOfAnUnawaitedCallDoesNotReachTheNextCaller) {
  Base b;
  PromiseQueue q(b.base, [](Task& t) { t(); });
  // Both tasks are queued before the loop runs, the unawaited one first.
  EXPECT_EQ(q.await_async_call(deliver(q, 7), nullptr, 0), 0);
  JsonWrapper result;
  std::atomic<int> rc{1};
  std::thread caller([&] { rc = q.await_async_call(deliver(q, 8), &result, 2000); });
  tc::perf_counter_data d{};
  for (int i = 0; i < 400 && d.waiting < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    q.get_perf_counter_data(d);
  }
  ASSERT_EQ(d.waiting, 2u);
  b.run_pending();
  caller.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(result.getIntValue(0), 8);
}

// A bounded queue drops its oldest plain tasks for room, never an awaited
// one: dropped, its caller got no result and each later result went to the
// caller before its own.
TEST(PromiseQueueTest, AnAwaitedTaskIsNeverDroppedForRoom) {
  Base b;
  PromiseQueue q(b.base, [](Task& t) { t(); });
  q.set_capacity(1);
  JsonWrapper result;
  std::atomic<int> rc{1};
  std::thread caller([&] { rc = q.await_async_call(deliver(q, 5), &result, 2000); });
  tc::perf_counter_data d{};
  for (int i = 0; i < 400 && d.waiting == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    q.get_perf_counter_data(d);
  }
  ASSERT_EQ(d.waiting, 1u);
  std::vector<int> ran;
  for (int i = 0; i < 4; ++i) q.async_call(record(ran, i), 0);
  b.run_pending();
  caller.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(result.getIntValue(0), 5);
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));
  LoopThread loop(b.base);
  EXPECT_EQ(q.await_async_call(deliver(q, 6), &result, 2000), 0);
  EXPECT_EQ(result.getIntValue(0), 6);
}

TEST(PromiseQueueTest, TimedOutResultIsDiscardedAndTheNextCallGetsItsOwn) {
  Base b;
  PromiseQueue q(b.base, [](Task& t) { t(); });
  LoopThread loop(b.base);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  JsonWrapper result;
  EXPECT_EQ(q.await_async_call(deliver(q, 1, [open] { open.wait(); }), &result, 50), -110);
  EXPECT_FALSE(result.isValid());
  gate.set_value();
  EXPECT_EQ(q.await_async_call(deliver(q, 2), &result, 1000), 0);
  EXPECT_EQ(result.getIntValue(0), 2);
}

TEST(PromiseQueueTest, SecondCallerWaitsForTheAwaitLockWithinItsTimeOut) {
  Base b;
  PromiseQueue q(b.base, [](Task& t) { t(); });
  LoopThread loop(b.base);
  std::promise<void> started, gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> second_ran{false};
  std::thread first([&] {
    JsonWrapper r;
    EXPECT_EQ(q.await_async_call(deliver(q, 1, [&] { started.set_value(); open.wait(); }), &r, 2000), 0);
    EXPECT_EQ(r.getIntValue(0), 1);
  });
  started.get_future().wait();
  JsonWrapper r;
  EXPECT_EQ(q.await_async_call(deliver(q, 2, [&] { second_ran = true; }), &r, 30), -110);
  gate.set_value();
  first.join();
  EXPECT_FALSE(second_ran.load());  // never posted
  EXPECT_EQ(q.await_async_call(deliver(q, 3), &r, 1000), 0);
  EXPECT_EQ(r.getIntValue(0), 3);
}

TEST(PromiseQueueTest, ClosedQueueRefusesAndClearReleasesWaiters) {
  Base b;
  PromiseQueue q(b.base, [](Task& t) { t(); });
  // No loop runs: the awaited task stays queued until the queue is cleared.
  std::atomic<int> rc{1};
  std::thread waiter([&] { rc = q.await_async_call(deliver(q, 1), nullptr, -1); });
  tc::perf_counter_data d{};
  for (int i = 0; i < 400 && d.waiting == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    q.get_perf_counter_data(d);
  }
  ASSERT_EQ(d.waiting, 1u);
  q.close();
  q.clear();
  waiter.join();
  EXPECT_EQ(rc.load(), -1);
  EXPECT_EQ(q.await_async_call(deliver(q, 2), nullptr, 100), -1);
}

TEST(PromiseQueueTest, BaseInterfaceRefusesSynchronousCalls) {
  Base b;
  PlainQueue q(b.base, [](Task& t) { t(); });
  tc::async_queue_base<Task, int>& base = q;
  bool ran = false;
  int result = 5;
  EXPECT_EQ(base.await_async_call([&] { ran = true; }, &result, 100), -1);
  b.run_pending();
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, 5);
}

}  // namespace
