#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/recorded_files.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/common/h264_helpers.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/tests/support/mp4_boxes.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavro {
namespace avcodec {
namespace {

using Bytes = std::vector<uint8_t>;

IMuxer* NewMp4(const char* path) {
  MuxerConfig config;
  config.param_a = -1;
  config.param_b = -1;
  config.type = MUXER_MP4V2;
  config.file_name = path;
  return CreateMuxer(config);
}

AudioMetaData Audio(int channels = 2, int bits = 16, int rate = 48000) {
  AudioMetaData meta;
  meta.samplerate = rate;
  meta.channels = channels;
  meta.bits_per_raw_sample = bits;
  meta.bitrate = rate;
  meta.codec_type = CODEC_AAC;
  return meta;
}

VideoMetaData Video(const Bytes& extradata) {
  VideoMetaData meta;
  meta.width = 160;
  meta.height = 120;
  meta.codec_type = CODEC_H264;
  meta.extradata = extradata.empty() ? nullptr : extradata.data();
  meta.extradata_size = static_cast<int32_t>(extradata.size());
  return meta;
}

// SPS, PPS and an IDR slice with 4-byte start codes.
const Bytes kKeyFrame = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0, 0, 0, 1, 0x68,
                         0xce, 0x3c, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xff};

class Mp4v2MuxerTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return dir_.Path(name); }
  test::TempDir dir_;
};

TEST_F(Mp4v2MuxerTest, WithoutFileName) {
  test::LogCapture log;
  MuxerConfig config;
  config.type = MUXER_MP4V2;
  IMuxer* muxer = CreateMuxer(config);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_STREQ(muxer->getFileName(), "");
  EXPECT_EQ(muxer->start(), AVCODEC_ERR_NOT_OPEN);
  EXPECT_TRUE(log.Contains("file not open, mp4_file_handle is null.", 2));
  EXPECT_EQ(muxer->addAudioStream(Audio()), AVCODEC_ERR_NOT_OPEN);
  EXPECT_EQ(muxer->addVideoStream(Video(kKeyFrame)), AVCODEC_ERR_NOT_OPEN);
  MediaPacket p;
  p.codec_type = CODEC_AAC;
  EXPECT_EQ(muxer->pushMediaPacket(&p), AVCODEC_ERR_NOT_OPEN);
  EXPECT_TRUE(log.Contains("MP4v2 muxer not init.", 3));
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMuxer(&muxer);
}

TEST_F(Mp4v2MuxerTest, AudioDeclarationChecks) {
  test::LogCapture log;
  const std::string path = Path("audio_checks.mp4");
  IMuxer* muxer = NewMp4(path.c_str());
  struct Row {
    AudioMetaData meta;
    int32_t result;
    const char* line;
  };
  AudioMetaData negative_rate = Audio();
  negative_rate.bitrate = -1;
  const Row rows[] = {
      {Audio(6), AVCODEC_ERR_FAILED, "addAudioStream:invalid channels"},
      {Audio(0), AVCODEC_ERR_FAILED, "addAudioStream:invalid channels"},
      {Audio(2, 12), AVCODEC_ERR_FAILED, "addAudioStream:invalid bitdepth"},
      {negative_rate, AVCODEC_ERR_FAILED, "addAudioStream:invalid bit_rate"},
  };
  for (const Row& r : rows) {
    log.Clear();
    EXPECT_EQ(muxer->addAudioStream(r.meta), r.result) << r.line;
    EXPECT_TRUE(log.Contains(r.line, 2)) << r.line;
  }
  EXPECT_GT(muxer->addAudioStream(Audio(2, 0)), 0);  // 0 bits passes
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMuxer(&muxer);
  test::Mp4File mp4(test::ReadFileBytes(path));
  ASSERT_TRUE(mp4.ok());
  const auto tracks = mp4.Tracks();
  ASSERT_EQ(tracks.size(), 1u);  // the refused declarations added nothing
  EXPECT_EQ(mp4.TimeScale(*tracks[0]), 48000u);
}

