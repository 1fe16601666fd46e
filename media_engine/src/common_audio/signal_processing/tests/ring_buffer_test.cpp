#include "common_audio/signal_processing/include/ring_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Freer {
  void operator()(TavroRtc_RingBuffer* b) const { TavroRtc_RingBufferFree(b); }
};
using Ring = std::unique_ptr<TavroRtc_RingBuffer, Freer>;

Ring MakeRing(size_t count) {
  Ring ring(TavroRtc_RingBufferCreate(count, sizeof(int)));
  EXPECT_EQ(0, TavroRtc_RingBufferInit(ring.get()));
  return ring;
}

TEST(RingBufferTest, CreateRefusesZeroSizes) {
  EXPECT_EQ(nullptr, TavroRtc_RingBufferCreate(0, 4));
  EXPECT_EQ(nullptr, TavroRtc_RingBufferCreate(4, 0));
  EXPECT_EQ(-1, TavroRtc_RingBufferInit(nullptr));
  TavroRtc_RingBufferFree(nullptr);
  EXPECT_EQ(0u, TavroRtc_RingBufferAvailableRead(nullptr));
  EXPECT_EQ(0u, TavroRtc_RingBufferWrite(nullptr, "x", 1));
  EXPECT_EQ(0, TavroRtc_RingBufferMoveReadPos(nullptr, 1));
}

TEST(RingBufferTest, WrappedWriteAndReads) {
  Ring ring = MakeRing(4);
  const int first[] = {1, 2, 3};
  const int second[] = {4, 5, 6};
  EXPECT_EQ(3u, TavroRtc_RingBufferWrite(ring.get(), first, 3));
  int out[4] = {0};
  EXPECT_EQ(2u, TavroRtc_RingBufferRead(ring.get(), nullptr, out, 2));
  EXPECT_EQ(1, out[0]);
  EXPECT_EQ(2, out[1]);
  // One element fits at the end, two wrap to the start.
  EXPECT_EQ(3u, TavroRtc_RingBufferWrite(ring.get(), second, 3));
  EXPECT_EQ(1, ring->wrap);
  EXPECT_EQ(4u, TavroRtc_RingBufferAvailableRead(ring.get()));
  EXPECT_EQ(0u, TavroRtc_RingBufferAvailableWrite(ring.get()));
  EXPECT_EQ(0u, TavroRtc_RingBufferWrite(ring.get(), first, 1));  // full

  // 3, 4 are contiguous: a pointer into the storage, no copy.
  void* ptr = nullptr;
  int scratch[4] = {0};
  EXPECT_EQ(2u, TavroRtc_RingBufferRead(ring.get(), &ptr, scratch, 2));
  EXPECT_NE(static_cast<void*>(scratch), ptr);
  EXPECT_EQ(3, static_cast<int*>(ptr)[0]);
  EXPECT_EQ(4, static_cast<int*>(ptr)[1]);
  EXPECT_EQ(0, scratch[0]);
}

TEST(RingBufferTest, ReadAcrossTheEndCopiesIntoTheCallersArray) {
  Ring ring = MakeRing(4);
  const int values[] = {1, 2, 3, 4, 5};
  TavroRtc_RingBufferWrite(ring.get(), values, 3);
  int out[4];
  TavroRtc_RingBufferRead(ring.get(), nullptr, out, 3);
  TavroRtc_RingBufferWrite(ring.get(), values + 3, 2);  // 4 at the end, 5 at the start
  TavroRtc_RingBufferWrite(ring.get(), values, 1);      // 1 after it
  void* ptr = nullptr;
  EXPECT_EQ(3u, TavroRtc_RingBufferRead(ring.get(), &ptr, out, 3));
  EXPECT_EQ(static_cast<void*>(out), ptr);
  EXPECT_EQ((std::vector<int>{4, 5, 1}), std::vector<int>(out, out + 3));
  EXPECT_EQ(0u, TavroRtc_RingBufferRead(ring.get(), &ptr, nullptr, 1));  // data is required
}

TEST(RingBufferTest, MoveReadPosIsLimitedBothWays) {
  Ring ring = MakeRing(4);
  const int values[] = {1, 2, 3};
  TavroRtc_RingBufferWrite(ring.get(), values, 3);
  EXPECT_EQ(3, TavroRtc_RingBufferMoveReadPos(ring.get(), 10));
  EXPECT_EQ(0u, TavroRtc_RingBufferAvailableRead(ring.get()));
  // Back over the three read ones and the free one: stops at -4 here.
  EXPECT_EQ(-4, TavroRtc_RingBufferMoveReadPos(ring.get(), -10));
  EXPECT_EQ(1, ring->wrap);
  EXPECT_EQ(4u, TavroRtc_RingBufferAvailableRead(ring.get()));

  Ring other = MakeRing(4);
  TavroRtc_RingBufferWrite(other.get(), values, 3);  // one writable
  EXPECT_EQ(-1, TavroRtc_RingBufferMoveReadPos(other.get(), -10));
  EXPECT_EQ(1, other->wrap);
  EXPECT_EQ(3u, other->read_pos);
  int out[4];
  EXPECT_EQ(4u, TavroRtc_RingBufferRead(other.get(), nullptr, out, 4));
  EXPECT_EQ(1, out[1]);
}

}  // namespace
