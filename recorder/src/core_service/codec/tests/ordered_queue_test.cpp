#include "core_service/codec/OrderedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"

namespace tavro {
namespace base {
namespace {

using commons::testing::Gate;

// Many producers on few workers: each producer's tasks run in its order,
// never two of one producer at once, and all of them, also when workers
// are called per batch (400 tasks leave a batch of 3 one short).
TEST(OrderedQueue, EachQueueKeepsItsOrderOnASharedPool) {
  for (size_t batch : {1u, 3u}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    ThreadPool pool(3, "ordered");
    constexpr int kQueues = 12, kTasks = 400;
    std::vector<std::vector<int>> seen(kQueues);
    std::vector<std::atomic<int>> running(kQueues);
    std::atomic<int> overlaps{0};
    {
      std::vector<std::unique_ptr<OrderedQueue>> queues;
      for (int q = 0; q < kQueues; ++q) queues.push_back(std::make_unique<OrderedQueue>(pool, 16, batch));
      std::vector<std::thread> producers;
      for (int q = 0; q < kQueues; ++q) {
        producers.emplace_back([&, q] {
          for (int i = 0; i < kTasks; ++i) {
            queues[q]->post([&, q, i] {
              if (running[q].fetch_add(1) != 0) ++overlaps;
              seen[q].push_back(i);
              running[q].fetch_sub(1);
            });
          }
        });
      }
      for (std::thread& t : producers) t.join();
      for (auto& queue : queues) queue->drain();
      for (int q = 0; q < kQueues; ++q) ASSERT_EQ(seen[q].size(), static_cast<size_t>(kTasks)) << q;
    }
    EXPECT_EQ(overlaps.load(), 0);
    for (int q = 0; q < kQueues; ++q)
      for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[q][i], i) << "queue " << q;
  }
}

// A batch not yet full calls no worker; a full one does, and drain() or
// the destructor runs what is left of a burst, in order.
TEST(OrderedQueue, APartBatchWaitsUntilFullOrDrained) {
  ThreadPool pool(2, "ordered");
  std::mutex m;
  std::vector<int> seen;
  auto task = [&](int i) {
    return [&, i] {
      std::lock_guard<std::mutex> lock(m);
      seen.push_back(i);
    };
  };
  auto ran = [&] {
    std::lock_guard<std::mutex> lock(m);
    return seen.size();
  };
  for (bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "drain");
    seen.clear();
    {
      OrderedQueue queue(pool, 8, 4);
      for (int i = 0; i < 3; ++i) queue.post(task(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(ran(), 0u);
      for (int i = 3; i < 10; ++i) queue.post(task(i));  // one full batch, then three
      for (int i = 0; i < 200 && ran() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GE(ran(), 4u);
      if (!byDestructor) {
        queue.drain();
        EXPECT_EQ(ran(), 10u);
      }
    }
    ASSERT_EQ(ran(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(seen[i], i);
  }
}

// A full batch runs in one turn of one worker, before another queue's turn:
// cut in two, its rest would wake a second worker.
TEST(OrderedQueue, AFullBatchRunsInOneTurn) {
  ThreadPool pool(1, "ordered");
  Gate gate;
  std::mutex m;
  std::vector<std::string> seen;
  auto task = [&](const std::string& name) {
    return [&, name] {
      std::lock_guard<std::mutex> lock(m);
      seen.push_back(name);
    };
  };
  OrderedQueue blocker(pool, 1);
  blocker.post([&] { gate.block(); });
  gate.wait_entered();  // the one worker is held: both turns queue behind it
  constexpr int kBatch = 12;
  OrderedQueue batched(pool, 16, kBatch);
  OrderedQueue other(pool, 4);
  for (int i = 0; i < kBatch; ++i) batched.post(task("b" + std::to_string(i)));
  other.post(task("other"));
  gate.open();
  batched.drain();
  other.drain();
  std::vector<std::string> expected;
  for (int i = 0; i < kBatch; ++i) expected.push_back("b" + std::to_string(i));
  expected.push_back("other");
  EXPECT_EQ(seen, expected);
}

// What a turn leaves behind, less than a batch, waits for the batch to fill
// or a drain like any part batch: no turn (and no worker's wake-up) for it.
TEST(OrderedQueue, APartBatchLeftByATurnWaitsToo) {
  ThreadPool pool(1, "ordered");
  Gate gate;
  std::atomic<int> ran{0};
  OrderedQueue queue(pool, 16, 4);
  queue.post([&] { gate.block(); ++ran; });
  for (int i = 1; i < 4; ++i) queue.post([&] { ++ran; });  // a full batch: its turn starts
  gate.wait_entered();
  for (int i = 4; i < 10; ++i) queue.post([&] { ++ran; });  // while the turn is held
  gate.open();
  // A turn of eight, then two left: fewer than a batch.
  for (int i = 0; i < 200 && ran.load() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ran.load(), 8);
  queue.drain();
  EXPECT_EQ(ran.load(), 10);
}

// A full queue holds its producer until a task has run; nothing is dropped.
TEST(OrderedQueue, AFullQueueWaitsForRoom) {
  ThreadPool pool(1, "ordered");
  OrderedQueue queue(pool, 2);
  Gate gate;
  std::atomic<int> ran{0};
  queue.post([&] { gate.block(); ++ran; });
  gate.wait_entered();  // the first is running: two more fill the queue
  queue.post([&] { ++ran; });
  queue.post([&] { ++ran; });
  std::atomic<bool> posted{false};
  std::thread producer([&] {
    queue.post([&] { ++ran; });
    posted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(posted.load());
  gate.open();
  producer.join();
  queue.drain();
  EXPECT_EQ(ran.load(), 4);
}

// drain() and the destructor wait for the task that is running and for
// every one behind it.
TEST(OrderedQueue, DrainAndDestructionWaitForEveryTask) {
  ThreadPool pool(2, "ordered");
  std::atomic<int> ran{0};
  for (bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "drain");
    ran = 0;
    Gate gate;
    std::thread opener;
    {
      OrderedQueue queue(pool, 64);
      queue.post([&] { gate.block(); ++ran; });
      for (int i = 0; i < 20; ++i) queue.post([&] { ++ran; });
      gate.wait_entered();
      opener = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
      });
      if (!byDestructor) {
        queue.drain();
        EXPECT_EQ(ran.load(), 21);
      }
    }
    EXPECT_EQ(ran.load(), 21);
    opener.join();
  }
}

}  // namespace
}  // namespace base
}  // namespace tavro
