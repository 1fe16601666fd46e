#include "core_service/event_queue.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/config_manager.h"
#include "base/gallivor.h"

namespace {

using tavro::base::async_event_handler;
using tavro::base::event_queue;
using tavro::base::gallivor;

// Counts destructions, so a test sees which elements the queue dropped.
struct Item {
  Item(int producer_, int seq_, std::atomic<int>* destroyed_)
      : producer(producer_), seq(seq_), destroyed(destroyed_) {}
  ~Item() {
    if (destroyed) destroyed->fetch_add(1);
  }
  int producer;
  int seq;
  std::atomic<int>* destroyed;
};
using ItemPtr = std::unique_ptr<Item>;

class Collector : public async_event_handler<ItemPtr> {
 public:
  void on_event(ItemPtr item) override {
    got.emplace_back(item->producer, item->seq);
    if (on_each) on_each(*item);
  }
  std::vector<std::pair<int, int>> got;
  std::function<void(const Item&)> on_each;
};

class TempLogDir {
 public:
  TempLogDir() {
    char tmpl[] = "/tmp/event_queue_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
    cfg_.setLogDir(path_);
  }
  ~TempLogDir() {
    cfg_.clear();
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  tavro::base::ConfigManager* cfg() { return &cfg_; }
  std::string log_text() {
    std::ifstream in(path_ + "/recording_sys.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  tavro::base::ConfigManager cfg_;
};

uint64_t pending_count(int fd) {
  uint64_t v = 0;
  if (::read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return 0;  // EAGAIN: zero
  // put it back so the queue stays consistent
  if (::write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return ~0ull;
  return v;
}

TEST(EventQueue, HoldsCapacityElementsAndRefusesTheNextWithItsLogLine) {
  TempLogDir logs;
  gallivor loop;
  Collector consumer;
  std::atomic<int> destroyed{0};
  event_queue<ItemPtr> queue(&loop, &consumer, 2048, logs.cfg());
  for (int i = 0; i < 2048; ++i) {
    ASSERT_TRUE(queue.push(ItemPtr(new Item(0, i, &destroyed)))) << i;
  }
  EXPECT_EQ(pending_count(queue.event_fd()), 2048u);

  ItemPtr extra(new Item(0, 2048, &destroyed));
  EXPECT_FALSE(queue.push(std::move(extra)));
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(destroyed.load(), 1);  // the refused one, at once
  EXPECT_NE(logs.log_text().find("Too many packets in queue: 2048"), std::string::npos)
      << logs.log_text();

  queue.handle_events();
  ASSERT_EQ(consumer.got.size(), 2048u);
  EXPECT_EQ(consumer.got.front().second, 0);
  EXPECT_EQ(consumer.got.back().second, 2047);
  EXPECT_EQ(pending_count(queue.event_fd()), 0u);
  // Room again once drained.
  EXPECT_TRUE(queue.push(ItemPtr(new Item(0, 1, &destroyed))));
}

TEST(EventQueue, ThreeProducersAreDeliveredInAppendOrder) {
  gallivor loop;
  Collector consumer;
  event_queue<ItemPtr> queue(&loop, &consumer, 2048);

  // One element each, appended strictly one after the other.
  for (int producer = 0; producer < 3; ++producer) {
    std::thread t([&queue, producer] { queue.push(ItemPtr(new Item(producer, 0, nullptr))); });
    t.join();
  }
  queue.handle_events();
  EXPECT_EQ(consumer.got, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(pending_count(queue.event_fd()), 0u);

  // Racing producers: every element arrives once and each producer's own
  // order is kept.
  consumer.got.clear();
  std::vector<std::thread> threads;
  for (int producer = 0; producer < 3; ++producer) {
    threads.emplace_back([&queue, producer] {
      for (int seq = 0; seq < 600; ++seq) queue.push(ItemPtr(new Item(producer, seq, nullptr)));
    });
  }
  for (auto& t : threads) t.join();
  queue.handle_events();
  ASSERT_EQ(consumer.got.size(), 1800u);
  int next[3] = {0, 0, 0};
  for (const auto& item : consumer.got) {
    EXPECT_EQ(item.second, next[item.first]) << "producer " << item.first;
    next[item.first] = item.second + 1;
  }
  EXPECT_EQ(pending_count(queue.event_fd()), 0u);
}

TEST(EventQueue, TheLoopDeliversAndAPushFromTheConsumerWaitsForTheNextRound) {
  gallivor loop;
  Collector consumer;
  event_queue<ItemPtr> queue(&loop, &consumer, 16);
  consumer.on_each = [&](const Item& item) {
    if (item.seq == 0) {
      // Still in the first round: the new element must not show up in it.
      queue.push(ItemPtr(new Item(1, 1, nullptr)));
    } else {
      loop.stop();
    }
  };
  queue.push(ItemPtr(new Item(0, 0, nullptr)));
  queue.push(ItemPtr(new Item(0, 2, nullptr)));
  // Bounds the test should the descriptor never become readable.
  tavro::base::timer_event* watchdog = loop.add_timer(
      3000, [](int, void* context) { static_cast<gallivor*>(context)->stop(); }, &loop);
  // Stopped by the consumer at the second element of round one; the
  // element pushed meanwhile is still queued.
  loop.run();
  EXPECT_EQ(consumer.got, (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}}));
  EXPECT_EQ(queue.size(), 1u);
  queue.handle_events();
  EXPECT_EQ(consumer.got.back(), std::make_pair(1, 1));
  loop.remove_timer(watchdog);
}

TEST(EventQueue, DestroyingAQueueDropsWhatItStillHolds) {
  TempLogDir logs;
  gallivor loop;
  Collector consumer;
  std::atomic<int> destroyed{0};
  {
    event_queue<ItemPtr> queue(&loop, &consumer, 8, logs.cfg());
    EXPECT_EQ(loop.watcher_count(), 1u);
    queue.push(ItemPtr(new Item(0, 0, &destroyed)));
    queue.push(ItemPtr(new Item(0, 1, &destroyed)));
  }
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_TRUE(consumer.got.empty());
  EXPECT_EQ(loop.watcher_count(), 0u);
  EXPECT_NE(logs.log_text().find("You should close this queue after taking all the elements!"),
            std::string::npos);
}

TEST(EventQueue, APushAfterCloseIsRefused) {
  TempLogDir logs;
  std::atomic<int> destroyed{0};
  tavro::base::AsyncQueue<ItemPtr> queue(4, logs.cfg());
  queue.close();
  EXPECT_FALSE(queue.Push(ItemPtr(new Item(0, 0, &destroyed))));
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_NE(logs.log_text().find("You should not push an element after this queue was closed!"),
            std::string::npos);
}

}  // namespace
