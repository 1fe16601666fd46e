#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "chat_engine/audio_circular_buffer.h"

namespace TavroRTC {
namespace {

std::vector<int16_t> Ramp(int n, int16_t start) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(AudioCircularBufferTest, ShortPopGivesZerosAndKeepsTheSamples) {
  for (bool ring : {true, false}) {
    AudioCircularBuffer fifo;
    fifo.Init(16, ring);
    const auto in = Ramp(5, 1);
    fifo.Push(in.data(), 5);
    std::vector<int16_t> out(8, -1);
    fifo.Pop(out.data(), 8);
    EXPECT_EQ(std::vector<int16_t>(8, 0), out);
    EXPECT_EQ(5u, fifo.count());
    fifo.Pop(out.data(), 5);
    EXPECT_EQ(in, std::vector<int16_t>(out.begin(), out.begin() + 5));
    EXPECT_TRUE(fifo.HasSamples(0));
    EXPECT_FALSE(fifo.HasSamples(1));
  }
}

TEST(AudioCircularBufferTest, RingGrowthSizesAndOrder) {
  struct Case {
    uint32_t capacity, held, pushed, grown;
  } cases[] = {{2048, 2000, 100, 4096}, {100, 90, 20, 1070}};
  for (const Case& c : cases) {
    AudioCircularBuffer fifo;
    fifo.Init(c.capacity, true);
    // Wrap the held samples first: push, drop, push again.
    const auto pad = Ramp(static_cast<int>(c.capacity / 2), 0);
    fifo.Push(pad.data(), static_cast<int>(pad.size()));
    fifo.Consume(static_cast<int>(pad.size()));
    const auto held = Ramp(static_cast<int>(c.held), 1);
    fifo.Push(held.data(), static_cast<int>(held.size()));
    const auto more = Ramp(static_cast<int>(c.pushed), 20000);
    fifo.Push(more.data(), static_cast<int>(more.size()));
    EXPECT_EQ(c.grown, fifo.capacity());
    EXPECT_EQ(0u, fifo.read_index());
    std::vector<int16_t> out(c.held + c.pushed);
    fifo.Pop(out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(held, std::vector<int16_t>(out.begin(), out.begin() + c.held));
    EXPECT_EQ(more, std::vector<int16_t>(out.begin() + c.held, out.end()));
  }
}

TEST(AudioCircularBufferTest, RingIndexWrapsToZeroAtTheEnd) {
  AudioCircularBuffer fifo;
  fifo.Init(8, true);
  const auto in = Ramp(8, 1);
  fifo.Push(in.data(), 8);
  std::vector<int16_t> out(8);
  fifo.Pop(out.data(), 8);
  EXPECT_EQ(0u, fifo.read_index());
  fifo.Push(in.data(), 8);  // fits exactly again: no growth
  EXPECT_EQ(8u, fifo.capacity());
}

TEST(AudioCircularBufferTest, LinearModeMovesToTheFront) {
  AudioCircularBuffer fifo;
  fifo.Init(10, false);
  const auto in = Ramp(6, 1);
  fifo.Push(in.data(), 6);
  std::vector<int16_t> out(4);
  fifo.Pop(out.data(), 4);
  EXPECT_EQ(4u, fifo.read_index());
  fifo.Push(in.data(), 3);
  EXPECT_EQ(0u, fifo.read_index());
  EXPECT_EQ(10u, fifo.capacity());
  fifo.Push(in.data(), 6);  // 11 > 10: grows to twice the need
  EXPECT_EQ(22u, fifo.capacity());
  std::vector<int16_t> all(11);
  fifo.Pop(all.data(), 11);
  EXPECT_EQ((std::vector<int16_t>{5, 6, 1, 2, 3, 1, 2, 3, 4, 5, 6}), all);
  fifo.Clear();
  EXPECT_EQ(22u, fifo.capacity());
  fifo.Push(all.data(), -3);  // ignored
  EXPECT_EQ(0u, fifo.count());
}

}  // namespace
}  // namespace TavroRTC
