#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud_application_library/avcodec/avapp/multi_muxer.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/tests/support/recording_muxer.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace tavro {
namespace avcodec {
namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Config = MultiMuxerConfig;

IMultiMuxer* NewMulti(int32_t mode, const char* base, int32_t initial = Config::MUXER_TYPE_NONE) {
  MultiMuxerConfig config;
  config.mode = mode;
  config.initial_type = initial;
  config.base_file_name = base;
  return CreateMultiMuxer(config);
}

// SPS, PPS, IDR with 4-byte start codes; the slice holds a 00 00 01 look-alike
// only after the parameter sets.
const Bytes kKey = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0, 0, 0, 1, 0x68, 0xce, 0x3c,
                    0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43};
const Bytes kDelta = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x04};
const Bytes kAudio = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x3F, 0xFC, 0x21, 0x10, 0x05};

MediaPacket VideoPacket(const Bytes& bytes, bool key, int64_t ts, AVCodecType type = CODEC_H264) {
  MediaPacket p;
  p.stream_index = 0;
  p.codec_type = type;
  p.data = const_cast<uint8_t*>(bytes.data());
  p.size = bytes.size();
  p.pts = p.dts = ts;
  p.frame_type = key ? 1 : 2;
  p.width = 160;
  p.height = 120;
  return p;
}

MediaPacket AudioPacket(int64_t ts) {
  MediaPacket p;
  p.stream_index = 1;
  p.codec_type = CODEC_AAC;
  p.data = const_cast<uint8_t*>(kAudio.data());
  p.size = kAudio.size();
  p.pts = p.dts = ts;
  p.sample_rate = 48000;
  p.channels = 2;
  p.bits_per_sample = 16;
  return p;
}

TEST(MultiMuxer, FileNames) {
  test::LogCapture log;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_SEPARATE, "/rec/base");
  struct Row {
    int32_t type;
    const char* name;
  };
  for (const Row& r : {Row{0, "/rec/base.mp4"}, Row{1, "/rec/base.mp4"}, Row{2, "/rec/base.ts"},
                       Row{3, "/rec/base.webm"}, Row{4, "/rec/base.aac"}, Row{5, "/rec/base.mp3"},
                       Row{9, "/rec/base"}, Row{-1, ""}}) {
    EXPECT_EQ(muxer->getFileName(r.type), r.name) << r.type;
  }
  EXPECT_TRUE(log.Contains("getFileName type not valid:9", 2));
  DestoryMultiMuxer(&muxer);
  EXPECT_EQ(muxer, nullptr);

  IMultiMuxer* unnamed = NewMulti(Config::MULTI_MUXER_SEPARATE, nullptr);
  EXPECT_EQ(unnamed->getFileName(2), "");
  EXPECT_TRUE(log.Contains(" base file name is empty, please check MultiMuxerConfig params!", 2));
  DestoryMultiMuxer(&unnamed);
  DestoryMultiMuxer(&unnamed);  // null: nothing
}

TEST(MultiMuxer, TargetsAndStart) {
  test::RecordingFactory factory;
  test::LogCapture log;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/t", Config::MUXER_TYPE_TS);
  EXPECT_EQ(muxer->addTargetFile(Config::MUXER_TYPE_NONE), AVCODEC_ERR_INVALID);
  EXPECT_EQ(muxer->delTargetFile(Config::MUXER_TYPE_NONE), AVCODEC_ERR_INVALID);
  EXPECT_EQ(muxer->addTargetFile(Config::MUXER_TYPE_TS), 0);  // already there
  EXPECT_EQ(muxer->addTargetFile(Config::MUXER_TYPE_MP4_MP4V2), 0);
  EXPECT_EQ(muxer->addTargetFile(Config::MUXER_TYPE_AAC), 0);
  EXPECT_EQ(muxer->delTargetFile(Config::MUXER_TYPE_MP3), 0);  // absent
  EXPECT_EQ(muxer->start(), 0);
  EXPECT_TRUE(log.Contains(" multi muxer start success, base file name:/rec/t, muxer count:3", 2));
  auto& book = factory.book();
  ASSERT_EQ(book.names, (Strings{"/rec/t.mp4", "/rec/t.ts", "/rec/t.aac"}));
  EXPECT_EQ(book.created[0].type, MUXER_MP4V2);
  EXPECT_EQ(book.created[1].type, MUXER_FFMPEG);
  EXPECT_EQ(book.created[2].type, MUXER_RAW);
  for (const MuxerConfig& c : book.created) {
    EXPECT_EQ(c.param_a, -1);
    EXPECT_EQ(c.param_b, -1);
  }
  EXPECT_TRUE(book.calls.empty());  // writers are not started by start

  // A second start builds only what is missing.
  EXPECT_EQ(muxer->addTargetFile(Config::MUXER_TYPE_WEBM), 0);
  EXPECT_EQ(muxer->start(), 0);
  EXPECT_EQ(book.names.size(), 4u);
  EXPECT_EQ(book.live_writers, 4);

  EXPECT_EQ(muxer->delTargetFile(Config::MUXER_TYPE_AAC), 0);
  EXPECT_EQ(book.WhatOf("/rec/t.aac"), (Strings{"stop"}));
  EXPECT_EQ(book.live_writers, 3);
  EXPECT_EQ(muxer->stop(), 0);
  EXPECT_EQ(book.live_writers, 0);
  DestoryMultiMuxer(&muxer);

  IMultiMuxer* empty = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/e");
  log.Clear();
  EXPECT_EQ(empty->start(), AVCODEC_ERR_FAILED);
  EXPECT_EQ(empty->stop(), AVCODEC_ERR_FAILED);
  EXPECT_TRUE(log.Contains(" muxer map is empty, base file name:/rec/e", 2));
  EXPECT_EQ(empty->delTargetFile(2), 0);
  DestoryMultiMuxer(&empty);
}