TEST_F(Mp4v2MuxerTest, VideoDeclarationKeepsParameterSets) {
  const std::string path = Path("video_decl.mp4");
  IMuxer* muxer = NewMp4(path.c_str());
  const int32_t id = muxer->addVideoStream(Video(kKeyFrame));
  EXPECT_GT(id, 0);
  EXPECT_EQ(muxer->start(), 0);
  EXPECT_EQ(muxer->start(), 0);  // start only checks the file
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMuxer(&muxer);
  test::Mp4File mp4(test::ReadFileBytes(path));
  ASSERT_TRUE(mp4.ok());
  test::AvcConfig avc;
  ASSERT_TRUE(mp4.Avc(*mp4.Tracks()[0], &avc));
  EXPECT_EQ(avc.profile, 0x42);
  EXPECT_EQ(avc.compat, 0xc0);
  EXPECT_EQ(avc.level, 0x1e);
  ASSERT_EQ(avc.sps.size(), 1u);
  EXPECT_EQ(avc.sps[0], Bytes({0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00}));
  ASSERT_EQ(avc.pps.size(), 1u);
  EXPECT_EQ(avc.pps[0], Bytes({0x68, 0xce, 0x3c, 0x80}));
  EXPECT_EQ(mp4.Matrix(*mp4.Tracks()[0]),
            Bytes(recording::mp4rotation_matrix(0), recording::mp4rotation_matrix(0) + 36));
}

TEST_F(Mp4v2MuxerTest, VideoDeclarationProblems) {
  test::LogCapture log;
  const std::string path = Path("video_problems.mp4");
  IMuxer* muxer = NewMp4(path.c_str());
  // No start code: logged, the track is still added.
  EXPECT_GT(muxer->addVideoStream(Video(Bytes{1, 2, 3, 4, 5, 6})), 0);
  EXPECT_TRUE(log.Contains("parse sps nalu failed, file_name: " + path, 2));
  EXPECT_TRUE(log.Contains("addVideoStream file name:" + path + " setVideoMetaData failed!", 3));

  struct Row {
    int width, height, fps, bitrate;
    const char* line;
  };
  for (const Row& r : {Row{0, 120, 15, 500, ":invalid width"}, Row{160, 0, 15, 500, ":invalid height"},
                       Row{160, 120, 0, 500, ":invalid frame_rate"},
                       Row{160, 120, 15, -5, ":invalid bit_rate"}}) {
    VideoMetaData meta = Video(kKeyFrame);
    meta.width = r.width;
    meta.height = r.height;
    meta.fps = r.fps;
    meta.bitrate = r.bitrate;
    EXPECT_EQ(muxer->addVideoStream(meta), AVCODEC_ERR_FAILED) << r.line;
    EXPECT_TRUE(log.Contains(std::string("addVideoStream") + r.line, 2)) << r.line;
  }

  // A parameter set longer than the 64-byte store is refused, not copied.
  log.Clear();
  Bytes long_sps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28};
  long_sps.insert(long_sps.end(), 70, 0xAC);
  long_sps.insert(long_sps.end(), {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80});
  EXPECT_GT(muxer->addVideoStream(Video(long_sps)), 0);
  EXPECT_TRUE(log.Contains("sps of 74 bytes exceeds 64 bytes, refused", 2));
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMuxer(&muxer);
}

TEST_F(Mp4v2MuxerTest, VideoSampleDurationsAndForm) {
  const std::string path = Path("durations.mp4");
  IMuxer* muxer = NewMp4(path.c_str());
  ASSERT_GT(muxer->addVideoStream(Video(kKeyFrame)), 0);
  const Bytes delta = {0, 0, 0, 1, 0x41, 0x9a, 0x22, 0x10};
  const int64_t dts[] = {1000, 1033, 1066};
  for (int i = 0; i < 3; ++i) {
    MediaPacket p;
    p.codec_type = CODEC_H264;
    p.data = const_cast<uint8_t*>(i == 0 ? kKeyFrame.data() : delta.data());
    p.size = i == 0 ? kKeyFrame.size() : delta.size();
    p.pts = p.dts = dts[i];
    p.frame_type = i == 0 ? 1 : 2;
    EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  }
  EXPECT_EQ(muxer->getDuration(), 66);
  EXPECT_EQ(muxer->stop(), 0);
  EXPECT_EQ(muxer->getDuration(), 0);
  DestoryMuxer(&muxer);

  test::Mp4File mp4(test::ReadFileBytes(path));
  ASSERT_TRUE(mp4.ok());
  const test::Box& trak = *mp4.Tracks()[0];
  // Each sample lasts until the next starts; the last one as long as the one before.
  EXPECT_EQ(mp4.SampleDeltas(trak), (std::vector<uint32_t>{33, 33, 33}));
  EXPECT_EQ(mp4.Stss(trak), (std::vector<uint32_t>{1}));
  EXPECT_EQ(test::LengthPrefixedNalTypes(mp4.Sample(trak, 0)), (std::vector<int>{7, 8, 5}));
  EXPECT_EQ(mp4.Sample(trak, 1), Bytes({0, 0, 0, 4, 0x41, 0x9a, 0x22, 0x10}));
}

