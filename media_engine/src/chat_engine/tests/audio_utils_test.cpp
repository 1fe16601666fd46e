#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_engine/atomic32.h"
#include "chat_engine/audio_engine/audio_level.h"
#include "chat_engine/audio_engine/packet_assembler.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {
namespace {

int CountLines(const std::vector<tavro::me_test::TraceRecord>& records, const std::string& needle) {
  int n = 0;
  for (const auto& r : records) n += r.text.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

TEST(Atomic32Test, StepsReturnTheNewValueAndCompareExchangeOnlyOnMatch) {
  Atomic32 a(1);
  EXPECT_EQ(0, --a);
  EXPECT_EQ(-1, --a);
  EXPECT_EQ(0, ++a);
  EXPECT_EQ(5, a += 5);
  EXPECT_EQ(2, a -= 3);
  struct Case {
    int start;
    bool swapped;
    int after;
  } cases[] = {{3, true, 5}, {4, false, 4}};
  for (const Case& c : cases) {
    Atomic32 v(c.start);
    EXPECT_EQ(c.swapped, v.CompareExchange(5, 3));
    EXPECT_EQ(c.after, v.Value());
  }
}

TEST(Atomic32Test, ConcurrentIncrementsAreNotLost) {
  Atomic32 a;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&a] {
      for (int i = 0; i < 10000; ++i) ++a;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(40000, a.Value());
}

void FillFrame(AudioFrame* frame, int16_t peak, int channels = 1) {
  frame->samples_per_channel_ = 160;
  frame->num_channels_ = channels;
  for (int i = 0; i < 160 * channels; ++i) frame->data_[i] = (i % 7 == 3) ? peak : 0;
}

TEST(AudioLevelTest, LevelIsRefreshedEveryEleventhFrameFromTheTable) {
  struct Case {
    int16_t peak;
    int channels;
    uint8_t level;
  } cases[] = {{32767, 1, 255}, {-32768, 2, 255}, {4000, 1, 109}, {127, 1, 0}, {128, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    AudioLevel meter;
    AudioFrame frame;
    FillFrame(&frame, c.peak, c.channels);
    for (int i = 0; i < 10; ++i) meter.ComputeLevel(frame);
    EXPECT_EQ(0, meter.Level());
    meter.ComputeLevel(frame);
    EXPECT_EQ(c.level, meter.Level());
    EXPECT_EQ(c.peak == -32768 ? 32767 : c.peak, meter.LevelFullRange());
  }
}

TEST(AudioLevelTest, RunningMaximumRestartsAtAQuarterAndClearResets) {
  AudioLevel meter;
  AudioFrame loud;
  FillFrame(&loud, 32767);
  AudioFrame silent;
  FillFrame(&silent, 0);
  for (int i = 0; i < 11; ++i) meter.ComputeLevel(loud);
  ASSERT_EQ(255, meter.Level());
  for (int i = 0; i < 11; ++i) meter.ComputeLevel(silent);
  EXPECT_EQ(8191, meter.LevelFullRange());
  EXPECT_EQ(140, meter.Level());  // table[8191 / 128]
  meter.Clear();
  EXPECT_EQ(0, meter.Level());
  EXPECT_EQ(0, meter.LevelFullRange());
}

TEST(StatisticsTest, ErrorsAreKeptAndTracedUpToTheDebugLevel) {
  tavro::me_test::ScopedTraceCapture trace;
  Statistics stats(7);
  EXPECT_FALSE(stats.Initialized());
  stats.SetInitialized();
  EXPECT_TRUE(stats.Initialized());
  stats.SetUnInitialized();
  EXPECT_FALSE(stats.Initialized());

  stats.SetLastError(8005);
  EXPECT_EQ(8005, stats.LastError());
  stats.SetLastError(9034, kTraceInfo);  // 4096: stored, not traced
  EXPECT_EQ(9034, stats.LastError());
  stats.SetLastError(9009, kTraceError, "Init() failed to initialize Audio Processing Module");
  stats.SetLastError(8026, kTraceWarning);
  EXPECT_EQ(8026, stats.LastError());
  const auto lines = trace.Flush();
  EXPECT_EQ(0, CountLines(lines, "error code is set to 9034"));
  EXPECT_EQ(1, CountLines(lines, "Init() failed to initialize Audio Processing Module (error=9009)"));
  EXPECT_EQ(1, CountLines(lines, "error code is set to 8026"));
  EXPECT_EQ(1, CountLines(lines, "LastError() => 8026"));
}

TEST(StatisticsTest, ProfileLookupFindsNothingAndTracesOnlyANamedDevice) {
  tavro::me_test::ScopedTraceCapture trace;
  EXPECT_EQ(0, FindEngineProfile(""));
  EXPECT_EQ(0, FindEngineProfile(nullptr));
  EXPECT_EQ(0, CountLines(trace.Flush(), "found 'NULL' device"));
  EXPECT_EQ(0, FindEngineProfile("USB Mic"));
  EXPECT_EQ(1, CountLines(trace.Flush(), "found 'NULL' device: 'USB Mic'"));
}

// A frame is one byte: its name.
struct Packet {
  int result;
  std::string frames;
  uint8_t payloadType;
  int16_t frameType;
  uint32_t timeStamp;
};

Packet Get(PacketAssembler& a, uint16_t capacity = 1500) {
  uint8_t buf[1500];
  Packet p{0, "", 0, -1, 0};
  p.result = a.GetPacketToSend(buf, capacity, p.payloadType, p.frameType, p.timeStamp);
  for (int i = 0; i + 1 < p.result; i += 2) {
    EXPECT_EQ(1, buf[i]);
    p.frames += static_cast<char>(buf[i + 1]);
  }
  return p;
}

void Insert(PacketAssembler& a, char name, uint8_t pt = 111, int type = kAudioFrameSpeech) {
  const uint8_t byte = static_cast<uint8_t>(name);
  ASSERT_EQ(0, a.InsertFrame(static_cast<FrameType>(type), pt, 1000u + name, &byte, 1));
}

TEST(PacketAssemblerTest, InterleavedPacketsRepeatTheNewestFrames) {
  PacketAssembler a;
  ASSERT_EQ(0, a.SetParameters(3, 3 - 1, 1));
  Insert(a, 'A');
  Insert(a, 'B');
  EXPECT_EQ(0, Get(a).result);
  Insert(a, 'C');
  Packet p = Get(a);
  EXPECT_EQ(6, p.result);
  EXPECT_EQ("ABC", p.frames);
  EXPECT_EQ(1000u + 'A', p.timeStamp);
  EXPECT_EQ(111, p.payloadType);
  Insert(a, 'D');
  EXPECT_EQ(0, Get(a).result);
  Insert(a, 'E');
  EXPECT_EQ("CDE", Get(a).frames);
}

TEST(PacketAssemblerTest, ParametersBelowOneAreRefused) {
  PacketAssembler a;
  for (auto args : {std::vector<int>{0, 1, 1}, {1, 0, 1}, {1, 1, 0}})
    EXPECT_EQ(-1, a.SetParameters(args[0], args[1], args[2]));
  EXPECT_EQ(0, a.SetParameters(15, 8, 1));
}

TEST(PacketAssemblerTest, ComfortNoiseKeepsTheCodecAndAnotherCodecClearsTheQueue) {
  PacketAssembler a;
  a.SetParameters(3, 3, 1);
  Insert(a, 'A', 111);
  Insert(a, 'B', 13);
  Insert(a, 'C', 111);
  Packet p = Get(a);
  EXPECT_EQ("ABC", p.frames);
  EXPECT_EQ(111, p.payloadType);

  // A packet that starts with comfort noise takes the codec of its frames.
  Insert(a, 'D', 13);
  Insert(a, 'E', 111);
  Insert(a, 'F', 111);
  EXPECT_EQ(111, Get(a).payloadType);

  a.SetParameters(2, 2, 1);
  Insert(a, 'G', 111);
  Insert(a, 'H', 0);
  tavro::me_test::ScopedTraceCapture trace;
  EXPECT_EQ(0, Get(a).result);
  EXPECT_EQ(1, CountLines(trace.Flush(), "Codec changed, reset packet assembler"));
  EXPECT_EQ(0, a.QueuedFrames());
}

TEST(PacketAssemblerTest, ReportedFrameTypeFollowsTheState) {
  // Frame type arguments: 8 gives code 0, 9 code 2, anything else code 1.
  struct Case {
    int type;
    int16_t reported;
  } cases[] = {{kAudioFrameSpeech, 1}, {8, 2}, {8, 0}, {9, 2}, {9, 0}, {8, 0}, {9, 2}, {4, 1}};
  PacketAssembler a;
  for (const Case& c : cases) {
    Insert(a, 'x', 111, c.type);
    EXPECT_EQ(c.reported, Get(a).frameType) << c.type;
  }
}

TEST(PacketAssemblerTest, QueueOverflowAndOversizedFramesAreRefused) {
  PacketAssembler a;
  a.SetParameters(2, 1, 40);  // needs 41 frames before a packet
  for (int i = 0; i < 64; ++i) Insert(a, 'a');
  const uint8_t byte = 1;
  EXPECT_EQ(-1, a.InsertFrame(kAudioFrameSpeech, 111, 0, &byte, 1));
  EXPECT_EQ(0, a.QueuedFrames());

  tavro::me_test::ScopedTraceCapture trace;
  std::vector<uint8_t> big(256, 0x55);
  EXPECT_EQ(-1, a.InsertFrame(kAudioFrameSpeech, 111, 0, big.data(), 256));
  EXPECT_EQ(0, a.QueuedFrames());
  EXPECT_EQ(1, CountLines(trace.Flush(), "Frame of 256 bytes does not fit"));

  a.SetParameters(1, 1, 1);
  EXPECT_EQ(0, a.InsertFrame(kAudioFrameSpeech, 111, 0, big.data(), 255));
  uint8_t buf[300];
  uint8_t pt = 0;
  int16_t ft = 0;
  uint32_t ts = 0;
  EXPECT_EQ(-1, a.GetPacketToSend(buf, 255, pt, ft, ts));  // 256 bytes needed
  EXPECT_EQ(1, a.QueuedFrames());
  ASSERT_EQ(256, a.GetPacketToSend(buf, 256, pt, ft, ts));
  EXPECT_EQ(255, buf[0]);
  EXPECT_EQ(0x55, buf[255]);
}

}  // namespace
}  // namespace TavroRTC
