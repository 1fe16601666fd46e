#include "core_service/av_syncer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "base/config_manager.h"
#include "core_service/tests/manual_clock.h"
#include "core_service/time_stamp_table.h"

namespace tavro {
namespace recording {
namespace {

constexpr uint32_t kUid = 1234;
constexpr int32_t kNoSent = -1;

// One user's synchroniser over real tables. Each frame's sender time stamp is
// put into the user's history just before the frame is handed over, the way
// the transport reports precede the decoded frames.
class AvSyncerTest : public ::testing::Test {
 protected:
  AvSyncerTest()
      : clock_(100000),
        video_table_(cfg_, "video", clock_),
        audio_table_(cfg_, "audio", clock_),
        sync_(&video_table_, &audio_table_, kUid, cfg_, clock_) {
    video_table_.Add(kUid);
    audio_table_.Add(kUid);
  }

  uint64_t Video(uint32_t ts90, int32_t sent) {
    Feed(video_table_, ts90, sent);
    return sync_.OnVideoTs(ts90);
  }
  uint64_t Audio(uint32_t ts, int32_t sent) {
    Feed(audio_table_, ts, sent);
    AudioTsResult result = 0;
    const uint64_t out = sync_.OnAudioTs(ts, &result);
    EXPECT_EQ(0, result);
    return out;
  }

  static void Feed(TimeStampTable& table, uint32_t ts, int32_t sent) {
    auto peer = table.GetPeer(kUid);
    if (!peer) return;
    peer->Reset();
    if (sent >= 0) peer->Insert(ts, static_cast<uint32_t>(sent));
  }

