#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_engine/playback_av_sync.h"
#include "media_engine/pull_thread.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine_api.h"

namespace {

using tavro::media::IAudioFrameObserver;
using TavroRTC::AudioFrame;
using TavroRTC::PlaybackAvSync;

// One delivery as the observer saw it: the value of each of its 10 ms
// (0 = silence) and whether the input frame itself was handed on.
struct Delivery {
  unsigned uid;
  long long render;
  std::vector<int> ms;
  bool direct;
  bool uniform;  // every sample of each millisecond carried one value
};

class RecordingObserver : public IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrame(AudioFrame&) override { return true; }
  bool onMixedAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(unsigned uid, AudioFrame& f) override {
    Delivery d{uid, f.renderTimeMs, {}, f.buffer == current_input, true};
    const int16_t* s = static_cast<const int16_t*>(f.buffer);
    const int per_ms = f.samples * f.channels / 10;
    for (int m = 0; m < 10; ++m) {
      d.ms.push_back(s[m * per_ms]);
      for (int i = 0; i < per_ms; ++i) d.uniform &= s[m * per_ms + i] == s[m * per_ms];
    }
    EXPECT_EQ(f.bytesPerSample, 2);
    EXPECT_EQ(f.type, 0);
    EXPECT_EQ(f.avsyncType, 3);
    std::lock_guard<std::mutex> lock(mutex);
    got.push_back(d);
    return false;
  }
  std::mutex mutex;
  std::vector<Delivery> got;
  const void* current_input = nullptr;
};

RecordingObserver* g_observer = nullptr;
IAudioFrameObserver* TestObserver() { return g_observer; }

// Frame number f carries value f*10 + k + 1 in its millisecond k.
void FillFrame(AudioFrame& frame, int index, uint32_t ts, int rate, int channels) {
  frame.timestamp_ = ts;
  frame.sample_rate_hz_ = rate;
  frame.num_channels_ = channels;
  frame.samples_per_channel_ = rate / 100;
  frame.avsync_ = 3;
  const int per_ms = frame.samples_per_channel_ * channels / 10;
  for (int m = 0; m < 10; ++m)
    for (int i = 0; i < per_ms; ++i) frame.data_[m * per_ms + i] = int16_t(index * 10 + m + 1);
}

// Values of milliseconds [from, to) of frame `index`.
std::vector<int> Ms(int index, int from, int to) {
  std::vector<int> v;
  for (int m = from; m < to; ++m) v.push_back(index * 10 + m + 1);
  return v;
}
std::vector<int> Zeros(int n) { return std::vector<int>(n, 0); }
std::vector<int> Cat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Expect {
  long long render;
  std::vector<int> ms;
  bool direct;
};

struct Row {
  const char* name;
  int rate;       // sample rate, also the receive frequency
  std::vector<uint32_t> stamps;
  std::vector<Expect> expected;
  int fill_after;
  int first_frame_lines;
  const char* also_logged;  // another line that must be written, or null
  TavroRTC::TraceLevel also_level;
};

std::vector<Row> Rows() {
  const uint32_t top = 0xFFFFFFFFu - 959u;  // 2^32 - 960
  return {
      {"contiguous stamps pass the frame itself", 48000, {0, 480, 960},
       {{0, Ms(0, 0, 10), true}, {10, Ms(1, 0, 10), true}, {20, Ms(2, 0, 10), true}}, 0, 1,
       nullptr, TavroRTC::kTraceNone},
      {"a wrap across 2^32 stays continuous", 48000, {top, top + 480, top + 960, top + 1440},
       {{top / 48, Ms(0, 0, 10), true},
        {top / 48 + 10, Ms(1, 0, 10), true},
        {top / 48 + 20, Ms(2, 0, 10), true},
        {top / 48 + 30, Ms(3, 0, 10), true}},
       0, 1, nullptr, TavroRTC::kTraceNone},
      {"a 5 ms gap fills silence and is completed by the next frame", 48000, {0, 720, 1200},
       {{0, Ms(0, 0, 10), true},
        {10, Cat(Zeros(5), Ms(1, 0, 5)), false},
        {20, Cat(Ms(1, 5, 10), Ms(2, 0, 5)), false}},
       5, 1, nullptr, TavroRTC::kTraceNone},
      {"a 3 ms overlap keeps only the last 7 ms", 48000, {0, 336, 816},
       {{0, Ms(0, 0, 10), true}, {10, Cat(Ms(1, 3, 10), Ms(2, 0, 3)), false}}, 7, 1, nullptr, TavroRTC::kTraceNone},
      {"more than 10 ms back delivers nothing and re-bases", 48000, {4800, 0, 480},
       {{100, Ms(0, 0, 10), true}, {10, Ms(2, 0, 10), true}}, 0, 2, "repeate prev overflow!", TavroRTC::kTraceError},
      {"a 12 ms gap gives one silent frame then 2 ms silence", 48000, {0, 1056},
       {{0, Ms(0, 0, 10), true}, {10, Zeros(10), false}, {20, Cat(Zeros(2), Ms(1, 0, 8)), false}},
       2, 1, nullptr, TavroRTC::kTraceNone},
      {"44100 Hz counts 44 ticks per ms", 44100, {0, 440, 880},
       {{0, Ms(0, 0, 10), true}, {10, Ms(1, 0, 10), true}, {20, Ms(2, 0, 10), true}}, 0, 1,
       nullptr, TavroRTC::kTraceNone},
      {"a 6 s jump re-bases instead of filling", 48000, {0, 6010 * 48, 6020 * 48},
       {{0, Ms(0, 0, 10), true}, {6010, Ms(1, 0, 10), true}, {6020, Ms(2, 0, 10), true}}, 0, 2,
       "insert slient so long", TavroRTC::kTraceWarning},
  };
}

