// The push ring: latency cap, refusals, wrap-around and overwrite.
#include "modules/audio_device/audio_buffer_ex.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace TavroRTC {
namespace {

using Frame = CAudioBufferEx::AudioFrame;

Frame MakeFrame(std::vector<int16_t>& samples, int per_channel, int channels, int rate = 48000) {
  samples.resize(static_cast<size_t>(per_channel) * static_cast<size_t>(channels));
  return Frame{0, per_channel, 2, channels, rate, samples.data(), 0, 0};
}

// Storage of `bytes` and a valid format.
void Prepare(CAudioBufferEx& ring, uint32_t bytes, int channels, int rate = 48000) {
  ring.resize(bytes);
  ASSERT_EQ(0, ring.setFormat(channels, rate));
}

// Pushes ms of mono 48 kHz in 10 ms frames, numbered from `first`.
int16_t PushMs(CAudioBufferEx& ring, int ms, int16_t first = 0) {
  std::vector<int16_t> block;
  for (int i = 0; i < ms / 10; ++i) {
    Frame f = MakeFrame(block, 480, 1);
    std::iota(block.begin(), block.end(), first);
    first = static_cast<int16_t>(first + 480);
    EXPECT_EQ(0, ring.pushAudioFrame(f, false));
  }
  return first;
}

TEST(CAudioBufferEx, TheFirstReadTrimsTheBacklogToOneHundredMilliseconds) {
  CAudioBufferEx ring;
  Prepare(ring, 131072, 1);
  PushMs(ring, 500);
  EXPECT_EQ(48000u, ring.heldBytes());
  std::vector<int16_t> out;
  Frame f = MakeFrame(out, 480, 1);
  ASSERT_EQ(0, ring.getAudioFrame(f));
  EXPECT_EQ(8640u, ring.heldBytes());
  // The newest 100 ms are kept: the frame starts 400 ms in.
  EXPECT_EQ(static_cast<int16_t>(19200), out[0]);

  // 350 ms held later is trimmed back to 100 ms before the copy.
  PushMs(ring, 350);
  ASSERT_GT(ring.heldBytes(), 3u * 9600u);
  ASSERT_EQ(0, ring.getAudioFrame(f));
  EXPECT_EQ(9600u - 960u, ring.heldBytes());

  // Emptied exactly by reads: nothing held, and a read is refused.
  while (ring.heldBytes() > 0) ASSERT_EQ(0, ring.getAudioFrame(f));
  EXPECT_EQ(0u, ring.heldBytes());
  std::fill(out.begin(), out.end(), 5);
  EXPECT_EQ(-1, ring.getAudioFrame(f));
  EXPECT_EQ(5, out[0]) << "the caller keeps its samples";
}

TEST(CAudioBufferEx, PushesUnlikeTheRingAreRefused) {
  CAudioBufferEx ring;
  ring.resize(131072);
  std::vector<int16_t> samples;
  Frame mono = MakeFrame(samples, 480, 1);
  EXPECT_EQ(-10, ring.pushAudioFrame(mono, false)) << "before setFormat";
  EXPECT_EQ(-1, ring.setFormat(3, 48000));
  EXPECT_EQ(-10, ring.pushAudioFrame(mono, false));
  ASSERT_EQ(0, ring.setFormat(2, 48000));
  struct Case {
    const char* name;
    int per_channel;
    int channels;
    int bytes_per_sample;
    bool null_buffer;
  };
  const Case cases[] = {
      {"mono into stereo", 480, 1, 2, false},
      {"8-bit samples", 480, 2, 1, false},
      {"more than one second", 48001, 2, 2, false},
      {"no samples", 0, 2, 2, false},
      {"no buffer", 480, 2, 2, true},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> data;
    Frame f = MakeFrame(data, std::max(c.per_channel, 1), c.channels);
    f.samples = c.per_channel;
    f.bytesPerSample = c.bytes_per_sample;
    if (c.null_buffer) f.buffer = nullptr;
    EXPECT_EQ(-1, ring.pushAudioFrame(f, false)) << c.name;
  }
  EXPECT_EQ(0u, ring.heldBytes());
  Frame stereo = MakeFrame(samples, 480, 2);
  EXPECT_EQ(0, ring.pushAudioFrame(stereo, false));
  EXPECT_EQ(1920u, ring.heldBytes());
}

TEST(CAudioBufferEx, AFullRingKeepsTheNewestBytesOrRefusesWhenAsked) {
  CAudioBufferEx ring;
  Prepare(ring, 4000, 1);  // not a multiple of the frame: pushes wrap mid-frame
  std::vector<int16_t> samples;
  Frame f = MakeFrame(samples, 480, 1);
  int16_t next = 0;
  for (int i = 0; i < 4; ++i) {
    std::iota(samples.begin(), samples.end(), next);
    next = static_cast<int16_t>(next + 480);
    ASSERT_EQ(0, ring.pushAudioFrame(f, false));
  }
  EXPECT_EQ(3840u, ring.heldBytes());
  EXPECT_EQ(-1, ring.pushAudioFrame(f, true)) << "no room";
  std::iota(samples.begin(), samples.end(), next);
  ASSERT_EQ(0, ring.pushAudioFrame(f, false));
  EXPECT_EQ(4000u, ring.heldBytes());
  // 4000 bytes newest: the oldest sample left is number 2400 - 2000 = 400.
  std::vector<int16_t> out;
  Frame small = MakeFrame(out, 100, 1);
  ring.limitLatency();  // a full ring counts as empty: nothing dropped
  EXPECT_EQ(4000u, ring.heldBytes());
  // The first read trims to the 100 ms limit (9600 bytes): nothing to drop.
  ASSERT_EQ(0, ring.getAudioFrame(small));
  EXPECT_EQ(400, out[0]);
  EXPECT_EQ(499, out[99]);
}

// The consumer reads in its own size, whatever the pushes were.
TEST(CAudioBufferEx, ReadsOfAnySizeComeBackInPushOrder) {
  struct Case {
    const char* name;
    int channels;
    std::vector<int> pushes;  // samples per channel
    std::vector<int> reads;   // samples per channel; -1 marks a refused read
  };
  const Case cases[] = {
      {"stereo, one push read in two", 2, {160}, {100, -1, 60}},
      {"mono, reads across pushes", 1, {100, 100, 100}, {150, 150, -1}},
      {"stereo, a read spans three pushes", 2, {10, 10, 10, 10}, {35, -1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioBufferEx ring;
    Prepare(ring, 4096, c.channels, 16000);
    int16_t next = 0;
    for (int n : c.pushes) {
      std::vector<int16_t> in;
      Frame f = MakeFrame(in, n, c.channels, 16000);
      std::iota(in.begin(), in.end(), next);
      next = static_cast<int16_t>(next + n * c.channels);
      ASSERT_EQ(0, ring.pushAudioFrame(f, false));
    }
    int16_t expected = 0;
    for (int n : c.reads) {
      std::vector<int16_t> out;
      Frame f = MakeFrame(out, n < 0 ? 1000 : n, c.channels, 16000);
      if (n < 0) {
        EXPECT_EQ(-1, ring.getAudioFrame(f)) << "more than is held";
        continue;
      }
      ASSERT_EQ(0, ring.getAudioFrame(f));
      for (int16_t v : out) EXPECT_EQ(expected++, v);
    }
    EXPECT_EQ(0u, ring.heldBytes());
  }
}

// Asked at any time (the chat engine asks when sending starts), the ring
// keeps the newest 100 ms: 19200 bytes of 48 kHz stereo.
TEST(CAudioBufferEx, LimitingTheLatencyKeepsTheNewestHundredMilliseconds) {
  CAudioBufferEx ring;
  Prepare(ring, 131072, 2);
  std::vector<int16_t> in;
  Frame f = MakeFrame(in, 480, 2);
  for (int i = 0; i < 15; ++i) {
    std::fill(in.begin(), in.end(), static_cast<int16_t>(i));
    ASSERT_EQ(0, ring.pushAudioFrame(f, false));
  }
  ring.limitLatency();
  EXPECT_EQ(19200u, ring.heldBytes());
  std::vector<int16_t> out;
  Frame read = MakeFrame(out, 480, 2);
  ASSERT_EQ(0, ring.getAudioFrame(read));
  EXPECT_EQ(std::vector<int16_t>(960, 5), out) << "the ten newest frames stay";
}

TEST(CAudioBufferEx, AFrameLargerThanTheStorageEmptiesItAndDoublesIt) {
  CAudioBufferEx ring;
  Prepare(ring, 1000, 1);
  std::vector<int16_t> out;
  Frame f = MakeFrame(out, 960, 1);
  std::fill(out.begin(), out.end(), 9);
  EXPECT_EQ(-1, ring.getAudioFrame(f));
  EXPECT_EQ(3840u, ring.capacity());
  EXPECT_EQ(std::vector<int16_t>(960, 0), out);
}

}  // namespace
}  // namespace TavroRTC