  tavro::base::ConfigManager cfg_;
  ManualClock clock_;
  TimeStampTable video_table_;
  TimeStampTable audio_table_;
  AvSyncer sync_;
};

TEST_F(AvSyncerTest, VideoAt25FpsAdvancesByItsMediaStep) {
  clock_.Set(500000);
  uint32_t ts = 900000;
  EXPECT_EQ(500000u, Video(ts, kNoSent));  // no audio yet: starts at now
  for (int i = 1; i <= 5; ++i) {
    clock_.Advance(40);
    ts += 3600;
    EXPECT_EQ(500000u + 40u * i, Video(ts, kNoSent));
  }
}

TEST_F(AvSyncerTest, UntrustedMediaStepFallsBackToWallTime) {
  struct Case {
    const char* name;
    uint32_t first_ts;
    uint32_t next_ts;
    uint64_t wall_ms;
    uint64_t advance;
  };
  const Case cases[] = {
      {"media step of 999 ms is taken", 90000, 90000 + 999 * 90, 40, 999},
      {"media jump of exactly 1000 ms", 90000, 90000 + 1000 * 90, 40, 40},
      {"media time going back", 90000, 90000 - 3600, 40, 40},
      {"wrap of the 90 kHz clock", 0xFFFFF000u, 0x00000A00u, 40, 40},
      {"999 ms of wall time keeps the media step", 90000, 93600, 999, 40},
      {"1000 ms of wall time since the last frame", 90000, 93600, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync_.StopVideo();
    clock_.Advance(5000);
    const uint64_t start = Video(c.first_ts, kNoSent);
    clock_.Advance(c.wall_ms);
    EXPECT_EQ(start + c.advance, Video(c.next_ts, kNoSent));
  }
}

struct DriftCase {
  const char* name;
  uint64_t audio_ts;    // audio output when the second video frame comes
  int32_t audio_sent;   // sender time of that audio
  uint64_t video_entry; // video output before the second frame
  uint64_t step_ms;     // media and wall step of the second frame
  int32_t video_sent;   // sender time of the second frame
  uint64_t expect;
};

TEST_F(AvSyncerTest, VideoIsPulledTowardsAudioOnDrift) {
  const DriftCase cases[] = {
      {"lag of 200 jumps forward onto the audio", 10000, 3000, 9660, 40, 2900, 9900},
      {"lag of 30 jumps forward", 10000, 3000, 9660, 40, 2730, 9730},
      {"lag of 29 is left alone", 10000, 3000, 9660, 40, 2729, 9700},
      {"lead that would step back advances 20 ms", 10000, 3000, 9660, 40, 2450, 9680},
      {"lead taken off at once when the frame still advances 20 ms", 10000, 3000, 9400, 300, 2450, 9450},
      {"lead beyond that: the frame advances 20 ms", 10000, 3000, 9400, 300, 2400, 9420},
      {"lead of nearly the whole step: never a frame 2 ms after the last", 10000, 3000, 9660, 40, 2662,
       9680},
      {"a step under 20 ms is kept whole", 10000, 3000, 9660, 15, 2450, 9675},
      {"lead of 30 taken off", 10000, 3000, 9400, 300, 2670, 9670},
      {"lead of 29 is left alone", 10000, 3000, 9660, 40, 2671, 9700},
      {"sender wrap, audio after it: no drift", 10000, 100, 9660, 40, 65335, 9700},
      {"sender wrap, video after it: video lags", 10000, 65400, 9660, 40, 100, 10235},
  };
  for (const DriftCase& c : cases) {
    SCOPED_TRACE(c.name);
    sync_.Reset();
    // Audio starts alone, at now.
    clock_.Set(c.audio_ts);
    ASSERT_EQ(c.audio_ts, Audio(48000, c.audio_sent));
    // Video starts aligned to audio: sent that far before audio's sender time.
    int32_t first_sent = c.audio_sent - static_cast<int32_t>(c.audio_ts - c.video_entry);
    if (first_sent <= 0) first_sent += 65535;
    ASSERT_EQ(c.video_entry, Video(900000, first_sent));
    clock_.Advance(c.step_ms);
    EXPECT_EQ(c.expect, Video(900000 + static_cast<uint32_t>(c.step_ms) * 90, c.video_sent));
  }
}

// The audio file holds what the jitter buffer played: 100 ms concealed
// while packets were late, later 100 ms compressed away. Each frame lands
// on the audio of its own sender time, not on the latest audio's offset.
TEST_F(AvSyncerTest, EachFrameLandsOnTheAudioOfItsSenderTime) {
  clock_.Set(10000);
  int32_t sent = 1000;
  uint32_t ts = 48000;
  const auto play = [&](int outputs, int32_t sent_step) {
    for (int i = 0; i < outputs; ++i, ts += 480, sent += sent_step) Audio(ts, sent);
  };
  play(20, 10);  // 1000..1190 at 10000..10190
  sent -= 10;
  play(10, 0);   // 1190 concealed for 100 ms
  sent += 10;
  play(20, 10);  // 1200..1390 at 10300..10490
  play(10, 20);  // 1400..1580 at 10500..10590: half of it dropped
  play(10, 10);  // 1600..1690 at 10600..10690

  struct Frame {
    int32_t sent;
    uint64_t expect;
  };
  const Frame frames[] = {
      {1050, 10050}, {1090, 10090}, {1170, 10170},
      {1210, 10310},  // after the concealment: onto its audio
      {1250, 10350}, {1370, 10470},
      {1410, 10510},  // 5 and 25 ms ahead of its audio: left alone
      {1450, 10550},
      {1490, 10570},  // 45 ahead: the frame still advances 20 ms
      {1530, 10590}, {1570, 10610}, {1610, 10630}, {1650, 10670},
  };
  uint32_t video_ts = 900000;
  int32_t previous = frames[0].sent;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.sent);
    const int32_t step = f.sent - previous;
    video_ts += static_cast<uint32_t>(step) * 90;
    clock_.Advance(static_cast<uint64_t>(step));
    previous = f.sent;
    EXPECT_EQ(f.expect, Video(video_ts, f.sent));
  }
}

// After a server stall the audio plays what was relayed late, seconds behind
// the live pictures. A lag of up to a second is still one jump onto the
// audio; a longer one is taken up with each frame at most twice its step,
// so that the video file has no hole of the backlog's length.
TEST_F(AvSyncerTest, ALagOfSecondsIsTakenUpOverTheFramesNotInOneJump) {
  struct Case {
    const char* name;
    int32_t lag;             // the audio's sender time behind the pictures'
    uint64_t longest;        // the longest step of a frame, 40 ms apart
    uint64_t settledWithin;  // frames until they step 40 again
  };
  const Case cases[] = {
      {"a lag of 900 ms: one jump", 900, 940, 2},
      {"a lag of 3 s: taken up 40 ms a frame", 3000, 80, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync_.Reset();
    clock_.Set(10000);
    uint32_t audioTs = 48000;
    int32_t audioSent = 1000;
    Audio(audioTs, audioSent);
    ASSERT_EQ(10000u, Video(900000, 1000));
    // The audio runs on at its pace; the pictures come `lag` ahead of it.
    uint32_t videoTs = 900000 + static_cast<uint32_t>(c.lag) * 90;
    uint64_t last = 10000, longest = 0, settled = 0;
    for (uint64_t frame = 1; frame <= 120; ++frame) {
      for (int i = 0; i < 4; ++i) {
        clock_.Advance(10);
        Audio(audioTs += 480, audioSent += 10);
      }
      videoTs += 40 * 90;
      const uint64_t out = Video(videoTs, audioSent + c.lag);
      longest = std::max(longest, out - last);
      if (out - last != 40) settled = frame + 1;
      last = out;
    }
    EXPECT_EQ(c.longest, longest);
    EXPECT_LE(settled, c.settledWithin);
    // On its audio at the end: placed `lag` after the audio of now.
    EXPECT_NEAR(static_cast<double>(last), static_cast<double>(clock_.NowMs() + c.lag), 30);
  }
}

TEST_F(AvSyncerTest, NoDriftCorrectionWithoutBothSenderTimes) {
  const int32_t audio_sent[] = {kNoSent, 3000, 0};
  const int32_t video_sent[] = {2450, kNoSent, 2450};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    sync_.Reset();
    clock_.Set(10000);
    Audio(48000, 3000);
    ASSERT_EQ(9660u, Video(900000, 2660));
    Audio(48480, audio_sent[i]);  // 10010 now
    clock_.Advance(40);
    EXPECT_EQ(9700u, Video(903600, video_sent[i]));
  }
}

TEST_F(AvSyncerTest, StartingAudioIsPlacedByTheSenderOffsetToVideo) {
  struct Case {
    const char* name;
    int32_t video_sent;
    int32_t audio_sent;
    uint64_t expect;  // video runs at 50000; now is 60000
  };
  const Case cases[] = {
      {"sent 200 ms earlier", 1200, 1000, 49800},
      {"sent before the sender wrap", 100, 65500, 49865},
      {"sent after the sender wrap", 65500, 100, 50135},
      {"difference 20000 taken as is", 21000, 1000, 30000},
      {"difference 20001 taken across the wrap", 21001, 1000, 95534},
      {"difference 25000 taken across the wrap", 30000, 5000, 90535},
      {"difference -19999 taken as is", 1000, 20999, 69999},
      {"difference -20000 gives up: now", 1000, 21000, 60000},
      {"difference -30000 gives up: now", 5000, 35000, 60000},
      {"difference -39999 gives up: now", 1000, 40999, 60000},
      {"difference -40000 taken across the wrap", 1000, 41000, 24465},
      {"audio without a sender time: now", 1200, kNoSent, 60000},
      {"video without a sender time: now", kNoSent, 1000, 60000},
      {"video sender time 0: now", 0, 1000, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync_.Reset();
    clock_.Set(50000);
    ASSERT_EQ(50000u, Video(900000, c.video_sent));
    clock_.Set(60000);
    EXPECT_EQ(c.expect, Audio(48000, c.audio_sent));
  }
}

TEST_F(AvSyncerTest, UserMissingFromTablesRunsOnNow) {
  video_table_.Remove(kUid);
  audio_table_.Remove(kUid);
  clock_.Set(20000);
  EXPECT_EQ(20000u, sync_.OnVideoTs(900000));
  clock_.Set(20500);
  AudioTsResult result = 0;
  EXPECT_EQ(20500u, sync_.OnAudioTs(48000, &result));
  clock_.Advance(40);
  EXPECT_EQ(20040u, sync_.OnVideoTs(903600));
}

TEST_F(AvSyncerTest, EveryAudioFrameAdvancesByTenWhateverItsTime) {
  clock_.Set(30000);
  EXPECT_EQ(30000u, Audio(1000, kNoSent));
  const uint32_t stamps[] = {1000, 0, 0xFFFFFFFFu, 500, 96000, 96000};
  uint64_t expect = 30000;
  for (uint32_t ts : stamps) {
    clock_.Advance(2000);  // neither wall time nor sender time matters
    expect += 10;
    EXPECT_EQ(expect, Audio(ts, static_cast<int32_t>(ts % 60000)));
  }
  // Whatever the caller put in the result kind stays there.
  AudioTsResult result = 7;
  EXPECT_EQ(expect + 10, sync_.OnAudioTs(2000, &result));
  EXPECT_EQ(7, result);
}

TEST_F(AvSyncerTest, RestartedVideoStaysAboveItsLastStop) {
  clock_.Set(70000);
  ASSERT_EQ(70000u, Video(900000, kNoSent));
  clock_.Set(70010);
  ASSERT_EQ(70010u, Audio(48000, 5000));  // video has no sender time: now
  sync_.StopVideo();

  // Aligned 20 ms before audio: 69990, not above the stop at 70000.
  clock_.Set(70050);
  EXPECT_EQ(70001u, Video(990000, 4980));

  // Aligned above the last stop: kept as aligned.
  clock_.Advance(40);
  const uint64_t running = Video(993600, kNoSent);
  EXPECT_EQ(70041u, running);
  sync_.StopVideo();
  sync_.StopVideo();  // a second stop keeps the first one's value
  EXPECT_EQ(running + 1, Video(999000, 4980));
}

TEST_F(AvSyncerTest, RestartedVideoAlignedAboveTheStopKeepsItsPlace) {
  clock_.Set(70000);
  ASSERT_EQ(70000u, Video(900000, kNoSent));
  clock_.Set(70010);
  ASSERT_EQ(70010u, Audio(48000, 5000));
  sync_.StopVideo();
  clock_.Set(70050);
  EXPECT_EQ(70030u, Video(990000, 5020));

  // Aligned exactly onto the last stop: one above it.
  sync_.StopVideo();
  clock_.Advance(100);
  EXPECT_EQ(70031u, Video(999000, 5020));
}

TEST_F(AvSyncerTest, RestartedAudioStaysAboveItsLastStop) {
  clock_.Set(80000);
  ASSERT_EQ(80000u, Video(900000, 7000));
  ASSERT_EQ(80000u, Audio(48000, 7000));
  Audio(48480, 7010);
  Audio(48960, 7020);
  ASSERT_EQ(80030u, Audio(49440, 7030));
  sync_.StopAudio();

  // Aligned at 80010, below the stop at 80030.
  EXPECT_EQ(80031u, Audio(60000, 7010));
  EXPECT_EQ(80041u, Audio(60480, 7020));

  // Aligned exactly onto the last stop: one above it.
  sync_.StopAudio();
  EXPECT_EQ(80042u, Audio(70000, 7041));
}

// A user leaves and comes back under its uid: the service core starts its
// histories afresh, and the stream's synchroniser, kept across the stays,
// places the new stay's audio by the new histories' sender times.
TEST_F(AvSyncerTest, AUserBackFromALeaveIsPlacedByItsNewHistories) {
  clock_.Set(50000);
  ASSERT_EQ(50000u, Video(900000, 3000));
  ASSERT_EQ(50000u, Audio(48000, 3000));
  Audio(48480, 3010);
  sync_.StopVideo();
  sync_.StopAudio();
  video_table_.Remove(kUid);
  audio_table_.Remove(kUid);
  video_table_.Add(kUid);
  audio_table_.Add(kUid);

  clock_.Set(60000);
  ASSERT_EQ(60000u, Video(1800000, 1200));
  clock_.Set(60500);
  EXPECT_EQ(59800u, Audio(96000, 1000)) << "sent 200 ms before the video";
  clock_.Advance(40);
  // 40 ms on, but sent 300 ms after that audio: moved onto it.
  EXPECT_EQ(60100u, Video(1800000 + 3600, 1300));
}

TEST_F(AvSyncerTest, ResetRestartsBothStreams) {
  clock_.Set(40000);
  Audio(48000, kNoSent);
  Audio(48480, kNoSent);
  Video(900000, kNoSent);
  sync_.Reset();
  clock_.Set(45000);
  EXPECT_EQ(45000u, Audio(60000, kNoSent));
  clock_.Set(45100);
  EXPECT_EQ(45100u, Video(990000, kNoSent));
}

TEST(AvSyncerLifetimeTest, DestroyedAfterItsTables) {
  tavro::base::ConfigManager cfg;
  ManualClock clock(1000);
  auto video = std::make_unique<TimeStampTable>(cfg, "video", clock);
  auto audio = std::make_unique<TimeStampTable>(cfg, "audio", clock);
  video->Add(5);
  audio->Add(5);
  auto sync = std::make_unique<AvSyncer>(video.get(), audio.get(), 5u, cfg, clock);
  sync->OnVideoTs(3600);
  AudioTsResult result = 0;
  sync->OnAudioTs(480, &result);
  // The service core drops its tables before its per-user streams.
  video.reset();
  audio.reset();
  sync.reset();
}

// Decoded video and audio arrive on different engine threads while the
// transport fills the tables and the stream stops and restarts.
TEST(AvSyncerConcurrencyTest, VideoAudioStopsAndInsertsFromDifferentThreads) {
  tavro::base::ConfigManager cfg;
  ManualClock clock(1000);
  TimeStampTable video(cfg, "video", clock);
  TimeStampTable audio(cfg, "audio", clock);
  video.Add(9);
  audio.Add(9);
  AvSyncer sync(&video, &audio, 9, cfg, clock);
  constexpr int kFrames = 5000;

  std::atomic<bool> bad{false};
  std::thread transport([&] {
    for (int i = 0; i < kFrames; ++i) {
      if (auto p = video.GetPeer(9)) p->Insert(i * 3600u, (i * 40u) % 65535u);
      if (auto p = audio.GetPeer(9)) p->Insert(i * 480u, (i * 10u) % 65535u);
      clock.Advance(1);
    }
  });
  std::thread video_thread([&] {
    uint64_t last = 0;
    for (int i = 0; i < kFrames; ++i) {
      const uint64_t ts = sync.OnVideoTs(i * 3600u);
      if (ts == 0) bad.store(true);
      last = ts;
    }
    (void)last;
  });
  std::thread audio_thread([&] {
    AudioTsResult result = 0;
    for (int i = 0; i < kFrames; ++i) {
      if (sync.OnAudioTs(i * 480u, &result) == 0) bad.store(true);
    }
  });
  std::thread control([&] {
    for (int i = 0; i < 200; ++i) {
      if (i % 3 == 0) sync.StopVideo();
      if (i % 5 == 0) sync.StopAudio();
      if (i % 7 == 0) {
        video.Add(9);
        audio.Remove(9);
        audio.Add(9);
      }
      std::this_thread::yield();
    }
  });
  transport.join();
  video_thread.join();
  audio_thread.join();
  control.join();
  EXPECT_FALSE(bad.load());
}

}  // namespace
}  // namespace recording
}  // namespace tavro
