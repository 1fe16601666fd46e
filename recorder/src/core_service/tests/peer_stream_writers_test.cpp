// Per-user streams over the real legacy writers: files written to a
// temporary folder and reopened with libavformat.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/tests/support/test_media.h"
#include "core_service/legacy_codec/media_file.h"
#include "core_service/legacy_codec/media_file2.h"
#include "core_service/legacy_codec/media_file_legacy.h"
#include "core_service/legacy_codec/tests/support/legacy_test_support.h"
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

TEST(PeerStreamWriters, MakesEachKind) {
  TempDir dir;
  base::ConfigManager cfg;
  CfgSetting setting;
  setting.recording_dir = dir.path() + "/";
  mediaFileLocker locker;
  auto a = makeMediaFile(MediaFileKind::kMediaFile, 5, cfg, setting, locker);
  auto b = makeMediaFile(MediaFileKind::kMediaFile2, 5, cfg, setting, locker);
  auto c = makeMediaFile(MediaFileKind::kLegacyMediaFile, 5, cfg, setting, locker);
  EXPECT_NE(dynamic_cast<MediaFile*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<MediaFile2*>(b.get()), nullptr);
  EXPECT_NE(dynamic_cast<LegacyMediaFile*>(c.get()), nullptr);
}

// A test host whose writers are the real ones.
class RealWriterHost : public TestHost {
 public:
  using TestHost::TestHost;
  std::shared_ptr<IMediaFile> createMediaFile(MediaFileKind kind, unsigned int uid,
                                              base::ConfigManager& cfg, CfgSetting& setting,
                                              mediaFileLocker& locker) override {
    return makeMediaFile(kind, uid, cfg, setting, locker);
  }
};

// Without a main graph the composed stream's legacy writer takes the frames.
TEST(PeerStreamWriters, ComposedStreamWithoutAGraphWritesThroughTheLegacyWriter) {
  PeerStreamLog log;
  ManualPeerStreamClock clock;
  CallLog calls;
  RecordingStreamEvents events(&calls);
  const std::vector<EncodedFrame> frames = avcodec::test::EncodeH264(320, 240, 50, 25, 25);
  ASSERT_EQ(frames.size(), 50u);
  TempDir dir;
  RealWriterHost host(log.cfg, &calls);
  host.settings.mix = true;
  CfgSetting setting;
  setting.recording_dir = dir.path() + "/";
  setting.mix = true;
  PeerStream composed(log.cfg, &host, 0, setting, &events, clock);
  composed.startAudioRecord();
  for (size_t i = 0; i < frames.size(); ++i) {
    const EncodedFrame& f = frames[i];
    std::vector<uint8_t> bytes = f.data;
    composed.onEncodeVideo(static_cast<unsigned>(i * 40), 107, bytes.data(),
                           static_cast<unsigned>(bytes.size()),
                           frameInfo(f.key ? 2 : 0, static_cast<int>(i + 1), 320, 240));
    for (int a = 0; a < 4; ++a) {
      std::vector<unsigned char> pcm = test::PcmBlock(2, static_cast<int>(i * 4 + a));
      composed.onEncodeAudio(static_cast<unsigned>(i * 40 + a * 10), 0, 2, pcm.data(),
                             static_cast<unsigned>(pcm.size()));
    }
  }
  composed.setAudioActive(false);
  composed.setVideoActive(false);
  composed.stopVideoRecord();
  composed.stopAudioRecord();
  composed.cleanupSession();
  const std::vector<std::string> mp4 = test::ListDirWithSuffix(dir.path(), ".mp4");
  ASSERT_FALSE(mp4.empty()) << ::testing::PrintToString(test::ListDir(dir.path()));
  const FileProbe video = ProbeFile(dir.path() + "/" + mp4[0]);
  ASSERT_TRUE(video.opened) << video.error;
  const avcodec::test::StreamProbe* v = video.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codec_id, AV_CODEC_ID_H264);
  EXPECT_GE(v->packets, 40);
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
