#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ff_muxer_testing.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

using test::EncodedFrame;
using test::FileProbe;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFps = 25;

struct Stream {
  std::vector<EncodedFrame> frames;
  AVCodecType type = CODEC_NONE;
  int sample_rate = 0;
  int channels = 0;
  bool video = false;
};

IMuxer* NewFFMuxer(const std::string& path) {
  MuxerConfig config;
  config.param_a = -1;
  config.param_b = -1;
  config.type = MUXER_FFMPEG;
  config.file_name = path.c_str();
  return CreateMuxer(config);
}

int32_t DeclareVideo(IMuxer* muxer, const Stream& s) {
  VideoMetaData meta;
  meta.width = kWidth;
  meta.height = kHeight;
  meta.codec_type = s.type;
  std::string sps, pps;
  if (!s.frames.empty()) {
    SplitParameterSets(s.frames[0].data.data(), s.frames[0].data.size(), s.type, sps, pps);
  }
  const std::string sets = sps + pps;
  if (s.type == CODEC_H264 && !sets.empty()) {
    meta.extradata = reinterpret_cast<const uint8_t*>(sets.data());
    meta.extradata_size = static_cast<int32_t>(sets.size());
  }
  return muxer->addVideoStream(meta);
}

int32_t DeclareAudio(IMuxer* muxer, const Stream& s) {
  AudioMetaData meta;
  meta.samplerate = s.sample_rate;
  meta.channels = s.channels;
  meta.bitrate = 64000;
  meta.bits_per_raw_sample = 16;
  meta.codec_type = s.type;
  return muxer->addAudioStream(meta);
}

double Seconds(const EncodedFrame& f) { return static_cast<double>(f.pts) / f.time_base_den; }

// Pushes both streams in time order; returns the first failing result.
int32_t PushInterleaved(IMuxer* muxer, const Stream* video, const Stream* audio) {
  size_t v = 0, a = 0;
  int32_t first_error = 0;
  const size_t nv = video ? video->frames.size() : 0;
  const size_t na = audio ? audio->frames.size() : 0;
  while (v < nv || a < na) {
    const bool take_video =
        v < nv && (a >= na || Seconds(video->frames[v]) <= Seconds(audio->frames[a]));
    int32_t r;
    if (take_video) {
      MediaPacket p = test::VideoPacket(video->frames[v++], video->type, kWidth, kHeight);
      r = muxer->pushMediaPacket(&p);
    } else {
      MediaPacket p =
          test::AudioPacket(audio->frames[a++], audio->type, audio->sample_rate, audio->channels);
      r = muxer->pushMediaPacket(&p);
    }
    if (r < 0 && first_error == 0) first_error = r;
  }
  return first_error;
}

Stream H264(int frames) {
  Stream s;
  s.frames = test::EncodeH264(kWidth, kHeight, frames, kFps, kFps);
  s.type = CODEC_H264;
  s.video = true;
  return s;
}

Stream Aac(int frames) {
  Stream s;
  s.frames = test::EncodeAacAdts(48000, 2, frames);
  s.type = CODEC_AAC;
  s.sample_rate = 48000;
  s.channels = 2;
  return s;
}

class FFMuxerFiles : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// 2 s of H.264 and AAC, written to each container that takes both.
TEST_F(FFMuxerFiles, H264AndAacReopenDecodeAndLast) {
  const Stream video = H264(50);
  const Stream audio = Aac(94);  // 94 * 1024 samples ~ 2.005 s
  ASSERT_EQ(video.frames.size(), 50u);
  ASSERT_GT(audio.frames.size(), 90u);
  for (const char* ext : {".mp4", ".ts"}) {
    const std::string path = dir_.Path(std::string("av") + ext);
    IMuxer* muxer = NewFFMuxer(path);
    ASSERT_GE(DeclareVideo(muxer, video), 0) << ext;
    ASSERT_GE(DeclareAudio(muxer, audio), 0) << ext;
    ASSERT_EQ(muxer->start(), 0) << ext;
    EXPECT_EQ(PushInterleaved(muxer, &video, &audio), 0) << ext;
    EXPECT_GT(muxer->getFileSize(), 0) << ext;
    EXPECT_EQ(muxer->getDuration(), audio.frames.back().pts);  // samples beat ms here
    EXPECT_EQ(muxer->stop(), 0) << ext;
    DestoryMuxer(&muxer);
    EXPECT_EQ(muxer, nullptr);

    const FileProbe probe = test::ProbeFile(path);
    ASSERT_TRUE(probe.opened) << ext << " " << probe.error;
    ASSERT_EQ(probe.streams.size(), 2u) << ext;
    const test::StreamProbe* v = probe.Find(AVMEDIA_TYPE_VIDEO);
    const test::StreamProbe* a = probe.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(v->codec_id, AV_CODEC_ID_H264) << ext;
    EXPECT_EQ(a->codec_id, AV_CODEC_ID_AAC) << ext;
    EXPECT_EQ(v->packets, 50) << ext;
    EXPECT_EQ(v->decoded_frames, 50) << ext;
    EXPECT_EQ(v->decode_errors, 0) << ext;
    EXPECT_EQ(a->decode_errors, 0) << ext;
    EXPECT_GT(a->decoded_frames, 90) << ext;
    EXPECT_NEAR(v->duration_s, 2.0, 1.0 / kFps + 1e-3) << ext;
    EXPECT_EQ(v->width, kWidth);
  }
}

