#include "rtc_sdk/src/base/object_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tc = tavro::commons;

namespace {

struct Block {
  std::string payload;
  std::vector<int16_t> samples;
  int seq = 0;
};

TEST(ObjectPool, AReturnedObjectComesBackWithItsBuffersAndNoNewSlot) {
  tc::object_pool<Block> pool("test blocks", 4);
  tc::object_pool<Block> other("test other blocks", 4);
  const tc::pool_counts before = tc::pool_totals("test blocks");
  const tc::pool_counts all_before = tc::pool_totals();
  const Block* first = nullptr;
  const char* bytes = nullptr;
  {
    std::shared_ptr<Block> b = pool.take();
    b->payload.assign(300, 'x');
    b->samples.assign(960, 1);
    first = b.get();
    bytes = b->payload.data();
  }
  EXPECT_EQ(pool.idle(), 1u);
  const Block next{std::string(200, 'y'), std::vector<int16_t>(480, 2), 1};
  for (int i = 0; i < 10; ++i) {
    std::shared_ptr<Block> b = pool.take();
    EXPECT_EQ(b.get(), first);
    // A copy assignment fills the room the last use left.
    *b = next;
    EXPECT_EQ(b->payload.data(), bytes);
    EXPECT_EQ(b->payload, next.payload);
    std::shared_ptr<Block> copy = b;  // more owners: still one slot
  }
  EXPECT_EQ(pool.counts().made, 1u);
  EXPECT_EQ(pool.counts().reused, 10u);
  other.take();
  // The tally of the name adds up its pools; the process's all of them.
  const tc::pool_counts after = tc::pool_totals("test blocks");
  EXPECT_EQ(after.made - before.made, 1u);
  EXPECT_EQ(after.reused - before.reused, 10u);
  const tc::pool_counts all_after = tc::pool_totals();
  EXPECT_EQ(all_after.made - all_before.made, 2u);
  EXPECT_EQ(all_after.reused - all_before.reused, 10u);
  EXPECT_NE(tc::pool_summary().find("test other blocks made "), std::string::npos);
}

TEST(ObjectPool, KeepsAtMostItsBoundIdleAndMakesMoreWhenAllAreOut) {
  struct Case {
    size_t keep;
    size_t out;  // taken at once, then all given back
  };
  const Case cases[] = {{0, 3}, {2, 2}, {2, 5}, {8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " out " << c.out);
    tc::object_pool<Block> pool("test bounded", c.keep);
    for (int round = 0; round < 3; ++round) {
      std::vector<std::shared_ptr<Block>> out;
      for (size_t i = 0; i < c.out; ++i) out.push_back(pool.take());
      out.clear();
      EXPECT_EQ(pool.idle(), std::min(c.keep, c.out));
    }
    // The first round makes all; each later one makes what the idle ones
    // could not serve.
    const uint64_t served = std::min(c.keep, c.out);
    EXPECT_EQ(pool.counts().made, c.out + 2 * (c.out - served));
    EXPECT_EQ(pool.counts().reused, 2 * served);
  }
}

TEST(ObjectPool, ASlotComesBackOnlyAfterItsLastWeakOwner) {
  tc::object_pool<Block> pool("test blocks", 2);
  std::shared_ptr<Block> b = pool.take();
  std::weak_ptr<Block> weak = b;
  b.reset();
  EXPECT_TRUE(weak.expired());
  // The control block still lives in the slot: reusing it now would break
  // the weak owner's count.
  EXPECT_EQ(pool.idle(), 0u);
  std::shared_ptr<Block> other = pool.take();
  EXPECT_EQ(pool.counts().made, 2u);
  weak.reset();
  EXPECT_EQ(pool.idle(), 1u);
}

// Objects still out when their pool goes stay whole and are given back
// later, on other threads, into what is left of the pool; once the last is
// back every object is freed, the pool's idle ones too: none is left
// behind, and none is touched after it was freed (AddressSanitizer).
struct Counted {
  Counted() { ++live; }
  ~Counted() { --live; }
  std::string payload;
  static std::atomic<int> live;
};
std::atomic<int> Counted::live{0};

TEST(ObjectPool, ObjectsGivenBackAfterTheirPoolWentAreFreedWithTheLast) {
  struct Case {
    size_t keep;
    size_t idle;  // given back before the pool goes
    size_t out;   // still out then
  };
  const Case cases[] = {{2, 1, 3}, {4, 2, 1}, {0, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " idle " << c.idle << " out " << c.out);
    Counted::live = 0;
    std::vector<std::shared_ptr<Counted>> out;
    {
      tc::object_pool<Counted> pool("test outliving", c.keep);
      std::vector<std::shared_ptr<Counted>> early;
      for (size_t i = 0; i < c.idle + c.out; ++i) early.push_back(pool.take());
      for (size_t i = 0; i < c.out; ++i) {
        early[i]->payload.assign(100, static_cast<char>('a' + i));
        out.push_back(std::move(early[i]));
      }
      early.clear();
      EXPECT_EQ(pool.idle(), std::min(c.keep, c.idle));
    }
    EXPECT_EQ(Counted::live.load(), static_cast<int>(c.out + std::min(c.keep, c.idle)));
    for (size_t i = 0; i < c.out; ++i) {
      EXPECT_EQ(out[i]->payload, std::string(100, static_cast<char>('a' + i)));
      std::thread([&out, i] { out[i].reset(); }).join();
    }
    EXPECT_EQ(Counted::live.load(), 0);
  }
}

// Taken on one thread, filled, handed to another and released there, as
// received blocks go from the socket reader to the decoder: every object
// arrives whole, and the pool serves a steady flow from its idle slots.
TEST(ObjectPool, HandsObjectsOverBetweenThreads) {
  constexpr int kBlocks = 20000;
  constexpr size_t kKeep = 64;
  tc::object_pool<Block> pool("test handed over", kKeep);
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::shared_ptr<Block>> queue;
  bool wrong = false;
  std::thread consumer([&] {
    for (int n = 0; n < kBlocks; ++n) {
      std::shared_ptr<Block> b;
      {
        std::unique_lock<std::mutex> guard(lock);
        ready.wait(guard, [&] { return !queue.empty(); });
        b = std::move(queue.front());
        queue.pop_front();
        ready.notify_all();
      }
      if (b->seq != n || b->payload != std::to_string(n) + std::string(40, '.')) wrong = true;
    }
  });
  for (int n = 0; n < kBlocks; ++n) {
    std::shared_ptr<Block> b = pool.take();
    b->seq = n;
    b->payload = std::to_string(n) + std::string(40, '.');
    std::unique_lock<std::mutex> guard(lock);
    // At most a pool's worth in flight, as a bounded job list keeps it.
    ready.wait_for(guard, std::chrono::milliseconds(100), [&] { return queue.size() < kKeep / 2; });
    queue.push_back(std::move(b));
    ready.notify_all();
  }
  consumer.join();
  EXPECT_FALSE(wrong);
  const tc::pool_counts c = pool.counts();
  EXPECT_EQ(c.made + c.reused, static_cast<uint64_t>(kBlocks));
  EXPECT_LE(c.made, 2 * kKeep);
  EXPECT_LE(pool.idle(), kKeep);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ObjectPoolDeathTest, AUseAfterTheReturnIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tc::object_pool<Block> pool("test blocks", 2);
  EXPECT_DEATH(
      {
        Block* stale = nullptr;
        {
          std::shared_ptr<Block> b = pool.take();
          stale = b.get();
        }
        stale->seq = 7;
      },
      "use-after-poison");
}
#endif

}  // namespace