// Pictures sent before ones shown earlier (I0 P3 B1 B2 P6) keep every
// sample, a decode time that went below the first one's included, and are
// shown in presentation order; a stream in order gets no offsets, whatever
// pts it brings.
TEST_F(Mp4v2MuxerTest, ReorderedPicturesCarryTheirPresentationOffsets) {
  struct Case {
    const char* name;
    std::vector<int64_t> dts, pts;
    std::vector<size_t> shown;  // decode indices in presentation order
    bool offsets;
  } const kCases[] = {
      {"B-frames", {0, -14, 40, 73, 100}, {0, 100, 33, 66, 200}, {0, 2, 3, 1, 4}, true},
      {"in order", {0, 33, 66, 100}, {33, 66, 100, 133}, {0, 1, 2, 3}, false},
  };
  const Bytes delta = {0, 0, 0, 1, 0x41, 0x9a, 0x22, 0x10};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("reordered.mp4");
    IMuxer* muxer = NewMp4(path.c_str());
    ASSERT_GT(muxer->addVideoStream(Video(kKeyFrame)), 0);
    for (size_t i = 0; i < c.dts.size(); ++i) {
      MediaPacket p;
      p.codec_type = CODEC_H264;
      p.data = const_cast<uint8_t*>(i == 0 ? kKeyFrame.data() : delta.data());
      p.size = i == 0 ? kKeyFrame.size() : delta.size();
      p.dts = c.dts[i];
      p.pts = c.pts[i];
      p.frame_type = i == 0 ? 1 : 2;
      EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
    }
    EXPECT_EQ(muxer->stop(), 0);
    DestoryMuxer(&muxer);
    const std::vector<std::pair<int64_t, int64_t>> back = test::PacketTimesMs(path);
    ASSERT_EQ(back.size(), c.dts.size()) << "a sample is missing";
    std::vector<size_t> shown(back.size());
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = i;
    std::sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return back[a].first < back[b].first; });
    EXPECT_EQ(shown, c.shown);
    for (size_t i = 0; i < back.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(back[i - 1].second, back[i].second) << "decode times must rise";
      }
      if (!c.offsets) {
        EXPECT_EQ(back[i].first, back[i].second) << i;
      }
    }
  }
}

TEST_F(Mp4v2MuxerTest, AudioSamplesAndConfig) {
  test::LogCapture log;
  std::vector<uint8_t> asc;
  const auto frames = test::EncodeAacAdts(48000, 2, 4, &asc);
  ASSERT_GE(frames.size(), 4u);
  const std::string path = Path("audio.mp4");
  IMuxer* muxer = NewMp4(path.c_str());
  ASSERT_GT(muxer->addAudioStream(Audio()), 0);

  // A 100-byte packet with an ADTS header becomes a 93-byte sample.
  Bytes hundred(frames[0].data.begin(), frames[0].data.begin() + 7);
  hundred[3] = static_cast<uint8_t>((hundred[3] & 0xFC) | ((100 >> 11) & 3));
  hundred[4] = static_cast<uint8_t>((100 >> 3) & 0xFF);
  hundred[5] = static_cast<uint8_t>(((100 & 7) << 5) | 0x1F);
  hundred.resize(100, 0x5A);
  const int64_t pts[] = {2048, 3072, 1024, 4096};
  for (int i = 0; i < 4; ++i) {
    MediaPacket p = test::AudioPacket(frames[static_cast<size_t>(i)], CODEC_AAC, 48000, 2);
    if (i == 0) {
      p.data = hundred.data();
      p.size = hundred.size();
    }
    p.pts = p.dts = pts[i];
    EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
    if (i == 2) {
      EXPECT_EQ(muxer->getDuration(), 1024);  // the early packet left the span alone
      EXPECT_TRUE(log.Contains(
          " audio packet timestamp:1024 is smaller than start timestamp:2048", 3));
    }
  }
  EXPECT_EQ(muxer->getDuration(), 2048);
  MediaPacket tiny;
  tiny.codec_type = CODEC_AAC;
  uint8_t header_only[7] = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xFF, 0xFC};
  tiny.data = header_only;
  tiny.size = 7;
  EXPECT_EQ(muxer->pushMediaPacket(&tiny), AVCODEC_ERR_INVALID);
  EXPECT_TRUE(log.Contains("handleAudioPacketinvalid packet", 2));
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMuxer(&muxer);

  test::Mp4File mp4(test::ReadFileBytes(path));
  ASSERT_TRUE(mp4.ok());
  const test::Box& trak = *mp4.Tracks()[0];
  EXPECT_EQ(mp4.TimeScale(trak), 48000u);
  EXPECT_EQ(mp4.SampleDeltas(trak), std::vector<uint32_t>(4, 1024));
  const auto sizes = mp4.SampleSizes(trak);
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[0], 93u);
  EXPECT_EQ(sizes[1], frames[1].data.size() - 7);
  EXPECT_EQ(mp4.AudioSpecificConfig(trak), asc);  // built from the first ADTS header
}