TEST_F(FFMuxerFiles, WebmTakesVp8AndOpus) {
  Stream video;
  video.frames = test::EncodeVp8(kWidth, kHeight, 25, kFps);
  video.type = CODEC_VP8;
  video.video = true;
  Stream audio;
  audio.frames = test::EncodeOpus(48000, 2, 50);
  audio.type = CODEC_OPUS;
  audio.sample_rate = 48000;
  audio.channels = 2;
  ASSERT_EQ(video.frames.size(), 25u);
  ASSERT_FALSE(audio.frames.empty());

  struct Case {
    const char* name;
    bool with_audio;
  };
  for (const Case& c : {Case{"vp8.webm", false}, Case{"vp8_opus.webm", true}}) {
    const std::string path = dir_.Path(c.name);
    IMuxer* muxer = NewFFMuxer(path);
    ASSERT_GE(DeclareVideo(muxer, video), 0);
    if (c.with_audio) {
      ASSERT_GE(DeclareAudio(muxer, audio), 0);
    }
    ASSERT_EQ(muxer->start(), 0) << c.name;
    EXPECT_EQ(PushInterleaved(muxer, &video, c.with_audio ? &audio : nullptr), 0);
    EXPECT_EQ(muxer->stop(), 0);
    DestoryMuxer(&muxer);

    const FileProbe probe = test::ProbeFile(path);
    ASSERT_TRUE(probe.opened) << probe.error;
    ASSERT_EQ(probe.streams.size(), c.with_audio ? 2u : 1u);
    const test::StreamProbe* v = probe.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec_id, AV_CODEC_ID_VP8);
    EXPECT_EQ(v->packets, 25);
    EXPECT_EQ(v->decoded_frames, 25);
    EXPECT_EQ(v->decode_errors, 0);
    if (c.with_audio) {
      const test::StreamProbe* a = probe.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->codec_id, AV_CODEC_ID_OPUS);
      EXPECT_EQ(a->decode_errors, 0);
      EXPECT_GT(a->decoded_frames, 0);
    }
  }
}

TEST_F(FFMuxerFiles, AudioOnlyContainers) {
  Stream mp3;
  mp3.frames = test::EncodeMp3(44100, 2, 40);
  mp3.type = CODEC_MP3;
  mp3.sample_rate = 44100;
  mp3.channels = 2;
  ASSERT_FALSE(mp3.frames.empty());
  const Stream aac = Aac(40);
  struct Case {
    const char* name;
    const Stream* stream;
    AVCodecID id;
  };
  for (const Case& c : {Case{"a.mp3", &mp3, AV_CODEC_ID_MP3}, Case{"a.aac", &aac, AV_CODEC_ID_AAC}}) {
    const std::string path = dir_.Path(c.name);
    IMuxer* muxer = NewFFMuxer(path);
    ASSERT_GE(DeclareAudio(muxer, *c.stream), 0);
    ASSERT_EQ(muxer->start(), 0);
    EXPECT_EQ(PushInterleaved(muxer, nullptr, c.stream), 0);
    EXPECT_EQ(muxer->stop(), 0);
    DestoryMuxer(&muxer);
    const FileProbe probe = test::ProbeFile(path);
    ASSERT_TRUE(probe.opened) << c.name << " " << probe.error;
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].codec_id, c.id) << c.name;
    EXPECT_EQ(probe.streams[0].decode_errors, 0) << c.name;
    EXPECT_GE(probe.streams[0].decoded_frames, static_cast<int>(c.stream->frames.size()) - 2)
        << c.name;
  }
}

