// Writer choice and switch, stream-start reports, status, split, cleanup
// and destruction of a per-user stream.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core_service/tests/peer_stream_test_doubles.h"

namespace tavro {
namespace recording {
namespace testing {
namespace {

using Lines = std::vector<std::string>;

struct SelectionRow {
  const char* name;
  bool mix;
  int avsync_type;
  uint32_t decode_audio;  // non-zero: the host gives no transport observer
  Lines made;
  Lines reached;  // writers an unconditional writer call reaches
  int sync_step;  // local-time step of two audio frames at a standing clock
};

TEST_F(PeerStreamTest, WriterSelectionByModeAndSyncType) {
  const SelectionRow rows[] = {
      {"mix any type", true, 2, 0, {"Legacy"}, {"Legacy"}, 0},
      {"type 0", false, 0, 0, {"Legacy"}, {"Legacy"}, 0},
      {"type 1 both", false, 1, 0, {"MediaFile", "MediaFile2"}, {"MediaFile", "MediaFile2"}, -1},
      {"type 2 observed", false, 2, 0, {"MediaFile2"}, {"MediaFile2"}, 10},
      {"type 2 unobserved", false, 2, 1, {"Legacy"}, {"Legacy"}, -1},
      {"type 3", false, 3, 0, {}, {}, -1},
      {"type -1", false, -1, 0, {}, {}, -1},
  };
  for (const SelectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    calls.clear();
    host.settings = PeerStreamSettings();
    host.settings.mix = row.mix;
    host.settings.decode_audio = row.decode_audio;
    host.avsync_type = row.avsync_type;
    host.resetWriters();
    make(row.mix ? 0 : 7);
    EXPECT_EQ(host.made(), row.made);

    stream->PeerStreamUpdateUserOfflineStatePerJoin(false, 5);
    Lines want;
    for (const std::string& w : row.reached) want.push_back(w + ".UpdateUserOfflineStatePerJoin 0");
    EXPECT_EQ(calls.lines(), want);

    if (row.sync_step >= 0) {
      // No main graph: files mode writes the PCM through the current writer.
      const MediaFileKind kind =
          row.made.back() == "Legacy" ? MediaFileKind::kLegacyMediaFile : MediaFileKind::kMediaFile2;
      std::shared_ptr<RecordingWriter> w = host.writer(kind);
      ASSERT_TRUE(w);
      if (row.mix) {
        host.user_joined = true;
        host.has_user_audio = true;
        mixedAudio(1);
        mixedAudio(2);
      } else {
        audio();
        audio();
      }
      ASSERT_EQ(w->audio_ts.size(), 2u);
      if (!row.mix) {
        EXPECT_EQ(w->audio_ts[1] - w->audio_ts[0], static_cast<unsigned>(row.sync_step));
      }
    }
    stream.reset();
  }
}

struct SwitchRow {
  const char* name;
  int avsync_type;
  uint32_t decode_video;  // 2 takes the transport observer away
  std::vector<unsigned char> reports;  // one audio frame each
  Lines writer_calls;
  size_t notices;
  size_t downgrades;
  size_t kept;
};

// A sender that answers none of the key-frame requests: the engine tells the
// user's stream, whose current writer puts the line in the information file.
TEST_F(PeerStreamTest, AKeyFrameNeverSentReachesTheCurrentWriter) {
  host.avsync_type = 0;
  host.resetWriters();
  make();
  calls.clear();
  stream->onKeyFrameUnanswered(12000);
  EXPECT_EQ(calls.take("noteUnansweredKeyFrame"), Lines{"Legacy.noteUnansweredKeyFrame 12000"});
  // So does a video payload not of the form of its codec.
  stream->onVideoPayloadUnreadable();
  EXPECT_EQ(calls.take("noteUnreadableVideo"), Lines{"Legacy.noteUnreadableVideo"});
}

TEST_F(PeerStreamTest, SenderTypeSwitchesTheCurrentWriter) {
  const SwitchRow rows[] = {
      {"type 1, first report 1", 1, 0, {1, 1},
       {"MediaFile.WriteAudio 960x1", "MediaFile.WriteAudio 960x1"}, 1, 0, 0},
      {"type 1, first report 0", 1, 0, {0}, {"MediaFile2.WriteAudio 960x1"}, 1, 0, 0},
      {"type 1, downgrade freezes", 1, 0, {1, 0, 1},
       {"MediaFile.WriteAudio 960x1", "MediaFile.stopVideo", "MediaFile.stopAudio",
        "MediaFile2.WriteAudio 960x1", "MediaFile2.WriteAudio 960x1"},
       2, 1, 0},
      {"type 0 ignores reports", 0, 0, {1, 0, 2},
       {"Legacy.WriteAudio 960x1", "Legacy.WriteAudio 960x1", "Legacy.WriteAudio 960x1"}, 0, 0, 0},
      {"type 2, report 2 records only, then 0", 2, 2, {2, 0, 1},
       {"Legacy.WriteAudio 960x1", "Legacy.stopVideo", "Legacy.stopAudio",
        "Legacy.WriteAudio 960x1", "Legacy.WriteAudio 960x1"},
       2, 1, 0},
      // Slot A is empty for type 2: the writer stays.
      {"type 2, report 1 keeps the writer", 2, 0, {1, 1},
       {"MediaFile2.WriteAudio 960x1", "MediaFile2.WriteAudio 960x1"}, 1, 0, 1},
  };
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(row.name);
    host.settings = PeerStreamSettings();
    host.settings.decode_video = row.decode_video;
    host.avsync_type = row.avsync_type;
    make();
    calls.clear();
    const size_t notices0 = log.count("pre_avsync:");
    const size_t kept0 = log.count("writer kept");
    const size_t downgrades0 = log.count("Really? Downgrade avsync type to v0");
    for (unsigned char r : row.reports) audio(0, r);
    EXPECT_EQ(calls.writerLines(), row.writer_calls);
    EXPECT_EQ(log.count("pre_avsync:") - notices0, row.notices);
    EXPECT_EQ(log.count("Really? Downgrade avsync type to v0") - downgrades0, row.downgrades);
    EXPECT_EQ(log.count("writer kept") - kept0, row.kept);
    stream.reset();
  }
}

TEST_F(PeerStreamTest, MismatchIsLoggedOnEveryReportAboveTheConfiguredType) {
  host.avsync_type = 1;
  make();
  audio(0, 2);
  audio(0, 2);
  EXPECT_EQ(log.count("AVsyncMode mismatch avsync_typeavSyncMode:1 less than avsyncType:2"), 2u);
  EXPECT_EQ(log.count("pre_avsync:-1,avsync:2"), 1u);
  // Neither writer was chosen: a report of 2 switches nothing.
  EXPECT_TRUE(calls.starting("MediaFile").empty());
}

TEST_F(PeerStreamTest, StreamStartAndStopReportsAlternate) {
  make();
  stream->startVideoRecord();
  stream->startVideoRecord();
  stream->stopVideoRecord();
  stream->stopVideoRecord();  // no start before it: no report
  stream->startAudioRecord();
  stream->startAudioRecord();
  stream->stopAudioRecord();
  stream->startAudioRecord();
  EXPECT_EQ(calls.starting("event."),
            (Lines{"event.videoStart uid7", "event.videoStop uid7", "event.audioStart uid7",
                   "event.audioStop uid7", "event.audioStart uid7"}));
  EXPECT_EQ(log.count("startVideoRecord uid:7"), 2u);
  EXPECT_EQ(log.count("stopVideoRecord uid:7"), 2u);
}

struct LifecycleRow {
  const char* name;
  bool mix;
  unsigned int uid;
  bool audio_only;
  bool video_only;
  uint32_t decode_audio;
  Lines start_audio;  // startAudioRecord, then startVideoRecord
  Lines stop_audio;   // stopAudioRecord
};

TEST_F(PeerStreamTest, StartAndStopByModeTable) {
  const LifecycleRow rows[] = {
      {"individual", false, 7, false, false, 0,
       {"event.audioStart uid7", "Legacy.startAudio", "event.videoStart uid7"},
       {"event.audioStop uid7", "Legacy.stopAudio", "Legacy.releaseAACEncoder"}},
      {"raw audio starts no writer", false, 7, false, false, 1,
       {"event.audioStart uid7", "event.videoStart uid7"},
       {"event.audioStop uid7", "Legacy.stopAudio", "Legacy.releaseAACEncoder"}},
      {"mix remote only reports", true, 7, false, false, 0,
       {"event.audioStart uid7", "event.videoStart uid7"}, {"event.audioStop uid7"}},
      {"mix composed reports with frames", true, 0, false, false, 0, {"Legacy.startAudio"},
       {"Legacy.stopAudio", "Legacy.releaseAACEncoder"}},
      {"audio only takes no video", false, 7, true, false, 0,
       {"event.audioStart uid7", "Legacy.startAudio"},
       {"event.audioStop uid7", "Legacy.stopAudio", "Legacy.releaseAACEncoder"}},
      {"video only ignores the audio stop", false, 7, false, true, 0,
       {"event.audioStart uid7", "Legacy.startAudio", "event.videoStart uid7"}, {}},
  };
  for (const LifecycleRow& row : rows) {
    SCOPED_TRACE(row.name);
    host.settings = PeerStreamSettings();
    host.settings.mix = row.mix;
    host.settings.audio_only = row.audio_only;
    host.settings.video_only = row.video_only;
    host.settings.decode_audio = row.decode_audio;
    host.avsync_type = 0;
    make(row.uid);
    calls.clear();
    stream->startAudioRecord();
    stream->startVideoRecord();
    EXPECT_EQ(calls.lines(), row.start_audio);
    calls.clear();
    stream->stopAudioRecord();
    EXPECT_EQ(calls.lines(), row.stop_audio);
    stream.reset();
  }
}

TEST_F(PeerStreamTest, StopsReachGraphsWritersAndTheEndOfTheSession) {
  host.avsync_type = 1;  // two writers, no current one
  host.buildGraphs(true, true, true);
  make();
  keyFrame(107, 1);  // the main graph has seen video: its stop is passed on
  clock.advance(40);
  keyFrame(107, 2);
  mixedAudio();       // ignored: not mix mode
  host.clearRecords();
  calls.clear();

  stream->stopVideoRecord();
  // The picture held for the next one goes out before the video's end.
  EXPECT_EQ(host.briefs(), (Lines{"main v1 pic1", "main event2"}));
  EXPECT_EQ(calls.lines(), (Lines{"MediaFile.stopVideo", "MediaFile2.stopVideo"}));

  host.clearRecords();
  calls.clear();
  stream->cleanupSession();
  // The snapshot graph keeps its stream.
  EXPECT_EQ(host.briefs(), (Lines{"main event3", "secondary event3"}));
  EXPECT_EQ(calls.lines(), (Lines{"MediaFile.cleanupSession", "MediaFile2.cleanupSession"}));

  // First-frame lines come again after a cleanup.
  EXPECT_EQ(log.count("has video, payload_type:107"), 1u);
  keyFrame(107, 3);
  EXPECT_EQ(log.count("has video, payload_type:107"), 2u);
}

TEST_F(PeerStreamTest, AudioStopEndsAudioInBothGraphsOnlyOnceAudioWasSeen) {
  host.buildGraphs(true, true, false);
  make();
  stream->stopAudioRecord();
  EXPECT_TRUE(host.briefs().empty());
  audio();  // PCM to the secondary graph, AAC to the main graph
  host.clearRecords();
  stream->stopAudioRecord();
  EXPECT_EQ(host.briefs(), (Lines{"main event1", "secondary event1"}));
}

// The mixer may hand over one more block of the composed audio after its
// recording stopped at the leave: it starts no new file; a new start takes
// blocks again.
TEST_F(PeerStreamTest, ComposedAudioAfterItsStopReachesNoGraphUntilItStartsAgain) {
  host.settings.mix = true;
  host.buildGraphs(true, false, false);
  make(0);
  host.user_joined = true;
  host.has_user_audio = true;
  mixedAudio();
  EXPECT_EQ(host.briefs(), (Lines{"main a105"}));
  stream->stopAudioRecord();
  host.clearRecords();
  mixedAudio();
  EXPECT_TRUE(host.briefs().empty());
  stream->startAudioRecord();
  mixedAudio();
  EXPECT_EQ(host.briefs(), (Lines{"main a105"}));
}

struct StatusStep {
  PeerStream::userEvent event;
  bool value;
  Lines writer_calls;
};

TEST_F(PeerStreamTest, StatusFlagsTellTheWritersTheMuteState) {
  host.avsync_type = 1;  // both slots get the calls, slot A first
  make();
  const StatusStep steps[] = {
      {PeerStream::USER_STATUS_ONLINE, true,
       {"MediaFile.set_video_mute 0", "MediaFile.set_audio_mute 0", "MediaFile2.set_video_mute 0",
        "MediaFile2.set_audio_mute 0"}},
      {PeerStream::USER_STATUS_MUTE_VIDEO, true,
       {"MediaFile.set_video_mute 1", "MediaFile.set_audio_mute 0", "MediaFile2.set_video_mute 1",
        "MediaFile2.set_audio_mute 0"}},
      {PeerStream::USER_STATUS_MUTE_VIDEO, true, {}},  // unchanged
      {PeerStream::USER_STATUS_ENABLE_LOCAL_AUDIO, false,
       {"MediaFile.set_video_mute 1", "MediaFile.set_audio_mute 1", "MediaFile2.set_video_mute 1",
        "MediaFile2.set_audio_mute 1"}},
      {static_cast<PeerStream::userEvent>(9), true, {}},
      // Going offline resets every flag, so nothing is muted any more.
      {PeerStream::USER_STATUS_ONLINE, false,
       {"MediaFile.set_video_mute 0", "MediaFile.set_audio_mute 0", "MediaFile2.set_video_mute 0",
        "MediaFile2.set_audio_mute 0"}},
      {PeerStream::USER_STATUS_ONLINE, false, {}},
  };
  size_t notices = 0;
  for (const StatusStep& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.event));
    calls.clear();
    EXPECT_TRUE(stream->setStatus(step.event, step.value));
    EXPECT_EQ(calls.lines(), step.writer_calls);
    if (!step.writer_calls.empty()) notices += 2;
    EXPECT_EQ(log.count("status changed uid:7"), notices);
  }
  EXPECT_FALSE(stream->isOnline());
  EXPECT_EQ(log.count("isMuteAudio:0 enabledAudio:1 enabledLocalAudio:0 online:1"), 1u);
}

TEST_F(PeerStreamTest, SplitComesOneIntervalAfterTheFirstCall) {
  host.buildGraphs(true, true, false);
  make();
  stream->setSplit(0);
  stream->setSplit(10);
  clock.advance(9999);
  stream->setSplit(10);
  EXPECT_TRUE(host.briefs().empty());
  clock.advance(1);
  stream->setSplit(10);
  EXPECT_EQ(host.briefs(), (Lines{"main event4", "secondary event4"}));
  clock.advance(5000);
  stream->setSplit(10);
  EXPECT_EQ(host.briefs().size(), 2u);
  EXPECT_TRUE(calls.starting("Legacy.set_split").empty());  // writers split by themselves
}

TEST_F(PeerStreamTest, ClearFileInfoNeedsACurrentWriter) {
  host.avsync_type = 1;
  make();
  stream->clearFileInfo();
  EXPECT_EQ(log.count("uid:7,imf_ is null"), 1u);
  EXPECT_TRUE(calls.lines().empty());
  audio(0, 1);
  calls.clear();
  stream->clearFileInfo();
  EXPECT_EQ(calls.lines(), (Lines{"MediaFile.clear_file_info"}));
  EXPECT_EQ(stream->videoGlicheCnt(), 7);
}

TEST_F(PeerStreamTest, CountersForTheServiceCore) {
  make();
  audio();
  keyFrame(107, 1);
  deltaFrame(107, 2);
  EXPECT_EQ(stream->counter(PeerStream::PCM_COUNT), 1u);
  EXPECT_EQ(stream->counter(PeerStream::YUV_COUNT), 2u);
  EXPECT_EQ(stream->counter(PeerStream::H264_COUNT), 2u);
  EXPECT_EQ(stream->counter(PeerStream::JPG_COUNT), 0u);
  EXPECT_EQ(stream->addCounter(PeerStream::JOIN_COUNT), 1u);
  stream->setCounter(PeerStream::PCM_CONFIRM_COUNT, 9);
  stream->resetReportCounters();
  EXPECT_EQ(stream->counter(PeerStream::PCM_COUNT), 0u);
  EXPECT_EQ(stream->counter(PeerStream::PCM_CONFIRM_COUNT), 0u);
  EXPECT_EQ(stream->counter(PeerStream::JOIN_COUNT), 1u);  // not a report counter
  EXPECT_EQ(stream->audioFramesReceived(), 1u);
  EXPECT_EQ(stream->videoFramesReceived(), 2u);
}

TEST_F(PeerStreamTest, DestroyedAfterItsGraphsTouchesNone) {
  host.buildGraphs(true, true, true);
  host.settings.decode_video = 5;
  host.avsync_type = 2;
  make();
  keyFrame(107, 1);  // held back in the main and snapshot dispatchers
  clock.advance(40);
  deltaFrame(107, 2);
  host.destroyGraphs();
  stream.reset();  // releases the held frames without pushing them
  SUCCEED();
}

// The audio thread encodes into the stream's AAC buffer with the writer's
// encoder while the service stops and restarts audio.
TEST_F(PeerStreamTest, AudioStopReleasesTheEncoderOnlyBetweenFrames) {
  host.buildGraphs(true, false, false);
  host.avsync_type = 0;
  make();
  std::shared_ptr<RecordingWriter> w = host.writer(MediaFileKind::kLegacyMediaFile);
  ASSERT_TRUE(w);
  w->log_calls = false;
  w->encode_rounds = 64;
  base::log_config::set_enabled_level(base::WARN_LOG);  // keeps the loop fast
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread audio_thread([&] {
    std::vector<uint8_t> pcm(1920, 0);
    for (int i = 0; i < 200000 && !done.load(); ++i) {
      stream->onDecodeAudio(0, 0, 2, pcm.data(), static_cast<unsigned>(pcm.size()), 48000);
      frames.fetch_add(1);
    }
  });
  // Stop and restart for as long as the audio thread runs a few thousand
  // frames, both bounded.
  for (int i = 0; i < 200000 && frames.load() < 15000; ++i) {
    stream->stopAudioRecord();
    stream->startAudioRecord();
  }
  done = true;
  audio_thread.join();
  EXPECT_FALSE(w->released_during_encode.load());
}

// The engine's audio thread hands a user's audio over and goes on: the
// encode runs elsewhere, in the order given, and a stream that goes writes
// all of it first, a burst that is no whole number of hand-overs too.
TEST_F(PeerStreamTest, AudioIsEncodedOffTheCallersThreadInOrderAndAllBeforeTheStreamGoes) {
  host.buildGraphs(true, false, false);
  host.avsync_type = 0;
  make();
  std::shared_ptr<RecordingWriter> w = host.writer(MediaFileKind::kLegacyMediaFile);
  ASSERT_TRUE(w);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> onCaller{0};
  w->on_encode = [&] {
    if (std::this_thread::get_id() == caller) ++onCaller;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
  };
  constexpr int kCalls = 2 * PeerStream::kAudioBatch + 2;
  static_assert(kCalls % PeerStream::kAudioBatch != 0, "a part batch at the end");
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> pcm(960, 0);
  for (int i = 0; i < kCalls; ++i) {
    stream->onDecodeAudio(static_cast<unsigned>(i * 480), 0, 1, pcm.data(), 960, 48000);
    clock.advance(10);
  }
  // Every call came back while the first encode was still held.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(host.records().empty());
  {
    std::lock_guard<std::mutex> lock(m);
    open = true;
  }
  cv.notify_all();
  stream.reset();
  EXPECT_EQ(onCaller.load(), 0);
  const std::vector<GraphRecord> got = host.records();
  ASSERT_EQ(got.size(), static_cast<size_t>(kCalls));
  for (int i = 1; i < kCalls; ++i) EXPECT_EQ(got[i].pts - got[i - 1].pts, 10) << i;
}

// Both engine threads report the sender's type and write through the
// current writer while the other one may be switching it.
TEST_F(PeerStreamTest, AudioAndVideoThreadsShareTheWriterSwitch) {
  host.avsync_type = 1;
  host.settings.decode_video = 5;  // no graphs: video goes to the writer too
  for (int round = 0; round < 40; ++round) {
    make();
    std::thread video_thread([&] {
      std::vector<uint8_t> f = h264DeltaFrame();
      for (int i = 0; i < 30; ++i) {
        stream->onDecodeVideo(0, 107, f.data(), static_cast<unsigned>(f.size()),
                              frameInfo(0, i + 1, 320, 240, 0, i < 15 ? 1 : 0));
      }
    });
    std::thread audio_thread([&] {
      for (int i = 0; i < 30; ++i) audio(0, i < 10 ? 1 : 0);
    });
    video_thread.join();
    audio_thread.join();
    calls.clear();
    audio(0, 1);  // frozen on the second writer
    EXPECT_EQ(calls.writerLines(), (Lines{"MediaFile2.WriteAudio 960x1"}));
    stream.reset();
  }
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