TEST_F(Mp4v2MuxerTest, PacketErrorsAndClosedFile) {
  test::LogCapture log;
  const std::string path = Path("closed.mp4");
  IMuxer* muxer = NewMp4(path.c_str());
  ASSERT_GT(muxer->addVideoStream(Video(kKeyFrame)), 0);
  log.Clear();
  EXPECT_EQ(muxer->pushMediaPacket(nullptr), AVCODEC_ERR_NULL);
  EXPECT_TRUE(log.lines().empty());
  MediaPacket none;
  EXPECT_EQ(muxer->pushMediaPacket(&none), AVCODEC_ERR_INVALID);
  EXPECT_TRUE(log.Contains(" invalid packet codec type:-1", 3));
  MediaPacket empty;
  empty.codec_type = CODEC_H264;
  EXPECT_EQ(muxer->pushMediaPacket(&empty), AVCODEC_ERR_INVALID);
  EXPECT_TRUE(log.Contains("handleVideoPacketinvalid packet", 2));
  MediaPacket audio;
  audio.codec_type = CODEC_AAC;
  EXPECT_EQ(muxer->pushMediaPacket(&audio), AVCODEC_ERR_NOT_OPEN);  // no audio track

  EXPECT_EQ(muxer->stop(), 0);
  log.Clear();
  EXPECT_EQ(muxer->start(), AVCODEC_ERR_NOT_OPEN);
  EXPECT_TRUE(log.Contains("file not open, mp4_file_handle is null.", 2));
  MediaPacket video;
  video.codec_type = CODEC_H264;
  video.data = const_cast<uint8_t*>(kKeyFrame.data());
  video.size = kKeyFrame.size();
  EXPECT_EQ(muxer->pushMediaPacket(&video), AVCODEC_ERR_NOT_OPEN);
  EXPECT_TRUE(log.Contains("MP4v2 muxer not init.", 3));
  DestoryMuxer(&muxer);
}

TEST_F(Mp4v2MuxerTest, RealStreamsReopen) {
  const auto video = test::EncodeH264(160, 120, 30, 25, 10);
  const auto audio = test::EncodeAacAdts(48000, 2, 40);
  const std::string path = Path("real.mp4");
  IMuxer* muxer = NewMp4(path.c_str());
  ASSERT_GT(muxer->addVideoStream(Video(video[0].data)), 0);
  ASSERT_GT(muxer->addAudioStream(Audio()), 0);
  ASSERT_EQ(muxer->start(), 0);
  size_t a = 0;
  for (const auto& f : video) {
    MediaPacket p = test::VideoPacket(f, CODEC_H264, 160, 120);
    EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
    for (int k = 0; k < 2 && a < audio.size(); ++k, ++a) {
      MediaPacket q = test::AudioPacket(audio[a], CODEC_AAC, 48000, 2);
      EXPECT_EQ(muxer->pushMediaPacket(&q), 0);
    }
  }
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMuxer(&muxer);
  const test::FileProbe probe = test::ProbeFile(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  const test::StreamProbe* v = probe.Find(AVMEDIA_TYPE_VIDEO);
  const test::StreamProbe* s = probe.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(v->packets, 30);
  EXPECT_EQ(v->key_packets, 3);
  EXPECT_EQ(v->decoded_frames, 30);
  EXPECT_EQ(v->decode_errors, 0);
  EXPECT_EQ(s->packets, static_cast<int>(a));
  EXPECT_EQ(s->decode_errors, 0);
}

// The file's header goes out at once: a full disk fails the open, and the
// failure reaches the session's registry of failed writes.
TEST_F(Mp4v2MuxerTest, FullDiskIsReported) {
  base::reset_write_failures();
  std::vector<std::pair<std::string, int>> failures;
  base::set_write_failure_listener(
      [&](const std::string& path, int error) { failures.emplace_back(path, error); });
  const std::string path = Path("full.mp4");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  IMuxer* muxer = NewMp4(path.c_str());
  EXPECT_LT(muxer->addVideoStream(Video(kKeyFrame)), 0);
  EXPECT_NE(muxer->start(), AVCODEC_OK);
  DestoryMuxer(&muxer);
  base::set_write_failure_listener(nullptr);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, path);
  EXPECT_EQ(failures[0].second, ENOSPC);
  base::reset_write_failures();
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