TEST_F(FFMuxerFiles, UnknownContainerAnswersEveryCall) {
  for (const char* name : {"noextension", "clip.unknownext"}) {
    const std::string path = dir_.Path(name);
    IMuxer* muxer = NewFFMuxer(path);
    EXPECT_STREQ(muxer->getFileName(), "") << name;
    AudioMetaData audio;
    audio.codec_type = CODEC_AAC;
    audio.samplerate = 48000;
    audio.channels = 2;
    EXPECT_EQ(muxer->addAudioStream(audio), AVCODEC_ERR_NOT_OPEN);
    VideoMetaData video;
    video.codec_type = CODEC_H264;
    video.width = 16;
    video.height = 16;
    EXPECT_EQ(muxer->addVideoStream(video), AVCODEC_ERR_NOT_OPEN);
    EXPECT_EQ(muxer->start(), AVCODEC_ERR_NOT_OPEN);
    uint8_t byte = 0;
    MediaPacket p;
    p.codec_type = CODEC_AAC;
    p.data = &byte;
    p.size = 1;
    EXPECT_EQ(muxer->pushMediaPacket(&p), AVCODEC_ERR_FAILED);
    EXPECT_EQ(muxer->stop(), 0);
    DestoryMuxer(&muxer);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << name;
  }
}

TEST_F(FFMuxerFiles, DeclarationAndPacketErrors) {
  test::LogCapture log;
  const std::string path = dir_.Path("errors.ts");
  IMuxer* muxer = NewFFMuxer(path);

  AudioMetaData no_codec;
  EXPECT_EQ(muxer->addAudioStream(no_codec), AVCODEC_ERR_FAILED);
  EXPECT_TRUE(log.Contains(" audio metadata invalid!", 3));
  VideoMetaData no_video;
  EXPECT_EQ(muxer->addVideoStream(no_video), AVCODEC_ERR_FAILED);
  VideoMetaData zero;
  zero.codec_type = CODEC_H264;
  zero.width = 0;
  zero.height = 120;
  EXPECT_EQ(muxer->addVideoStream(zero), AVCODEC_ERR_INVALID);

  const Stream video = H264(3);
  ASSERT_GE(DeclareVideo(muxer, video), 0);
  MediaPacket early = test::VideoPacket(video.frames[0], CODEC_H264, kWidth, kHeight);
  EXPECT_EQ(muxer->pushMediaPacket(&early), AVCODEC_ERR_FAILED);
  EXPECT_TRUE(log.Contains(" not start!", 3));
  ASSERT_EQ(muxer->start(), 0);
  EXPECT_EQ(muxer->start(), 0);
  EXPECT_TRUE(log.Contains(" ff_muxer already started,return", 3));

  EXPECT_EQ(muxer->pushMediaPacket(nullptr), AVCODEC_ERR_INVALID);
  MediaPacket odd = early;
  odd.codec_type = CODEC_AAC_ALT;  // neither audio nor video
  EXPECT_EQ(muxer->pushMediaPacket(&odd), AVCODEC_ERR_INVALID);
  MediaPacket empty = early;
  empty.size = 0;
  EXPECT_EQ(muxer->pushMediaPacket(&empty), AVCODEC_ERR_INVALID);
  MediaPacket no_audio_stream = early;
  no_audio_stream.codec_type = CODEC_AAC;
  EXPECT_EQ(muxer->pushMediaPacket(&no_audio_stream), AVCODEC_ERR_NOT_OPEN);
  EXPECT_TRUE(log.Contains("handleAudioPacket FFmpeg muxer not init.", 2));
  for (const EncodedFrame& f : video.frames) {
    MediaPacket p = test::VideoPacket(f, CODEC_H264, kWidth, kHeight);
    EXPECT_EQ(muxer->pushMediaPacket(&p), 0);
  }
  EXPECT_EQ(muxer->stop(), 0);
  EXPECT_EQ(muxer->stop(), 0);  // repeated stop is fine
  EXPECT_EQ(muxer->start(), AVCODEC_ERR_NOT_OPEN);
  DestoryMuxer(&muxer);
}

