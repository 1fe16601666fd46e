// Per-user streams over the real writers and the real codec graph, as the
// service builds them: files written to a temporary folder and reopened
// with libavformat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/tests/support/test_media.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/peer_stream_writers.h"
#include "core_service/tests/peer_stream_test_doubles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace tavro {
namespace recording {
namespace testing {
namespace {

using avcodec::test::EncodedFrame;
using avcodec::test::FileProbe;
using avcodec::test::ProbeFile;
using avcodec::test::TempDir;

// The service's side as far as a stream sees it, over real graphs and writers.
class RealHost : public IPeerStreamHost {
 public:
  // Without a graph the streams hand their media to the writers alone.
  RealHost(base::ConfigManager& cfg, const PeerStreamSettings& settings, int avsync_type,
           const std::string& dir, bool graph = true)
      : settings_(settings),
        avsync_type_(avsync_type),
        video_table_(cfg, "video"),
        audio_table_(cfg, "audio") {
    if (!graph) return;
    Corvel2::GraphSettings g;
    g.recording_dir = dir;
    g.serviceMode = 0;
    graphs_ = std::make_unique<Corvel2::CodecGraphs>(g, &cfg, nullptr);
  }
  void cleanupGraphs() {
    if (graphs_) graphs_->cleanup();
  }
  void join(unsigned int uid) {
    video_table_.Add(uid);
    audio_table_.Add(uid);
  }

  PeerStreamSettings peerStreamSettings() const override { return settings_; }
  bool sessionActive() const override { return true; }
  bool userJoined() const override { return true; }
  bool hasUserAudio() const override { return true; }
  void setHasUserAudio() override {}
  int audioBitrate() const override { return 48000; }
  bool rtcEngineDebug() const override { return false; }
  bool canRegisterAvTransportPacketObserver() const override {
    return !settings_.mix && avsync_type_ == 2 && settings_.decode_audio == 0 &&
           settings_.decode_video == 0;
  }
  Corvel2::IAVIO* mainGraph() override { return graphs_ ? graphs_->mainEncoder() : nullptr; }
  Corvel2::IAVIO* secondaryGraph() override { return nullptr; }
  Corvel2::IAVIO* snapshotGraph() override { return nullptr; }
  TimeStampTable* videoTimeStampTable() override { return &video_table_; }
  TimeStampTable* audioTimeStampTable() override { return &audio_table_; }
  bool pushPacket(std::unique_ptr<base::packet>) override { return true; }
  std::shared_ptr<IMediaFile> createMediaFile(MediaFileKind kind, unsigned int uid,
                                              base::ConfigManager& cfg, CfgSetting& setting,
                                              mediaFileLocker& locker) override {
    return makeMediaFile(kind, uid, cfg, setting, locker);
  }

 private:
  PeerStreamSettings settings_;
  const int avsync_type_;
  TimeStampTable video_table_;
  TimeStampTable audio_table_;
  std::unique_ptr<Corvel2::CodecGraphs> graphs_;
};

// A host over real graphs writing into a folder of its own, and the
// streams' settings for it.
struct RealSession {
  RealSession(PeerStreamLog& log, int avsync_type, bool graph = true)
      : host(log.cfg, PeerStreamSettings(), avsync_type, dir.path() + "/", graph) {
    setting.recording_dir = dir.path() + "/";
    setting.avSyncType = avsync_type;
  }
  TempDir dir;
  RealHost host;
  CfgSetting setting;
};

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Names of the recorder's per-user files start with the uid.
std::vector<std::string> filesOf(const std::string& dir, unsigned int uid,
                                 const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& name : listDir(dir)) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        name.compare(0, std::to_string(uid).size() + 1, std::to_string(uid) + "_") == 0) {
      out.push_back(dir + "/" + name);
    }
  }
  return out;
}

// 10 ms of a 440 Hz tone at 48 kHz, mono 16-bit.
std::vector<unsigned char> toneBlock(int index) {
  std::vector<unsigned char> out(960);
  for (int i = 0; i < 480; ++i) {
    const double t = (index * 480 + i) / 48000.0;
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * 3.141592653589793 * 440 * t));
    out[2 * i] = static_cast<unsigned char>(s & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>((s >> 8) & 0xFF);
  }
  return out;
}

class RealStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    frames_ = avcodec::test::EncodeH264(320, 240, 50, 25, 25);
    ASSERT_EQ(frames_.size(), 50u);
  }

  // 2 s of media for every stream: a video frame every 40 ms, audio every 10 ms.
  void feed(std::vector<PeerStream*> streams) {
    for (size_t i = 0; i < frames_.size(); ++i) {
      EncodedFrame& f = frames_[i];
      for (PeerStream* s : streams) {
        s->onDecodeVideo(static_cast<unsigned>(i * 3600), 107, f.data.data(),
                         static_cast<unsigned>(f.data.size()),
                         frameInfo(f.key ? 2 : 0, static_cast<int>(i + 1), 320, 240));
      }
      for (int a = 0; a < 4; ++a) {
        std::vector<unsigned char> pcm = toneBlock(static_cast<int>(i * 4 + a));
        for (PeerStream* s : streams) {
          s->onDecodeAudio(static_cast<unsigned>((i * 4 + a) * 480), 0, 1, pcm.data(),
                           static_cast<unsigned>(pcm.size()), 48000);
        }
        clock_.advance(10);
      }
    }
  }
  void twoUsers(int avsync_type);

  // What the service does when recording stops.
  static void stop(PeerStream& s) {
    s.setAudioActive(false);
    s.setVideoActive(false);
    s.stopVideoRecord();
    s.stopAudioRecord();
    s.cleanupSession();
  }

  PeerStreamLog log_;
  ManualPeerStreamClock clock_;
  CallLog calls_;
  RecordingStreamEvents events_{&calls_};
  std::vector<EncodedFrame> frames_;
};

// Individual mode, two users, H.264 and AAC through the main graph. Type 2
// makes the AAC with the synchronised writer, types 1 and 0 with the writer
// the sender's type (0 here) picks.
TEST_F(RealStreams, TwoUsersThroughTheMainGraphGetTheirOwnFiles) {
  for (int avsync_type : {2, 1, 0}) {
    SCOPED_TRACE("avSyncType " + std::to_string(avsync_type));
    calls_.clear();
    twoUsers(avsync_type);
  }
}

void RealStreams::twoUsers(int avsync_type) {
  RealSession session(log_, avsync_type);
  const TempDir& dir = session.dir;
  RealHost& host = session.host;
  CfgSetting& setting = session.setting;
  const unsigned int uids[] = {1001, 1002};
  std::vector<std::unique_ptr<PeerStream>> streams;
  for (unsigned int uid : uids) {
    host.join(uid);
    streams.push_back(
        std::make_unique<PeerStream>(log_.cfg, &host, uid, setting, &events_, clock_));
    streams.back()->startAudioRecord();
    streams.back()->startVideoRecord();
  }
  feed({streams[0].get(), streams[1].get()});
  for (auto& s : streams) stop(*s);
  host.cleanupGraphs();
  streams.clear();

  for (unsigned int uid : uids) {
    SCOPED_TRACE(uid);
    const std::vector<std::string> mp4 = filesOf(dir.path(), uid, ".mp4");
    const std::vector<std::string> aac = filesOf(dir.path(), uid, ".aac");
    ASSERT_EQ(mp4.size(), 1u) << ::testing::PrintToString(listDir(dir.path()));
    ASSERT_EQ(aac.size(), 1u) << ::testing::PrintToString(listDir(dir.path()));
    const FileProbe video = ProbeFile(mp4[0]);
    ASSERT_TRUE(video.opened) << video.error;
    const avcodec::test::StreamProbe* v = video.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 240);
    EXPECT_GE(v->packets, 48);  // the last frame may stay in the dispatcher
    EXPECT_EQ(v->decode_errors, 0);
    const FileProbe audio = ProbeFile(aac[0]);
    ASSERT_TRUE(audio.opened) << audio.error;
    const avcodec::test::StreamProbe* a = audio.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codec_id, AV_CODEC_ID_AAC);
    EXPECT_GE(a->packets, 80);  // 2 s at 48 kHz, 1024 samples a frame
    EXPECT_EQ(a->decode_errors, 0);
  }
  EXPECT_EQ(calls_.starting("event.audioStart").size(), 2u);
  EXPECT_EQ(calls_.starting("event.videoInfo codec0 320x240").size(), 2u);
}

