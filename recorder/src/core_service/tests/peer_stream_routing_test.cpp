// Where a per-user stream sends each frame, by mode, and what it stamps,
// counts and reports on the way.
#include "core_service/tests/peer_stream_test_doubles.h"

#include <future>

namespace tavro {
namespace recording {
namespace testing {
namespace {

using Lines = std::vector<std::string>;

class RoutingTest : public PeerStreamTest {
 protected:
  // Graph records, then writer media calls, then queued packets.
  // What arrived since the last call.
  Lines destinations() {
    Lines out = host.briefs();
    host.clearRecords();
    for (const std::string& l : calls.take(".Write")) out.push_back(l);
    for (const auto& p : host.takePackets()) out.push_back("packet " + std::to_string(p->uri));
    return out;
  }
  void reset() {
    stream.reset();
    host.destroyGraphs();
    host.clearRecords();
    host.resetWriters();
    host.takePackets();
    calls.clear();
    host.has_user_audio = false;
    host.engine_debug = false;
    host.session_active = true;
    host.user_joined = true;
  }
  // Two key frames 40 ms apart: the dispatchers hold the newest frame back.
  void twoKeyFrames(uint8_t pt, bool composed = false) {
    for (uint8_t tag = 1; tag <= 2; ++tag) {
      std::vector<uint8_t> f = h264KeyFrame(320, 240, tag);
      const TavroRTC::VFrameInfo info = frameInfo(2, tag, 320, 240);
      if (composed) {
        stream->onEncodeVideo(0, pt, f.data(), static_cast<unsigned>(f.size()), info);
      } else {
        stream->onDecodeVideo(0, pt, f.data(), static_cast<unsigned>(f.size()), info);
      }
      clock.advance(40);
    }
  }
  static size_t keyFrameBytes() { return h264KeyFrame(320, 240).size(); }
};

struct AudioRow {
  const char* name;
  bool mix;
  unsigned int uid;
  bool main;
  bool secondary;
  uint32_t decode_audio;
  const char* audio_only_recorder;
  Lines want;
};

TEST_F(RoutingTest, AudioGoesWhereTheModeSays) {
  const AudioRow rows[] = {
      {"files: AAC to the main graph", false, 7, true, false, 0, "", {"main a101"}},
      {"files: PCM to the secondary graph first", false, 7, true, true, 0, "",
       {"secondary a105", "main a101"}},
      {"files without a main graph: the writer", false, 7, false, false, 0, "",
       {"Legacy.WriteAudio 960x1"}},
      {"AAC frames for the library", false, 7, true, true, 1, "", {"packet 9"}},
      {"PCM frames: nothing here", false, 7, true, true, 2, "", {}},
      {"mix, remote user: nothing", true, 7, true, true, 0, "", {}},
      {"mix, composed: PCM to both graphs", true, 0, true, true, 0, "",
       {"secondary a105", "main a105"}},
      {"mix, composed, mp3 recorder: secondary only", true, 0, true, true, 0, "mp3",
       {"secondary a105"}},
      {"mix, composed without graphs: the writer", true, 0, false, false, 0, "",
       {"Legacy.WriteAudio 1920x2"}},
  };
  for (const AudioRow& row : rows) {
    SCOPED_TRACE(row.name);
    host.settings = PeerStreamSettings();
    host.settings.mix = row.mix;
    host.settings.decode_audio = row.decode_audio;
    host.settings.audioOnlyRecorder = row.audio_only_recorder;
    host.avsync_type = 0;
    host.buildGraphs(row.main, row.secondary, false);
    make(row.uid);
    if (row.mix && row.uid == 0) {
      host.has_user_audio = true;
      EXPECT_EQ(mixedAudio(5), 0);
    } else {
      EXPECT_EQ(audio(), 0);
    }
    EXPECT_EQ(destinations(), row.want);
    reset();
  }
}

struct VideoRow {
  const char* name;
  bool mix;
  unsigned int uid;
  bool main;
  bool snapshot;
  uint32_t decode_video;
  uint8_t payload;
  Lines want;
};

TEST_F(RoutingTest, VideoGoesWhereTheModeSays) {
  const std::string write107 = "Legacy.WriteVideo pt=107 bytes=" + std::to_string(keyFrameBytes());
  const VideoRow rows[] = {
      {"files: H.264 to the main graph", false, 7, true, false, 0, 107, {"main v1 pic1"}},
      {"files: VP8 to the main graph", false, 7, true, false, 0, 100, {"main v0 pic1"}},
      {"files without a main graph: dropped", false, 7, false, false, 0, 107, {}},
      {"raw H.264 packets", false, 7, true, false, 1, 127, {"packet 11", "packet 11"}},
      {"raw H.265 packets", false, 7, true, false, 1, 109, {"packet 50", "packet 50"}},
      {"raw VP8: no packet", false, 7, true, false, 1, 100, {}},
      {"YUV frames: nothing here", false, 7, true, true, 2, 107, {}},
      {"JPEG frames: snapshot graph", false, 7, true, true, 3, 107, {"snapshot v1 pic1"}},
      {"JPEG files: snapshot graph", false, 7, true, true, 4, 107, {"snapshot v1 pic1"}},
      {"files and JPEG files", false, 7, true, true, 5, 107,
       {"snapshot v1 pic1", "main v1 pic1"}},
      {"files and JPEG files without a main graph", false, 7, false, true, 5, 107,
       {"snapshot v1 pic1", write107, write107}},
      {"payload 47 is refused", false, 7, true, true, 5, 47, {}},
      {"mix, remote user, JPEG files", true, 7, true, true, 5, 107, {"snapshot v1 pic1"}},
      {"mix, remote user, files", true, 7, true, true, 0, 107, {}},
      {"mix, composed: main graph", true, 0, true, true, 0, 107, {"main v1 pic1"}},
      {"mix, composed without graphs: the writer", true, 0, false, false, 0, 107,
       {write107, write107}},
  };
  for (const VideoRow& row : rows) {
    SCOPED_TRACE(row.name);
    host.settings = PeerStreamSettings();
    host.settings.mix = row.mix;
    host.settings.decode_video = row.decode_video;
    host.avsync_type = 0;
    host.buildGraphs(row.main, false, row.snapshot);
    make(row.uid);
    twoKeyFrames(row.payload, row.mix && row.uid == 0);
    EXPECT_EQ(destinations(), row.want);
    reset();
  }
}

// Each axis routes on its own: the audio of a row depends only on mix and
// decode_audio, its video only on mix and decode_video.
TEST_F(RoutingTest, DecodeAudioByDecodeVideoByMix) {
  const std::map<std::pair<bool, uint32_t>, Lines> audio_want = {
      {{false, 0}, {"main a101"}}, {{false, 1}, {"packet 9"}}, {{false, 2}, {}},
      {{true, 0}, {}},             {{true, 1}, {}},            {{true, 2}, {}},
  };
  const std::map<std::pair<bool, uint32_t>, Lines> video_want = {
      {{false, 0}, {"main v1 pic1"}},
      {{false, 1}, {"packet 11", "packet 11"}},
      {{false, 2}, {}},
      {{false, 3}, {"snapshot v1 pic1"}},
      {{false, 4}, {"snapshot v1 pic1"}},
      {{false, 5}, {"snapshot v1 pic1", "main v1 pic1"}},
      {{true, 0}, {}},
      {{true, 1}, {}},
      {{true, 2}, {}},
      {{true, 3}, {}},
      {{true, 4}, {}},
      {{true, 5}, {"snapshot v1 pic1"}},
  };
  for (bool mix : {false, true}) {
    for (uint32_t da = 0; da <= 2; ++da) {
      for (uint32_t dv = 0; dv <= 5; ++dv) {
        SCOPED_TRACE("mix " + std::to_string(mix) + " decode_audio " + std::to_string(da) +
                     " decode_video " + std::to_string(dv));
        host.settings = PeerStreamSettings();
        host.settings.mix = mix;
        host.settings.decode_audio = da;
        host.settings.decode_video = dv;
        host.avsync_type = 2;  // the default: synchronised when the host observes
        // As the service builds them: main graph always, snapshots for 3..5.
        host.buildGraphs(true, false, dv >= 3);
        make(7);
        audio();
        EXPECT_EQ(destinations(), audio_want.at({mix, da}));
        twoKeyFrames(107);
        EXPECT_EQ(destinations(), video_want.at({mix, dv}));

        if (mix) {
          // The remote audio above lets the composed stream's audio through.
          EXPECT_TRUE(host.has_user_audio.load());
          PeerStream composed(log.cfg, &host, 0, cfg_setting, &events, clock);
          std::vector<uint8_t> pcm(1920, 0);
          composed.onEncodeAudio(0, 0, 2, pcm.data(), 1920);
          EXPECT_EQ(destinations(), (Lines{"main a105"}));
        }
        reset();
      }
    }
  }
}

TEST_F(RoutingTest, ComposedStreamWaitsForAUserWithAudio) {
  host.settings.mix = true;
  host.buildGraphs(true, false, false);
  host.user_joined = false;
  make(0);
  PeerStream remote(log.cfg, &host, 9, cfg_setting, &events, clock);
  mixedAudio();
  EXPECT_TRUE(destinations().empty());
  host.user_joined = true;
  mixedAudio();
  EXPECT_TRUE(destinations().empty());  // nobody has sent audio yet
  std::vector<uint8_t> pcm(960, 0);
  remote.onDecodeAudio(0, 0, 1, pcm.data(), 960, 48000);
  remote.onDecodeAudio(0, 0, 1, pcm.data(), 960, 48000);
  EXPECT_EQ(host.set_has_user_audio_calls.load(), 1);
  EXPECT_EQ(log.count("onDecodeAudio, set has user audio."), 1u);
  mixedAudio();
  EXPECT_EQ(destinations(), (Lines{"main a105"}));
  // The composed stream's own decoded audio never sets the flag.
  host.has_user_audio = false;
  audio();
  EXPECT_FALSE(host.has_user_audio.load());
}

struct GateRow {
  const char* name;
  bool session_active;
  bool user_joined;
  bool has_user_audio;
  bool video_only;
  bool audio_only;
  bool engine_debug;
  bool active;
  bool audio_passes;
  bool video_passes;
};

TEST_F(RoutingTest, ComposedStreamGates) {
  const GateRow rows[] = {
      {"all set", true, true, true, false, false, false, true, true, true},
      {"session not active", false, true, true, false, false, false, true, false, false},
      {"no user joined", true, false, true, false, false, false, true, false, false},
      {"no user audio yet", true, true, false, false, false, false, true, false, true},
      {"video only", true, true, true, true, false, false, true, false, true},
      {"audio only", true, true, true, false, true, false, true, true, false},
      {"engine debug", true, true, true, false, false, true, true, false, false},
      {"recording stopped", true, true, true, false, false, false, false, false, false},
  };
  for (const GateRow& row : rows) {
    SCOPED_TRACE(row.name);
    host.settings = PeerStreamSettings();
    host.settings.mix = true;
    host.settings.video_only = row.video_only;
    host.settings.audio_only = row.audio_only;
    host.session_active = row.session_active;
    host.user_joined = row.user_joined;
    host.engine_debug = row.engine_debug;
    host.buildGraphs(true, false, false);
    make(0);
    host.has_user_audio = row.has_user_audio;
    stream->setAudioActive(row.active);
    stream->setVideoActive(row.active);
    mixedAudio();
    mixedAudio();
    twoKeyFrames(107, true);
    Lines want;
    if (row.audio_passes) want.insert(want.end(), {"main a105", "main a105"});
    if (row.video_passes) want.push_back("main v1 pic1");
    EXPECT_EQ(destinations(), want);
    Lines starts;
    if (row.video_passes) starts.push_back("event.videoStart uid0");
    if (row.audio_passes) starts.push_back("event.audioStart uid0");
    std::vector<std::string> got = calls.starting("event.");
    std::sort(got.begin(), got.end());
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(got, starts);  // one start per kind, with the first frame
    reset();
  }
}

TEST_F(RoutingTest, InactiveOrDebugStreamsDropFrames) {
  host.buildGraphs(true, false, false);
  make();
  stream->setAudioActive(false);
  stream->setVideoActive(false);
  audio();
  twoKeyFrames(107);
  EXPECT_TRUE(destinations().empty());
  EXPECT_EQ(stream->counter(PeerStream::PCM_COUNT), 1u);  // counted all the same
  EXPECT_EQ(stream->videoFramesReceived(), 2u);

  stream->setAudioActive(true);
  host.engine_debug = true;
  audio();
  EXPECT_EQ(stream->counter(PeerStream::PCM_COUNT), 1u);
  EXPECT_TRUE(destinations().empty());
  host.engine_debug = false;
  host.session_active = false;
  audio();
  EXPECT_TRUE(destinations().empty());
}

TEST_F(RoutingTest, NoAacDispatchedUntilTheEncoderHasAFrame) {
  host.buildGraphs(true, false, false);
  host.writer_aac_warmup = 2;
  host.writer_aac_delay_ms = 42;
  make();
  audio();
  audio();
  EXPECT_TRUE(destinations().empty());
  audio();
  const std::vector<GraphRecord> got = host.records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].codecType, Corvel2::CODEC_TYPE_AAC_DATA);
  EXPECT_EQ(got[0].bytes.size(), 100u);
  // The unit carries samples the encoder took 42 ms before these.
  EXPECT_EQ(got[0].pts, static_cast<int64_t>(clock.NowMs()) - 42);
}

// Stamps by arrival: calls held up behind a slow one come in a burst, and
// the first unit's samples came with the first call, not with the one that
// made the encoder hand the unit over.
TEST_F(RoutingTest, AacUnitTakesTheArrivalOfItsFirstSample) {
  for (uint32_t decode_audio : {0u, 1u}) {
    SCOPED_TRACE(decode_audio);
    host.settings.decode_audio = decode_audio;
    host.buildGraphs(true, false, false);
    host.writer_aac_warmup = 5;
    host.writer_aac_delay_ms = 50;  // the unit starts 50 ms before these samples
    make();
    const uint64_t t0 = clock.NowMs();
    audio();
    clock.advance(60);  // the next five all come now
    for (int i = 0; i < 5; ++i) audio();
    int64_t stamp = -1;
    if (decode_audio == 0) {
      const std::vector<GraphRecord> got = host.records();
      ASSERT_EQ(got.size(), 1u);
      stamp = got[0].pts;
    } else {
      std::vector<std::unique_ptr<base::packet>> packets = host.takePackets();
      ASSERT_EQ(packets.size(), 1u);
      auto* aac = dynamic_cast<protocol::aac_frame*>(packets[0].get());
      ASSERT_NE(aac, nullptr);
      stamp = static_cast<int64_t>(aac->frame_ms);
    }
    EXPECT_EQ(stamp, static_cast<int64_t>(t0));
    reset();
  }
}

// An encoder that claims more bytes than the buffer holds gets nothing read
// past the buffer.
TEST_F(RoutingTest, AnOversizedAacFrameIsDropped) {
  for (uint32_t decode_audio : {0u, 1u}) {
    SCOPED_TRACE(decode_audio);
    host.settings.decode_audio = decode_audio;
    host.buildGraphs(true, false, false);
    make();
    host.writer(MediaFileKind::kLegacyMediaFile)->aac_bytes = 20000;
    audio();
    EXPECT_TRUE(destinations().empty());
    EXPECT_EQ(log.count("uid:7 aac frame of 20000 bytes dropped"), decode_audio + 1);
    reset();
  }
}

TEST_F(RoutingTest, AacNeedsACurrentWriter) {
  host.avsync_type = 5;  // no writer at all
  host.buildGraphs(true, false, false);
  make();
  audio();
  EXPECT_EQ(log.count("uid:7,lgc_mf_ is null"), 1u);
  reset();
  host.settings.decode_audio = 1;
  make();
  audio();
  EXPECT_EQ(log.count("uid:7,lgc_mf_ is null"), 2u);
  EXPECT_TRUE(destinations().empty());
}

// Type 1 sessions have no current writer until a sender reports its type;
// the main graph's path takes the report too, so its AAC gets made.
TEST_F(RoutingTest, TypeOneSessionWithAMainGraphRecordsAudio) {
  struct Row {
    unsigned char sender;
    const char* encoder;
  } rows[] = {{1, "MediaFile.AacEncode"}, {0, "MediaFile2.AacEncode"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoder);
    host.avsync_type = 1;
    host.buildGraphs(true, false, false);
    make();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(audio(0, row.sender), 0);
    EXPECT_EQ(destinations(), (Lines{"main a101", "main a101", "main a101"}));
    EXPECT_EQ(calls.starting(row.encoder).size(), 3u);
    reset();
  }
}

TEST_F(RoutingTest, OversizedSpsIsSkippedAndTheFrameKept) {
  host.buildGraphs(true, false, false);
  make();
  std::vector<uint8_t> big = h264KeyFrame(320, 240, 1, 100);
  stream->onDecodeVideo(0, 107, big.data(), static_cast<unsigned>(big.size()),
                        frameInfo(2, 1, 320, 240));
  clock.advance(40);
  twoKeyFrames(107);
  const std::vector<GraphRecord> got = host.records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, big);
  const size_t sps_bytes = makeSps(320, 240, 100).size();
  EXPECT_EQ(log.count("uid:7 sps of " + std::to_string(sps_bytes) +
                      " bytes is larger than 64, skipped"),
            1u);
  // The size came from the next frame's own SPS.
  EXPECT_EQ(calls.starting("event.videoInfo"), (Lines{"event.videoInfo codec0 320x240 rot0 uid7"}));
}

struct GapRow {
  const char* name;
  std::vector<uint32_t> numbers;
  uint32_t disorder;
  Lines warnings;
};

TEST_F(RoutingTest, FrameNumberGapsAddUp) {
  const GapRow rows[] = {
      {"in order", {5, 6, 7}, 0, {}},
      {"one missing", {5, 7}, 1, {"[uid:7],[frame_num exp:6,actual:7],Tot disorder:1"}},
      {"backwards counts too", {5, 7, 5}, 4,
       {"[uid:7],[frame_num exp:6,actual:7],Tot disorder:1",
        "[uid:7],[frame_num exp:8,actual:5],Tot disorder:4"}},
      {"all ones is ignored", {5, 0xFFFFFFFFu, 6}, 0, {}},
  };
  host.settings.decode_video = 2;
  for (const GapRow& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    const size_t before = log.count("],Tot disorder:");
    std::vector<size_t> each_before;
    for (const std::string& w : row.warnings) each_before.push_back(log.count(w));
    for (uint32_t n : row.numbers) deltaFrame(107, static_cast<int>(n));
    EXPECT_EQ(stream->frameNumDisorder(), row.disorder);
    EXPECT_EQ(log.count("],Tot disorder:") - before, row.warnings.size());
    for (size_t i = 0; i < row.warnings.size(); ++i) {
      EXPECT_EQ(log.count(row.warnings[i]) - each_before[i], 1u) << row.warnings[i];
    }
    reset();
  }
  // After the host clears the numbers at a rejoin, the next frame is a baseline.
  make();
  deltaFrame(107, 5);
  deltaFrame(107, 9);
  EXPECT_EQ(stream->frameNumDisorder(), 3u);
  stream->resetFrameNumbers();
  deltaFrame(107, 100);
  EXPECT_EQ(stream->frameNumDisorder(), 0u);
  EXPECT_EQ(stream->lastFrameNum(), 100u);
  EXPECT_FALSE(stream->checkFrameNumBroken(101));
  EXPECT_TRUE(stream->checkFrameNumBroken(101));
}

TEST_F(RoutingTest, RawVideoStampsKeepRisingWhileTheClockStands) {
  host.settings.decode_video = 1;
  make();
  const uint64_t t0 = clock.NowMs();
  for (int i = 0; i < 3; ++i) keyFrame(107, i + 1, 0, 0);
  clock.advance(100);
  keyFrame(107, 4, 0, 0);
  std::vector<uint64_t> stamps;
  for (const auto& p : host.takePackets()) {
    auto* f = dynamic_cast<protocol::h264_frame2*>(p.get());
    ASSERT_NE(f, nullptr);
    stamps.push_back(f->frame_ms);
    EXPECT_EQ(f->uid, 7u);
    EXPECT_EQ(f->rotation, 0u);
    EXPECT_EQ(f->data.size(), keyFrameBytes());
  }
  EXPECT_EQ(stamps, (std::vector<uint64_t>{t0, t0 + 10, t0 + 20, t0 + 100}));
}

// A stream without reordering whose local time line runs slower than its
// stamps for seconds (the synchroniser taking a lead of video over its
// audio off at 20 ms a picture, the stamps 67 ms apart): every picture is
// still shown after the one before, none a second late. Its presentation
// times once ran ahead of the local ones until a second apart, then fell
// back a second: that picture came before the one before, the writer took
// every later time as given, and a picture was shown a second late.
TEST_F(RoutingTest, PicturesStayInOrderWhileTheLocalTimeLineRunsSlowerThanTheirStamps) {
  host.buildGraphs(true, false, false);
  make();
  std::vector<uint8_t> key = h264KeyFrame(320, 240, 1), delta = h264DeltaFrame(2);
  for (int i = 0; i < 120; ++i) {
    std::vector<uint8_t>& f = i == 0 ? key : delta;
    stream->onDecodeVideo(static_cast<unsigned>(5000 + 6000 * i), 107, f.data(), static_cast<unsigned>(f.size()),
                          frameInfo(i == 0 ? 2 : 0, i + 1, 320, 240));
    clock.advance(20);
  }
  const std::vector<GraphRecord> got = host.records();
  ASSERT_GE(got.size(), 100u);
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i].packetPts, got[i - 1].packetPts) << "picture " << i;
    EXPECT_LE(got[i].packetPts - got[i - 1].packetPts, 100) << "picture " << i;
  }
}