TEST_F(FFMuxerFiles, SpansAndLateAudio) {
  test::LogCapture log;
  const std::string path = dir_.Path("spans.ts");
  IMuxer* muxer = NewFFMuxer(path);
  const Stream audio = Aac(6);
  ASSERT_GE(DeclareAudio(muxer, audio), 0);
  ASSERT_EQ(muxer->start(), 0);
  // pts in ms here: 1000, 1021, 1042, then one below the first.
  const int64_t pts[] = {1000, 1021, 1042, 990, 1064};
  int64_t bytes = 0;
  for (size_t i = 0; i < 5; ++i) {
    MediaPacket p = test::AudioPacket(audio.frames[i], CODEC_AAC, 48000, 2);
    p.pts = p.dts = pts[i];
    p.time_base_den = 1000;
    // The container may refuse the late packet; the span must not move.
    const int32_t r = muxer->pushMediaPacket(&p);
    if (i != 3) {
      EXPECT_EQ(r, 0) << i;
    }
    bytes += static_cast<int64_t>(p.size);
    if (i == 3) {
      EXPECT_EQ(muxer->getDuration(), 42);
      EXPECT_TRUE(log.Contains(" audio packet timestamp:990 is smaller than start timestamp:1000",
                               3));
    }
  }
  EXPECT_EQ(muxer->getDuration(), 64);
  EXPECT_EQ(muxer->getFileSize(), bytes);
  muxer->stop();
  EXPECT_EQ(muxer->getDuration(), 0);
  DestoryMuxer(&muxer);
}

TEST_F(FFMuxerFiles, FiltersOnlyForMp4Names) {
  const Stream video = H264(1);
  const Stream audio = Aac(1);
  struct Case {
    const char* name;
    bool mp4;
  };
  for (const Case& c : {Case{"f.mp4", true}, Case{"f.ts", false}, Case{"f.webm", false}}) {
    test::LogCapture log;
    IMuxer* muxer = NewFFMuxer(dir_.Path(c.name));
    DeclareAudio(muxer, audio);
    DeclareVideo(muxer, video);
    EXPECT_EQ(log.Contains("addAudioStream create aac_adtstoasc filter success!", 5), c.mp4)
        << c.name;
    EXPECT_EQ(log.Contains("addVideoStream create h264_mp4toannnexb filter failed!", 2), c.mp4)
        << c.name;
    DestoryMuxer(&muxer);
  }
}

TEST_F(FFMuxerFiles, DestroyingAStartedWriterFinishesTheFile) {
  const std::string path = dir_.Path("destroyed.mp4");
  const Stream video = H264(10);
  IMuxer* muxer = NewFFMuxer(path);
  ASSERT_GE(DeclareVideo(muxer, video), 0);
  ASSERT_EQ(muxer->start(), 0);
  EXPECT_EQ(PushInterleaved(muxer, &video, nullptr), 0);
  DestoryMuxer(&muxer);  // no stop
  const FileProbe probe = test::ProbeFile(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  EXPECT_EQ(probe.streams[0].packets, 10);
}

// A disk that fills up must show as an error, never as a finished file.
TEST_F(FFMuxerFiles, FullDiskIsReported) {
  const std::string path = dir_.Path("full.ts");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  const Stream video = H264(25);
  IMuxer* muxer = NewFFMuxer(path);
  ASSERT_GE(DeclareVideo(muxer, video), 0);
  const int32_t started = muxer->start();
  int32_t pushed = 0;
  if (started == 0) pushed = PushInterleaved(muxer, &video, nullptr);
  const int32_t stopped = muxer->stop();
  EXPECT_TRUE(started < 0 || pushed < 0 || stopped < 0);
  if (started == 0) {
    EXPECT_LT(stopped, 0);
  }
  DestoryMuxer(&muxer);
}

Stream Vp8(int frames) {
  Stream s;
  s.frames = test::EncodeVp8(kWidth, kHeight, frames, kFps);
  s.type = CODEC_VP8;
  s.video = true;
  return s;
}

// The end of the last packet libavformat reads back, in seconds.
double LastPacketEndS(const std::string& path) {
  const std::vector<std::pair<int64_t, int64_t>> times = test::PacketTimesMs(path);
  int64_t last = 0;
  for (const auto& t : times) last = std::max(last, t.first);
  return times.empty() ? 0 : (static_cast<double>(last) + 1000.0 / kFps) / 1000.0;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// Every flush hands the file over whole: what a killed writer leaves (a
// copy of the file while it is still open) says how long it is.
TEST_F(FFMuxerFiles, WebmOnDiskSaysHowLongItIsBetweenFlushes) {
  FFMuxerSetFlushIntervalForTesting(0);
  const Stream video = Vp8(40);
  const std::string path = dir_.Path("live.webm");
  IMuxer* muxer = NewFFMuxer(path);
  ASSERT_GE(DeclareVideo(muxer, video), 0);
  ASSERT_EQ(muxer->start(), 0);
  int pushed = 0;
  for (int cut : {2, 13, 40}) {
    SCOPED_TRACE(cut);
    Stream part = video;
    part.frames.assign(video.frames.begin() + pushed, video.frames.begin() + cut);
    pushed = cut;
    EXPECT_EQ(PushInterleaved(muxer, &part, nullptr), 0);
    const std::string copy = dir_.Path("copy_" + std::to_string(cut) + ".webm");
    CopyFile(path, copy);
    const FileProbe probe = test::ProbeFile(copy);
    ASSERT_TRUE(probe.opened) << probe.error;
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].packets, cut);
    EXPECT_EQ(probe.streams[0].decode_errors, 0);
    EXPECT_NEAR(probe.header_duration_s, LastPacketEndS(copy), 2.0 / kFps);
    EXPECT_FALSE(probe.duration_tags) << "the close writes them";
  }
  EXPECT_EQ(muxer->stop(), 0);
  DestoryMuxer(&muxer);
  const FileProbe closed = test::ProbeFile(path);
  ASSERT_TRUE(closed.opened) << closed.error;
  EXPECT_NEAR(closed.header_duration_s, LastPacketEndS(path), 2.0 / kFps);
  EXPECT_TRUE(closed.duration_tags);
  FFMuxerSetFlushIntervalForTesting(1000);
}