TEST(MultiMuxer, MixedHoldsVideoUntilAudio) {
  test::RecordingFactory factory;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/mix");
  muxer->addTargetFile(Config::MUXER_TYPE_MP4_MP4V2);
  muxer->addTargetFile(Config::MUXER_TYPE_TS);
  ASSERT_EQ(muxer->start(), 0);
  auto& book = factory.book();

  MediaPacket p1 = VideoPacket(kDelta, false, 0);
  MediaPacket k = VideoPacket(kKey, true, 40);
  MediaPacket p2 = VideoPacket(kDelta, false, 80);
  EXPECT_EQ(muxer->pushMediaPacket(&p1), 0);
  EXPECT_EQ(muxer->pushMediaPacket(&k), 0);
  EXPECT_EQ(muxer->pushMediaPacket(&p2), 0);
  for (const char* file : {"/rec/mix.mp4", "/rec/mix.ts"}) {
    EXPECT_EQ(book.WhatOf(file), (Strings{"addVideoStream"})) << file;
  }
  const auto declared = book.CallsOf("/rec/mix.ts")[0];
  EXPECT_EQ(declared.bytes, Bytes(kKey.begin(), kKey.begin() + 17));  // SPS and PPS only
  EXPECT_EQ(declared.video.width, 160);
  EXPECT_EQ(declared.video.den, 1000);
  EXPECT_EQ(declared.video.fps, 15);
  EXPECT_EQ(declared.video.profile, 0);

  MediaPacket a = AudioPacket(0);
  EXPECT_EQ(muxer->pushMediaPacket(&a), 0);
  for (const char* file : {"/rec/mix.mp4", "/rec/mix.ts"}) {
    EXPECT_EQ(book.WhatOf(file), (Strings{"addVideoStream", "addAudioStream", "start", "push P",
                                          "push K", "push P", "push A"}))
        << file;
  }
  const auto audio_decl = book.CallsOf("/rec/mix.mp4")[1];
  EXPECT_EQ(audio_decl.audio.samplerate, 48000);
  EXPECT_EQ(audio_decl.audio.den, 48000);
  EXPECT_EQ(audio_decl.audio.channels, 2);
  EXPECT_EQ(audio_decl.audio.bits_per_raw_sample, 16);
  EXPECT_EQ(audio_decl.audio.extradata_size, 0);
  // Held packets are copies: their bytes survive the caller's buffers.
  EXPECT_EQ(book.CallsOf("/rec/mix.mp4")[4].bytes, kKey);

  MediaPacket p3 = VideoPacket(kDelta, false, 120);
  muxer->pushMediaPacket(&p3);
  EXPECT_EQ(book.WhatOf("/rec/mix.ts").back(), "push P");
  DestoryMultiMuxer(&muxer);
  EXPECT_EQ(book.live_writers, 0);
}

TEST(MultiMuxer, MixedAudioBeforeKeyFrameReachesNoWriter) {
  test::RecordingFactory factory;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/early", Config::MUXER_TYPE_TS);
  ASSERT_EQ(muxer->start(), 0);
  MediaPacket p = VideoPacket(kDelta, false, 0);
  MediaPacket a = AudioPacket(0);
  EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  EXPECT_EQ(muxer->pushMediaPacket(&a), 0);
  EXPECT_TRUE(factory.book().WhatOf("/rec/early.ts").empty());
  MediaPacket k = VideoPacket(kKey, true, 40);
  muxer->pushMediaPacket(&k);
  muxer->pushMediaPacket(&a);
  EXPECT_EQ(factory.book().WhatOf("/rec/early.ts"),
            (Strings{"addVideoStream", "addAudioStream", "start", "push P", "push K", "push A"}));
  DestoryMultiMuxer(&muxer);
}