struct RawTimeRow {
  int avsync_type;
  int sender;
  bool local_ts;  // else the raw stamp
};

TEST_F(RoutingTest, RawFrameTimeByConfiguredAndSenderType) {
  const RawTimeRow rows[] = {
      {0, 2, false}, {2, 0, false}, {2, -1, false}, {2, 2, true}, {1, 1, true},
  };
  for (const RawTimeRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.avsync_type) + "/" + std::to_string(row.sender));
    host.settings = PeerStreamSettings();
    host.settings.decode_video = 1;
    host.settings.decode_audio = 1;
    host.avsync_type = row.avsync_type;
    host.writer_aac_delay_ms = 42;
    make();
    const uint64_t t0 = clock.NowMs();
    keyFrame(109, 1, 0, row.sender);
    keyFrame(109, 2, 0, row.sender);  // same millisecond
    audio(0, static_cast<unsigned char>(row.sender < 0 ? 0 : row.sender), 2);
    std::vector<std::unique_ptr<base::packet>> packets = host.takePackets();
    ASSERT_EQ(packets.size(), 3u);
    auto* second = dynamic_cast<protocol::h265_frame*>(packets[1].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->frame_ms, row.local_ts ? t0 : t0 + 10);
    EXPECT_EQ(second->frame_num, 2u);
    EXPECT_EQ(second->avsync_type, row.sender);
    auto* aac = dynamic_cast<protocol::aac_frame*>(packets[2].get());
    ASSERT_NE(aac, nullptr);
    // No synchroniser here: the local time is the clock. The unit carries
    // samples the encoder took 42 ms before.
    EXPECT_EQ(aac->frame_ms, t0 - 42);
    EXPECT_EQ(aac->channels, 2u);
    EXPECT_EQ(aac->bitrate, 48000u);
    EXPECT_EQ(aac->data.size(), 100u);
    reset();
  }
}