// The time a file's packets cover, by what libavformat reads back, in
// seconds (each picture lasts a frame).
double PacketSpanS(const std::string& path) {
  const std::vector<std::pair<int64_t, int64_t>> times = test::PacketTimesMs(path);
  if (times.empty()) return 0;
  int64_t first = times[0].first;
  int64_t last = first;
  for (const auto& t : times) {
    first = std::min(first, t.first);
    last = std::max(last, t.first);
  }
  return (static_cast<double>(last - first) + 1000.0 / kFps) / 1000.0;
}

// A file size limit stands in for a disk that fills: the writer keeps its
// first failure, takes no packet after it, and the file ends at its last
// whole flush with the duration of what it holds (a WebM in its header).
TEST_F(FFMuxerFiles, TheDiskStopsTakingEndsWithWhatItHolds) {
  struct Row {
    const char* ext;
    Stream video;
    bool header_duration;
  };
  const Row rows[] = {{"webm", Vp8(60), true}, {"ts", H264(60), false}};
  FFMuxerSetFlushIntervalForTesting(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ext);
    const Stream& video = row.video;
    const std::string whole = dir_.Path(std::string("whole.") + row.ext);
    IMuxer* muxer = NewFFMuxer(whole);
    ASSERT_GE(DeclareVideo(muxer, video), 0);
    ASSERT_EQ(muxer->start(), 0);
    EXPECT_EQ(PushInterleaved(muxer, &video, nullptr), 0);
    EXPECT_EQ(muxer->stop(), 0);
    DestoryMuxer(&muxer);
    struct stat st;
    ASSERT_EQ(::stat(whole.c_str(), &st), 0);

    const std::string path = dir_.Path(std::string("full.") + row.ext);
    muxer = NewFFMuxer(path);
    ASSERT_GE(DeclareVideo(muxer, video), 0);
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    sighandler_t old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    limit.rlim_cur = static_cast<rlim_t>(st.st_size / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_EQ(muxer->start(), 0);
    const int32_t pushed = PushInterleaved(muxer, &video, nullptr);
    const int32_t stopped = muxer->stop();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_LT(pushed, 0);
    EXPECT_LT(stopped, 0);
    EXPECT_TRUE(muxer->writeFailed());
    const int64_t held_ms = muxer->getDuration();
    DestoryMuxer(&muxer);

    const FileProbe probe = test::ProbeFile(path);
    ASSERT_TRUE(probe.opened) << probe.error;
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_GT(probe.streams[0].packets, 5);
    EXPECT_LT(probe.streams[0].packets, 60);
    EXPECT_EQ(probe.streams[0].decoded_frames, probe.streams[0].packets);
    EXPECT_EQ(probe.streams[0].decode_errors, 0);
    const double held_s = PacketSpanS(path);
    if (row.header_duration) {
      EXPECT_NEAR(probe.header_duration_s, held_s, 2.0 / kFps);
    }
    EXPECT_NEAR(static_cast<double>(held_ms) / 1000.0, held_s, 2.0 / kFps);
  }
  FFMuxerSetFlushIntervalForTesting(1000);
}