TEST(MultiMuxer, MixedWithoutAudioStartsAfterTheBound) {
  test::RecordingFactory factory;
  test::LogCapture log;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/mute", Config::MUXER_TYPE_TS);
  ASSERT_EQ(muxer->start(), 0);
  MediaPacket k = VideoPacket(kKey, true, 0);
  muxer->pushMediaPacket(&k);
  // 40 ms per frame: the time bound comes before the count bound.
  const int64_t frames = kMultiMuxerMaxHeldVideoMs / 40 + 1;
  for (int64_t i = 1; i <= frames; ++i) {
    EXPECT_FALSE(muxer->startedWithoutAudio());
    MediaPacket p = VideoPacket(kDelta, false, i * 40);
    muxer->pushMediaPacket(&p);
  }
  EXPECT_TRUE(muxer->startedWithoutAudio());
  const Strings calls = factory.book().WhatOf("/rec/mute.ts");
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "addVideoStream");
  EXPECT_EQ(calls[1], "start");
  EXPECT_EQ(calls[2], "push K");
  EXPECT_EQ(static_cast<int64_t>(calls.size()), 2 + 1 + frames);
  EXPECT_TRUE(log.Contains("files start without audio", 3));
  // These files cannot take late audio; the recorder opens new ones for it
  // at the next key frame.
  MediaPacket a = AudioPacket(0);
  muxer->pushMediaPacket(&a);
  MediaPacket more = VideoPacket(kDelta, false, (frames + 1) * 40);
  muxer->pushMediaPacket(&more);
  const Strings after = factory.book().WhatOf("/rec/mute.ts");
  EXPECT_EQ(after.size(), calls.size() + 1);
  EXPECT_EQ(after.back(), "push P");
  DestoryMultiMuxer(&muxer);
}

TEST(MultiMuxer, MixedBoundBeforeAnyKeyFrameDropsOldest) {
  test::RecordingFactory factory;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/nokey", Config::MUXER_TYPE_TS);
  ASSERT_EQ(muxer->start(), 0);
  for (size_t i = 0; i < kMultiMuxerMaxHeldVideoPackets + 50; ++i) {
    MediaPacket p = VideoPacket(kDelta, false, static_cast<int64_t>(i));
    muxer->pushMediaPacket(&p);
  }
  EXPECT_TRUE(factory.book().WhatOf("/rec/nokey.ts").empty());
  MediaPacket k = VideoPacket(kKey, true, 1000);
  MediaPacket a = AudioPacket(0);
  muxer->pushMediaPacket(&k);
  muxer->pushMediaPacket(&a);
  const Strings calls = factory.book().WhatOf("/rec/nokey.ts");
  // declarations, start, the newest packets up to the bound, the key frame,
  // the audio
  EXPECT_EQ(calls.size(), 3 + kMultiMuxerMaxHeldVideoPackets + 1 + 1);
  EXPECT_EQ(calls.back(), "push A");
  DestoryMultiMuxer(&muxer);
}

TEST(MultiMuxer, MixedParameterSetExtraction) {
  struct Row {
    const char* name;
    AVCodecType type;
    Bytes key;
    Bytes expected;
  };
  const Bytes hevc = {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0, 0, 0, 1, 0x42, 0x01, 0x01,
                      0, 0, 0, 1, 0x44, 0x01, 0xc1, 0, 0, 0, 1, 0x26, 0x01, 0xaf};
  const Bytes vp8 = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xa0, 0x00, 0x78, 0x00, 0x11, 0x22};
  const Bytes short_vp8 = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a};
  const Bytes sps_only = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e};
  const Row rows[] = {
      {"h264", CODEC_H264, kKey, Bytes(kKey.begin(), kKey.begin() + 17)},
      {"hevc", CODEC_HEVC, hevc, Bytes(hevc.begin(), hevc.begin() + 21)},
      {"vp8", CODEC_VP8, vp8, Bytes(vp8.begin() + 3, vp8.begin() + 10)},
      {"short vp8", CODEC_VP8, short_vp8, {}},
      {"one unit only", CODEC_H264, sps_only, sps_only},
      {"second value", CODEC_H264_ALT, kKey, {}},
  };
  for (const Row& r : rows) {
    test::RecordingFactory factory;
    IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/x", Config::MUXER_TYPE_TS);
    muxer->start();
    // Exact-size buffer: reading past it shows under ASan.
    Bytes key = r.key;
    MediaPacket p = VideoPacket(key, true, 0, r.type);
    muxer->pushMediaPacket(&p);
    const auto calls = factory.book().CallsOf("/rec/x.ts");
    ASSERT_EQ(calls.size(), 1u) << r.name;
    EXPECT_EQ(calls[0].bytes, r.expected) << r.name;
    DestoryMultiMuxer(&muxer);
  }
}