// The user's audio queue may run a call's encoding later: the frame keeps
// the time the audio came. The first encoding holds the queue until the
// second call came, then 30 ms pass.
TEST_F(RoutingTest, RawAudioFramesKeepTheTimeTheirAudioCame) {
  host.settings.decode_audio = 1;
  host.writer_aac_delay_ms = 42;
  make();
  const uint64_t t0 = clock.NowMs();
  std::promise<void> posted;
  std::shared_future<void> both = posted.get_future().share();
  int encodings = 0;
  host.writer(MediaFileKind::kLegacyMediaFile)->on_encode = [&] {
    if (++encodings > 1) return;
    both.wait();
    clock.advance(30);
  };
  std::vector<uint8_t> pcm(960, 0);
  for (int i = 0; i < 2; ++i)
    stream->onDecodeAudio(0, 0, 1, pcm.data(), static_cast<unsigned>(pcm.size()), 48000);
  posted.set_value();
  stream->drainAudio();
  std::vector<std::unique_ptr<base::packet>> packets = host.takePackets();
  ASSERT_EQ(packets.size(), 2u);
  for (const auto& p : packets) {
    auto* aac = dynamic_cast<protocol::aac_frame*>(p.get());
    ASSERT_NE(aac, nullptr);
    EXPECT_EQ(aac->frame_ms, t0 - 42);
  }
}

