#include "core_service/codec/OrderedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"

namespace tavro {
namespace base {
namespace {

using commons::testing::Gate;

// Many producers on few workers: each producer's tasks run in its order,
// never two of one producer at once, and all of them.
TEST(OrderedQueue, EachQueueKeepsItsOrderOnASharedPool) {
  ThreadPool pool(3, "ordered");
  constexpr int kQueues = 12, kTasks = 400;
  std::vector<std::vector<int>> seen(kQueues);
  std::vector<std::atomic<int>> running(kQueues);
  std::atomic<int> overlaps{0};
  {
    std::vector<std::unique_ptr<OrderedQueue>> queues;
    for (int q = 0; q < kQueues; ++q) queues.push_back(std::make_unique<OrderedQueue>(pool, 16));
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