TEST(MultiMuxer, SeparateModeDeclaresOnFirstPackets) {
  test::RecordingFactory factory;
  IMultiMuxer* audio_mux = NewMulti(Config::MULTI_MUXER_SEPARATE, "/rec/u1", Config::MUXER_TYPE_AAC);
  ASSERT_EQ(audio_mux->start(), 0);
  MediaPacket a1 = AudioPacket(0);
  MediaPacket a2 = AudioPacket(1024);
  audio_mux->pushMediaPacket(&a1);
  audio_mux->pushMediaPacket(&a2);
  EXPECT_EQ(factory.book().WhatOf("/rec/u1.aac"),
            (Strings{"addAudioStream", "start", "push A", "push A"}));

  IMultiMuxer* video_mux = NewMulti(Config::MULTI_MUXER_SEPARATE, "/rec/v1", Config::MUXER_TYPE_TS);
  ASSERT_EQ(video_mux->start(), 0);
  MediaPacket p = VideoPacket(kDelta, false, 0);
  MediaPacket k = VideoPacket(kKey, true, 40);
  video_mux->pushMediaPacket(&p);
  video_mux->pushMediaPacket(&k);
  video_mux->pushMediaPacket(&p);
  EXPECT_EQ(factory.book().WhatOf("/rec/v1.ts"),
            (Strings{"push P", "addVideoStream", "start", "push K", "push P"}));
  const auto declared = factory.book().CallsOf("/rec/v1.ts")[1];
  EXPECT_EQ(declared.bytes, kKey);  // the whole key frame
  EXPECT_EQ(declared.video.profile, -99);
  DestoryMultiMuxer(&audio_mux);
  DestoryMultiMuxer(&video_mux);
}

TEST(MultiMuxer, RefusedPackets) {
  test::RecordingFactory factory;
  test::LogCapture log;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_SEPARATE, "/rec/r", Config::MUXER_TYPE_AAC);
  MediaPacket a = AudioPacket(0);
  EXPECT_EQ(muxer->pushMediaPacket(&a), AVCODEC_ERR_FAILED);
  EXPECT_TRUE(log.Contains("pushMediaPacket /rec/r multi muxer must start first!", 3));
  EXPECT_EQ(muxer->pushMediaPacket(nullptr), AVCODEC_ERR_NULL);
  muxer->start();
  MediaPacket odd = AudioPacket(0);
  odd.codec_type = CODEC_AAC_ALT;
  EXPECT_EQ(muxer->pushMediaPacket(&odd), AVCODEC_ERR_INVALID);
  EXPECT_TRUE(log.Contains(" invalid packet codec_type:100", 3));
  EXPECT_EQ(muxer->reserved1(), 0);
  EXPECT_EQ(muxer->reserved2(), AVCODEC_ERR_NOT_SUPPORTED);
  muxer->stop();
  log.Clear();
  EXPECT_EQ(muxer->pushMediaPacket(&a), AVCODEC_ERR_FAILED);
  EXPECT_TRUE(log.Contains("multi muxer must start first!", 3));
  EXPECT_TRUE(factory.book().WhatOf("/rec/r.aac") == (Strings{"stop"}));

  IMultiMuxer* other = NewMulti(7, "/rec/mode7", Config::MUXER_TYPE_TS);
  other->start();
  MediaPacket k = VideoPacket(kKey, true, 0);
  other->pushMediaPacket(&k);
  other->pushMediaPacket(&a);
  EXPECT_TRUE(factory.book().WhatOf("/rec/mode7.ts").empty());
  DestoryMultiMuxer(&other);
  DestoryMultiMuxer(&muxer);
}