TEST_F(RoutingTest, SizeChangeEndsTheMainGraphsVideo) {
  host.buildGraphs(true, false, false);
  make();
  twoKeyFrames(107);
  host.clearRecords();
  std::vector<uint8_t> f = h264DeltaFrame(3);
  stream->onDecodeVideo(0, 107, f.data(), static_cast<unsigned>(f.size()),
                        frameInfo(0, 3, 0, 480));
  int w = -1;
  int h = -1;
  stream->getDimension(w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 480);
  Lines got = host.briefs();
  // The held picture of the old size ends that stream, before its end record.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "main v1 pic1");
  EXPECT_EQ(got[1], "main event2");
}

TEST_F(RoutingTest, FormatChangesAreReported) {
  host.settings.decode_video = 2;
  make();
  audio(0, 0, 1);
  audio(0, 0, 1);
  audio(0, 0, 2);
  keyFrame(107, 1);
  deltaFrame(107, 2);  // no SPS: the stored size stands
  std::vector<uint8_t> d = h264DeltaFrame();
  stream->onDecodeVideo(0, 107, d.data(), static_cast<unsigned>(d.size()),
                        frameInfo(0, 3, 320, 240, 90));
  std::vector<uint8_t> vp8(20, 0x10);
  stream->onDecodeVideo(0, 100, vp8.data(), 20, frameInfo(2, 4, 640, 360, 90));
  EXPECT_EQ(calls.starting("event.") ,
            (Lines{"event.audioInfo ch1 codec0 uid7", "event.audioInfo ch2 codec0 uid7",
                   "event.videoInfo codec0 320x240 rot0 uid7",
                   "event.videoInfo codec0 320x240 rot90 uid7",
                   "event.videoInfo codec1 640x360 rot90 uid7"}));
  EXPECT_EQ(log.count(" received video frame type: H.264"), 1u);
  EXPECT_EQ(log.count(" received video frame type: VP8"), 1u);
}