TEST_F(FFMuxerFiles, FFmpegLinesReachTheLibraryLog) {
  const int level_before = av_log_get_level();
  test::LogCapture log;
  IMuxer* muxer = NewFFMuxer(dir_.Path("refused.webm"));
  EXPECT_EQ(av_log_get_level(), level_before);  // nothing silenced
  const Stream audio = Aac(1);
  ASSERT_GE(DeclareAudio(muxer, audio), 0);  // WebM takes no AAC
  EXPECT_EQ(muxer->start(), AVCODEC_ERR_FAILED);
  EXPECT_TRUE(log.Contains("avformat_write_header failed", 2));
  bool ffmpeg_line = false;
  for (const auto& line : log.lines()) {
    if (line.second.find("ffmpeg: ") != std::string::npos && line.first <= 3) ffmpeg_line = true;
  }
  EXPECT_TRUE(ffmpeg_line);
  DestoryMuxer(&muxer);
}

TEST_F(FFMuxerFiles, PcmNameGivesRawFormat) {
  IMuxer* muxer = NewFFMuxer(dir_.Path("raw.pcm"));
  EXPECT_STREQ(muxer->getFileName(), dir_.Path("raw.pcm").c_str());
  DestoryMuxer(&muxer);
}

// Pictures in decode order, each with its presentation time and, as the
// recorder hands them over, a decoding time on the newest presentation
// time so far (1 ms on for each picture shown earlier); in one row they
// come 120 ms later from the middle on, deeper than the file's first
// pictures showed. In TS every one is kept with its presentation time,
// decoding times rising and at or before it; a stream without B-frames
// keeps pts equal to dts as given.
TEST_F(FFMuxerFiles, ReorderedPicturesKeepTheirPresentationTimesInTs) {
  struct Row {
    const char* name;
    bool bframes;
    int64_t late_from_middle_ms;
  };
  for (const Row& row : {Row{"in order", false, 0}, Row{"B-frames", true, 0}, Row{"B-frames, later", true, 120}}) {
    SCOPED_TRACE(row.name);
    const bool bframes = row.bframes;
    Stream video;
    video.frames = test::EncodeH264(kWidth, kHeight, 40, kFps, kFps, bframes);
    video.type = CODEC_H264;
    ASSERT_EQ(video.frames.size(), 40u);
    int64_t newest = -1, step = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
      EncodedFrame& f = video.frames[i];
      f.pts += 1000;
      step = f.pts > newest ? 0 : step + 1;
      newest = std::max(newest, f.pts);
      f.dts = newest + step + (i >= 20 ? row.late_from_middle_ms : 0);
    }
    const std::string path = dir_.Path(std::string(row.name) + ".ts");
    IMuxer* muxer = NewFFMuxer(path);
    ASSERT_GE(DeclareVideo(muxer, video), 0);
    ASSERT_EQ(muxer->start(), 0);
    EXPECT_EQ(PushInterleaved(muxer, &video, nullptr), 0);
    EXPECT_EQ(muxer->stop(), 0);
    DestoryMuxer(&muxer);

    const std::vector<std::pair<int64_t, int64_t>> got = test::PacketTimesMs(path);
    ASSERT_EQ(got.size(), video.frames.size());
    const int64_t shift = got[0].first - video.frames[0].pts;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(got[i].first - shift, video.frames[i].pts, 1);
      EXPECT_LE(got[i].second, got[i].first);
      if (i > 0) {
        EXPECT_GT(got[i].second, got[i - 1].second);
      }
      if (!bframes) {
        EXPECT_EQ(got[i].second, got[i].first);
      }
    }
    const FileProbe probe = test::ProbeFile(path);
    ASSERT_NE(probe.Find(AVMEDIA_TYPE_VIDEO), nullptr) << probe.error;
    EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->decoded_frames, 40);
    EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->decode_errors, 0);
  }
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