TEST(MultiMuxer, FailingWriterIsLoggedOthersGoOn) {
  test::RecordingFactory factory;
  test::LogCapture log;
  factory.book().push_result["/rec/f.ts"] = AVCODEC_ERR_FAILED;
  factory.book().stop_result["/rec/f.ts"] = AVCODEC_ERR_WRITE_FAILED;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_SEPARATE, "/rec/f", Config::MUXER_TYPE_TS);
  muxer->addTargetFile(Config::MUXER_TYPE_AAC);
  muxer->start();
  MediaPacket a = AudioPacket(0);
  muxer->pushMediaPacket(&a);
  EXPECT_TRUE(log.Contains("/rec/f.ts pushMediaPacket failed, result:-10003", 2));
  EXPECT_EQ(factory.book().WhatOf("/rec/f.aac"), (Strings{"addAudioStream", "start", "push A"}));
  EXPECT_EQ(muxer->stop(), AVCODEC_ERR_FAILED);  // a file that could not be finished
  EXPECT_TRUE(log.Contains("/rec/f.ts muxer stop failed! result:-10013", 2));
  DestoryMultiMuxer(&muxer);
}

// Destroying a mixed muxer that still holds video copies frees them (LSan).
TEST(MultiMuxer, DestroyReleasesHeldVideo) {
  test::RecordingFactory factory;
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, "/rec/held", Config::MUXER_TYPE_TS);
  muxer->start();
  for (int i = 0; i < 20; ++i) {
    MediaPacket p = VideoPacket(i == 0 ? kKey : kDelta, i == 0, i * 40);
    muxer->pushMediaPacket(&p);
  }
  DestoryMultiMuxer(&muxer);
  EXPECT_EQ(factory.book().live_writers, 0);
}

class MultiMuxerFiles : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(MultiMuxerFiles, MixedTsAndMp4HoldTheSameVideo) {
  const auto video = test::EncodeH264(160, 120, 40, 25, 20);
  const auto audio = test::EncodeAacAdts(48000, 2, 60);
  const std::string base = dir_.Path("mixed");
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_MIXED, base.c_str());
  muxer->addTargetFile(Config::MUXER_TYPE_TS);
  muxer->addTargetFile(Config::MUXER_TYPE_MP4_MP4V2);
  ASSERT_EQ(muxer->start(), 0);
  // One re-pointed packet per stream, as the recorders do.
  MediaPacket* vp = CreateMediaPacketNoneCopy(nullptr, 0);
  MediaPacket* ap = CreateMediaPacketNoneCopy(nullptr, 0);
  size_t a = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    *vp = test::VideoPacket(video[i], CODEC_H264, 160, 120);
    muxer->pushMediaPacket(vp);
    // 40 ms of video ~ 1.9 AAC frames: audio starts one frame late.
    while (i > 0 && a < audio.size() && audio[a].pts * 1000 / 48000 <= video[i].pts) {
      *ap = test::AudioPacket(audio[a++], CODEC_AAC, 48000, 2);
      ap->time_base_den = 48000;
      muxer->pushMediaPacket(ap);
    }
  }
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMultiMuxer(&muxer);
  DestoryMediaPacketNoneCopy(&vp);
  DestoryMediaPacketNoneCopy(&ap);

  int frames[2] = {0, 0};
  int i = 0;
  for (const char* ext : {".ts", ".mp4"}) {
    const test::FileProbe probe = test::ProbeFile(base + ext);
    ASSERT_TRUE(probe.opened) << ext << " " << probe.error;
    ASSERT_EQ(probe.streams.size(), 2u) << ext;
    const test::StreamProbe* v = probe.Find(AVMEDIA_TYPE_VIDEO);
    const test::StreamProbe* s = probe.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(v->decode_errors, 0) << ext;
    EXPECT_EQ(s->decode_errors, 0) << ext;
    EXPECT_GT(s->packets, 0) << ext;
    frames[i++] = v->decoded_frames;
  }
  EXPECT_EQ(frames[0], 40);
  EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(MultiMuxerFiles, SeparateAacIsTheConcatenationOfPackets) {
  const auto audio = test::EncodeAacAdts(48000, 2, 20);
  const std::string base = dir_.Path("user");
  IMultiMuxer* muxer = NewMulti(Config::MULTI_MUXER_SEPARATE, base.c_str(), Config::MUXER_TYPE_AAC);
  ASSERT_EQ(muxer->start(), 0);
  Bytes expected;
  for (const auto& f : audio) {
    MediaPacket p = test::AudioPacket(f, CODEC_AAC, 48000, 2);
    EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
    expected.insert(expected.end(), f.data.begin(), f.data.end());
  }
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMultiMuxer(&muxer);
  EXPECT_EQ(test::ReadFileBytes(base + ".aac"), expected);
  const test::FileProbe probe = test::ProbeFile(base + ".aac");
  ASSERT_TRUE(probe.opened);
  EXPECT_EQ(probe.streams[0].decode_errors, 0);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