TEST_F(RoutingTest, FramesWithoutBytesCarryNoLength) {
  host.settings.decode_video = 5;  // no graphs: both kinds go to the writer
  make();
  EXPECT_EQ(stream->onDecodeAudio(0, 0, 1, nullptr, 960, 48000), 0);
  stream->drainAudio();
  EXPECT_EQ(stream->onDecodeVideo(0, 100, nullptr, 500, frameInfo(2, 1, 320, 240)), 0);
  EXPECT_EQ(stream->onDecodeVideo(0, 107, nullptr, 500, frameInfo(2, 2, 320, 240)), 0);
  EXPECT_EQ(destinations(), (Lines{"Legacy.WriteAudio 0x1", "Legacy.WriteVideo pt=100 bytes=0"}));
}

TEST_F(RoutingTest, ThrottledSnapshotsSendTheLastKeyFrameWhenDue) {
  host.settings.decode_video = 3;
  host.settings.capture_interval = 3;
  host.settings.live = true;
  host.buildGraphs(true, false, true);
  make();
  deltaFrame(107, 1, 9);  // due, but no key frame kept: an empty frame
  clock.advance(100);
  keyFrame(107, 2, 1);    // kept, not due
  clock.advance(2900);
  deltaFrame(107, 3, 9);  // due: the kept key frame goes
  clock.advance(100);
  keyFrame(107, 4, 2);
  clock.advance(2900);
  deltaFrame(107, 5, 9);
  clock.advance(3000);
  deltaFrame(107, 6, 9);
  std::vector<uint8_t> tags;
  for (const GraphRecord& r : host.records()) {
    EXPECT_EQ(r.graph, "snapshot");
    EXPECT_EQ(r.picture, Corvel2::IAV_PICTURE_TYPE_I);
    tags.push_back(r.bytes.back());
  }
  // The newest one waits in the dispatcher.
  EXPECT_EQ(tags, (std::vector<uint8_t>{1, 2}));

  // Without the live profile every frame goes.
  reset();
  host.settings.live = false;
  host.buildGraphs(true, false, true);
  make();
  keyFrame(107, 1, 1);
  deltaFrame(107, 2, 2);
  deltaFrame(107, 3, 3);
  EXPECT_EQ(host.records().size(), 2u);
}