class PlaybackAvSyncTable : public ::testing::TestWithParam<int> {};

TEST_P(PlaybackAvSyncTable, DeliversTheTimelineOfEachRow) {
  const int channels = GetParam();
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    tavro::me_test::ScopedTraceCapture trace;
    RecordingObserver observer;
    g_observer = &observer;
    PlaybackAvSync sync(&TestObserver);
    for (size_t i = 0; i < row.stamps.size(); ++i) {
      auto frame = std::make_unique<AudioFrame>();
      FillFrame(*frame, int(i), row.stamps[i], row.rate, channels);
      observer.current_input = frame->data_;
      sync.SyncPlaybackFrameBeforeMixing(7, row.rate, *frame);
    }
    g_observer = nullptr;
    ASSERT_EQ(observer.got.size(), row.expected.size());
    for (size_t i = 0; i < row.expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(observer.got[i].uid, 7u);
      EXPECT_EQ(observer.got[i].render, row.expected[i].render);
      EXPECT_EQ(observer.got[i].ms, row.expected[i].ms);
      EXPECT_EQ(observer.got[i].direct, row.expected[i].direct);
      EXPECT_TRUE(observer.got[i].uniform);
    }
    EXPECT_EQ(sync.fill_ms(), row.fill_after);
    const auto lines = trace.Flush();
    int first = 0;
    bool also = row.also_logged == nullptr;
    for (const auto& l : lines) {
      if (l.text.find("AVSYNC onPlaybackAudioFrameBeforeMixing first frame") !=
          std::string::npos) {
        ++first;
        EXPECT_EQ(l.level, TavroRTC::kTraceStateInfo);
        EXPECT_NE(l.text.find(",avsync=3"), std::string::npos);
      }
      if (row.also_logged && l.text.find(row.also_logged) != std::string::npos) {
        also = true;
        EXPECT_EQ(l.level, row.also_level);
      }
    }
    EXPECT_EQ(first, row.first_frame_lines);
    EXPECT_TRUE(also);
  }
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, PlaybackAvSyncTable, ::testing::Values(1, 2));

TEST(PlaybackAvSync, AGapJustBelowTheLongGapLineIsStillFilledWithSilence) {
  RecordingObserver observer;
  g_observer = &observer;
  PlaybackAvSync sync(&TestObserver);
  AudioFrame frame;
  FillFrame(frame, 0, 0, 48000, 1);
  sync.SyncPlaybackFrameBeforeMixing(1, 48000, frame);
  FillFrame(frame, 1, (10 + 4999) * 48, 48000, 1);  // 4999 ms after the first frame ends
  sync.SyncPlaybackFrameBeforeMixing(1, 48000, frame);
  g_observer = nullptr;
  // The first frame, 499 silent frames, then 9 ms of silence + 1 ms of the frame.
  ASSERT_EQ(observer.got.size(), 501u);
  for (size_t i = 1; i < observer.got.size(); ++i)
    ASSERT_EQ(observer.got[i].render - observer.got[i - 1].render, 10);
  EXPECT_EQ(observer.got.back().ms, Cat(Zeros(9), Ms(1, 0, 1)));
  EXPECT_EQ(sync.fill_ms(), 9);
}

TEST(PlaybackAvSync, RefusesFramesItCannotPlaceOnTheTimeline) {
  tavro::me_test::ScopedTraceCapture trace;
  RecordingObserver observer;
  g_observer = &observer;
  PlaybackAvSync sync(&TestObserver);
  AudioFrame frame;
  FillFrame(frame, 0, 480, 48000, 1);
  sync.SyncPlaybackFrameBeforeMixing(1, 999, frame);  // below 1000 Hz: no ticks per ms
  frame.samples_per_channel_ = 4000;                    // larger than the carry buffer
  sync.SyncPlaybackFrameBeforeMixing(1, 48000, frame);
  g_observer = nullptr;
  EXPECT_TRUE(observer.got.empty());
  EXPECT_EQ(sync.last_end_ms(), -1);
  EXPECT_GE(trace.Flush().size(), 2u);
}

TEST(PlaybackAvSync, PullThreadDeliversTwoUsersThroughTheRegisteredObserver) {
  RecordingObserver observer;
  registerAudioFrameObserver(&observer);
  PlaybackAvSync first;  // reads the process-wide observer slot
  PlaybackAvSync second;
  auto frame = std::make_unique<AudioFrame>();
  uint32_t step = 0;
  tavro::me_test::PullThread10ms pull([&](int64_t) {
    FillFrame(*frame, 0, 1000 + step * 480, 48000, 2);
    first.SyncPlaybackFrameBeforeMixing(11, 48000, *frame);
    FillFrame(*frame, 0, 90000 + step * 480, 48000, 2);
    second.SyncPlaybackFrameBeforeMixing(22, 48000, *frame);
    ++step;
  });
  ASSERT_TRUE(pull.Start());
  for (int i = 0; i < 300 && pull.steps() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pull.Stop();
  registerAudioFrameObserver(nullptr);
  std::map<unsigned, std::vector<long long>> renders;
  for (const auto& d : observer.got) renders[d.uid].push_back(d.render);
  ASSERT_EQ(renders.size(), 2u);
  for (const auto& [uid, times] : renders) {
    SCOPED_TRACE(uid);
    ASSERT_GE(times.size(), 6u);
    EXPECT_EQ(times[0], uid == 11 ? 1000 / 48 : 90000 / 48);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 10);
  }
}

}  // namespace
