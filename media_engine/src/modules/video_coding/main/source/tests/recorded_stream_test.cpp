// Received whole frames through the video receiver into the recorder's real
// per-user stream (individual mode), and the written MP4 reopened.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/tests/support/test_media.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/peer_stream_writers.h"
#include "core_service/tests/peer_stream_test_doubles.h"
#include "media_engine/coded_streams.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"
#include "modules/video_coding/main/source/video_receiver.h"
#include "system_wrappers/interface/clock.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace TavroRTC {
namespace vcm {
namespace {

using tavro::recording::CfgSetting;
using tavro::recording::IMediaFile;
using tavro::recording::MediaFileKind;
using tavro::recording::PeerStream;
using tavro::recording::mediaFileLocker;
namespace rt = tavro::recording::testing;
namespace avt = tavro::avcodec::test;

// The service's side as the recorder's own stream tests build it: the real
// main codec graph and real writers.
class RealHost : public tavro::recording::IPeerStreamHost {
 public:
  RealHost(tavro::base::ConfigManager& cfg, const std::string& dir)
      : video_table_(cfg, "video"), audio_table_(cfg, "audio") {
    tavro::Corvel2::GraphSettings g;
    g.recording_dir = dir;
    g.serviceMode = 0;
    graphs_ = std::make_unique<tavro::Corvel2::CodecGraphs>(g, &cfg, nullptr);
  }
  void cleanupGraphs() { graphs_->cleanup(); }
  void join(unsigned int uid) {
    video_table_.Add(uid);
    audio_table_.Add(uid);
  }
  tavro::recording::PeerStreamSettings peerStreamSettings() const override { return {}; }
  bool sessionActive() const override { return true; }
  bool userJoined() const override { return true; }
  bool hasUserAudio() const override { return false; }
  void setHasUserAudio() override {}
  int audioBitrate() const override { return 48000; }
  bool rtcEngineDebug() const override { return false; }
  bool canRegisterAvTransportPacketObserver() const override { return true; }
  tavro::Corvel2::IAVIO* mainGraph() override { return graphs_->mainEncoder(); }
  tavro::Corvel2::IAVIO* secondaryGraph() override { return nullptr; }
  tavro::Corvel2::IAVIO* snapshotGraph() override { return nullptr; }
  tavro::recording::TimeStampTable* videoTimeStampTable() override { return &video_table_; }
  tavro::recording::TimeStampTable* audioTimeStampTable() override { return &audio_table_; }
  bool pushPacket(std::unique_ptr<tavro::base::packet>) override { return true; }
  std::shared_ptr<IMediaFile> createMediaFile(MediaFileKind kind, unsigned int uid,
                                              tavro::base::ConfigManager& cfg, CfgSetting& setting,
                                              mediaFileLocker& locker) override {
    return tavro::recording::makeMediaFile(kind, uid, cfg, setting, locker);
  }

 private:
  tavro::recording::TimeStampTable video_table_;
  tavro::recording::TimeStampTable audio_table_;
  std::unique_ptr<tavro::Corvel2::CodecGraphs> graphs_;
};

std::vector<std::string> Mp4Files(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".mp4") out.push_back(e.path().string());
  }
  return out;
}

TEST(RecordedStream, ReceivedFramesBecomeAnMp4AtTheirSize) {
  tavro::me_test::StreamOptions options;
  options.width = 1366;
  options.height = 768;
  options.frames = 25;
  options.params = "bframes=0:keyint=10";
  const std::vector<tavro::me_test::CodedFrame> frames = tavro::me_test::EncodeStream(options);
  ASSERT_EQ(25u, frames.size());

  rt::PeerStreamLog log;
  rt::ManualPeerStreamClock clock;
  rt::CallLog calls;
  rt::RecordingStreamEvents events(&calls);
  avt::TempDir dir;
  RealHost host(log.cfg, dir.path() + "/");
  CfgSetting setting;
  setting.recording_dir = dir.path() + "/";
  setting.avSyncType = 2;
  constexpr uint32_t kUid = 3003;
  host.join(kUid);
  {
    PeerStream stream(log.cfg, &host, kUid, setting, &events, clock);
    EngineParameters parameters;
    SetEvpCodecMode(true);
    RealTimeClock engineClock;
    VideoReceiver receiver(&parameters.config, kUid, &engineClock, nullptr);
    ASSERT_EQ(0, receiver.InitializeReceiver());
    VideoCodec h264;
    VCMCodecDataBase::Codec(&parameters.config, 1, &h264);
    ASSERT_EQ(0, receiver.AddReceiveCodec(&h264, 1, false));
    receiver.SetICMFile(&stream);
    stream.startVideoRecord();
    for (uint32_t i = 0; i < frames.size(); ++i) {
      TavroRtcRTPHeader rtp{};
      rtp.header.payloadType = 107;
      rtp.header.timestamp = 90000 + 3600 * i;
      rtp.type.Video.codec = kRtpVideoH264;
      rtp.type.Video.width = 1366;
      rtp.type.Video.height = 768;
      rtp.type.Video.codecHeader.H26x.frame_number = i + 1;
      rtp.type.Video.codecHeader.H26x.reference_frame_number = i;
      stream.setVideoRotation(0);
      ASSERT_EQ(0, receiver.ReceivePayload(frames[i].data.data(),
                                           static_cast<uint32_t>(frames[i].data.size()), rtp, 0))
          << i;
      clock.advance(40);
    }
    stream.setVideoActive(false);
    stream.stopVideoRecord();
    stream.cleanupSession();
  }
  host.cleanupGraphs();
  const std::vector<std::string> mp4 = Mp4Files(dir.path());
  ASSERT_EQ(1u, mp4.size()) << log.text() << ::testing::PrintToString(calls.lines());
  const avt::FileProbe probe = avt::ProbeFile(mp4[0]);
  ASSERT_TRUE(probe.opened) << probe.error;
  const avt::StreamProbe* video = probe.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(AV_CODEC_ID_H264, video->codec_id);
  EXPECT_EQ(1366, video->width);
  EXPECT_EQ(768, video->height);
  EXPECT_GE(video->packets, 24);  // the last frame may stay in the recorder's dispatcher
  EXPECT_EQ(video->packets, video->decoded_frames);
  EXPECT_EQ(0, video->decode_errors);
}

}  // namespace
}  // namespace vcm
}  // namespace TavroRTC