// Snapshots are taken a set time apart in the picture times the snapshot
// graph gets: those follow the pictures' stamps however the pictures came
// (in bursts after a stall, or spread out), a picture sent ahead of earlier
// ones lies before them, a stamp that wraps goes on, and one far back
// starts a new line just after the newest picture. They once followed
// arrival: a burst of a second's pictures made snapshots a second and a
// half of stream apart.
TEST_F(RoutingTest, SnapshotPictureTimesFollowTheStreamsStampsNotArrival) {
  struct Picture {
    uint32_t ticks;  // from the row's first stamp, 90 kHz
    int type;        // 2 key, 0 P, 1 B
    int arrives_after_ms;
  };
  struct Row {
    const char* name;
    uint32_t first_stamp;
    std::vector<Picture> pictures;  // decode order
    std::vector<int64_t> want;      // of the pictures passed on, from the first's
  };
  const std::vector<Row> rows = {
      {"in order, in bursts",
       5000,
       {{0, 2, 0}, {3000, 0, 0}, {6000, 0, 250}, {9000, 0, 0}, {12000, 0, 0}, {15000, 0, 400}, {18000, 0, 1}},
       {0, 33, 66, 100, 133, 166}},
      {"B-frames, in bursts",
       5000,
       {{0, 2, 0}, {9000, 0, 0}, {3000, 1, 0}, {6000, 1, 300}, {18000, 0, 0}, {12000, 1, 0}, {15000, 1, 5},
        {27000, 0, 0}},
       {0, 100, 33, 66, 200, 133, 166}},
      {"stamps wrapping", 0xFFFFFFFFu - 5000,
       {{0, 2, 0}, {3000, 0, 0}, {6000, 0, 500}, {9000, 0, 0}, {12000, 0, 0}},
       {0, 33, 66, 100}},
      {"a stamp far back",
       5000,
       {{0, 2, 0}, {3000, 0, 40}, {6000, 0, 40}, {6000u - 9000000u, 2, 40}, {6000u - 9000000u + 3000, 0, 40},
        {6000u - 9000000u + 6000, 0, 40}},
       {0, 33, 66, 67, 101}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    host.settings.decode_video = 4;
    host.settings.capture_interval = 1;
    host.buildGraphs(true, false, true);
    make();
    for (size_t i = 0; i < row.pictures.size(); ++i) {
      const Picture& p = row.pictures[i];
      std::vector<uint8_t> f = p.type == 2 ? h264KeyFrame(320, 240, static_cast<uint8_t>(i)) : h264DeltaFrame();
      stream->onDecodeVideo(row.first_stamp + p.ticks, 107, f.data(), static_cast<unsigned>(f.size()),
                            frameInfo(p.type, static_cast<int>(i) + 1, 320, 240));
      clock.advance(p.arrives_after_ms);
    }
    std::vector<int64_t> got;
    for (const GraphRecord& r : host.records()) {
      if (r.graph != "snapshot" || r.packetPts < 0) continue;
      got.push_back(r.packetPts);
    }
    for (size_t i = got.size(); i-- > 0;) got[i] -= got[0];
    EXPECT_EQ(got, row.want);
  }
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
