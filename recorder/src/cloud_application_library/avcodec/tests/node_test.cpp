#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/node.h"

namespace tavro {
namespace avcodec {
namespace {

class CountingSink : public Node {
 public:
  int32_t pushMediaPacket(const MediaPacket* packet) override {
    seen.push_back(packet);
    return 0;
  }
  std::vector<const MediaPacket*> seen;
};

class Source : public Node {
 public:
  int32_t pushMediaPacket(const MediaPacket*) override { return 0; }
};

TEST(Node, NullNodesAreRefused) {
  Source source;
  EXPECT_EQ(source.addNode(nullptr), AVCODEC_ERR_NULL);
  EXPECT_EQ(source.delNode(nullptr), AVCODEC_ERR_NULL);
  EXPECT_EQ(source.start(), 0);
  EXPECT_EQ(source.stop(), 0);
}

TEST(Node, SinksGetPacketsInOrderAndDuplicatesTwice) {
  Source source;
  CountingSink a, b;
  EXPECT_EQ(source.addNode(&a), 0);
  EXPECT_EQ(source.addNode(&b), 0);
  EXPECT_EQ(source.addNode(&a), 0);
  MediaPacket packet;
  source.pushToAllSinks(&packet);
  EXPECT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(b.seen.size(), 1u);

  EXPECT_EQ(source.delNode(&a), 0);  // first occurrence only
  source.pushToAllSinks(&packet);
  EXPECT_EQ(a.seen.size(), 3u);
  EXPECT_EQ(source.delNode(&a), 0);
  EXPECT_EQ(source.delNode(&a), 0);  // no longer listed: still 0
  source.pushToAllSinks(&packet);
  EXPECT_EQ(a.seen.size(), 3u);
  EXPECT_EQ(b.seen.size(), 3u);
}

TEST(Node, NullPacketOrNoSinksDoNothing) {
  Source source;
  MediaPacket packet;
  source.pushToAllSinks(&packet);  // no sinks
  CountingSink a;
  source.addNode(&a);
  source.pushToAllSinks(nullptr);
  EXPECT_TRUE(a.seen.empty());
}

class AtomicSink : public Node {
 public:
  int32_t pushMediaPacket(const MediaPacket*) override {
    ++count;
    return 0;
  }
  std::atomic<int> count{0};
};

// Several producers push through one node while its sink list changes.
TEST(Node, ConcurrentPushAndRelink) {
  Source source;
  AtomicSink steady, flapping;
  source.addNode(&steady);
  MediaPacket packet;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) source.pushToAllSinks(&packet);
    });
  }
  for (int i = 0; i < 200; ++i) {
    source.addNode(&flapping);
    source.delNode(&flapping);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(steady.count.load(), 2000);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