// A user's audio that ends (its player goes when it leaves, or the session
// ends): its file holds the audio up to the last sample given, a part frame
// included, as whole 1024-sample frames. The writer's encoder kept the last
// two frames and the part frame back, 43 to 64 ms of every user's end. A
// user muted and unmuted on the same writer, or whose channel count
// changes: the flushed encoder is made again, and the audio after the
// change is encoded whole too.
TEST_F(RealStreams, AUsersFileHoldsItsAudioUpToItsLastSample) {
  struct End {
    const char* name;
    void (*pause)(PeerStream&);  // at the middle, or none
    void (*end)(PeerStream&);
    bool stereo_after_middle = false;
  };
  const End ends[] = {{"its audio stops", nullptr,
                       [](PeerStream& s) {
                         s.stopAudioRecord();
                         s.cleanupSession();
                       }},
                      {"the session ends", nullptr, [](PeerStream& s) { s.cleanupSession(); }},
                      {"its audio stops and starts again, then the session ends",
                       [](PeerStream& s) {
                         s.setAudioActive(false);
                         s.stopAudioRecord();
                         s.setAudioActive(true);
                         s.startAudioRecord();
                       },
                       [](PeerStream& s) { s.cleanupSession(); }},
                      {"its sender goes stereo, then the session ends", [](PeerStream&) {},
                       [](PeerStream& s) { s.cleanupSession(); }, true}};
  constexpr int kBlocks = 147;  // 10 ms each: 68.9 frames
  constexpr int kFirstPart = 61;  // 28.6 frames
  const auto framesOf = [](int blocks) { return (blocks * 480 + 1023) / 1024; };
  for (int avsync_type : {2, 1, 0}) {
    for (bool graph : {true, false}) {
      for (const End& e : ends) {
        SCOPED_TRACE(std::string(e.name) + ", avSyncType " + std::to_string(avsync_type) +
                     (graph ? ", codec graph" : ", writer alone"));
        RealSession session(log_, avsync_type, graph);
        RealHost& host = session.host;
        const std::string& dir = session.dir.path();
        constexpr unsigned int kUid = 1003;
        host.join(kUid);
        auto stream = std::make_unique<PeerStream>(log_.cfg, &host, kUid, session.setting, &events_, clock_);
        stream->setStatus(PeerStream::USER_STATUS_ONLINE, true);
        stream->startAudioRecord();
        for (int i = 0; i < kBlocks; ++i) {
          if (e.pause && i == kFirstPart) e.pause(*stream);
          std::vector<unsigned char> pcm = toneBlock(i);
          const unsigned channels = e.stereo_after_middle && i >= kFirstPart ? 2 : 1;
          if (channels == 2) {
            std::vector<unsigned char> both;
            for (size_t k = 0; k < pcm.size(); k += 2) both.insert(both.end(), {pcm[k], pcm[k + 1], pcm[k], pcm[k + 1]});
            pcm.swap(both);
          }
          stream->onDecodeAudio(static_cast<unsigned>(i * 480), 0, channels, pcm.data(),
                                static_cast<unsigned>(pcm.size()), 48000);
          clock_.advance(10);
        }
        e.end(*stream);
        host.cleanupGraphs();
        stream.reset();
        const std::vector<std::string> aac = filesOf(dir, kUid, ".aac");
        ASSERT_FALSE(aac.empty()) << ::testing::PrintToString(listDir(dir));
        int packets = 0;
        for (const std::string& name : aac) {
          SCOPED_TRACE(name);
          const FileProbe audio = ProbeFile(name);
          ASSERT_TRUE(audio.opened) << audio.error;
          const avcodec::test::StreamProbe* a = audio.Find(AVMEDIA_TYPE_AUDIO);
          ASSERT_NE(a, nullptr);
          EXPECT_EQ(a->decode_errors, 0);
          packets += a->packets;
        }
        const int frames = e.pause ? framesOf(kFirstPart) + framesOf(kBlocks - kFirstPart) : framesOf(kBlocks);
        EXPECT_EQ(packets, frames) << "of " << kBlocks * 10 << " ms given, in " << aac.size() << " files";
      }
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
