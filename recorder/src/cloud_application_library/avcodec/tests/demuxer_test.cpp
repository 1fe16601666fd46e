#include <gtest/gtest.h>

#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ff_demuxer.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"
#include "cloud_application_library/avcodec/tests/support/ts_writer.h"

namespace tavro {
namespace avcodec {
namespace {

using test::TsContent;
using test::TsWritten;

IDemuxer* Open(const std::string& path, int loop = 0, int deferred = 0) {
  DemuxerConfig config;
  config.loop = loop;
  config.deferred_open = deferred;
  config.file_path = path.empty() ? nullptr : path.c_str();
  return CreateDemuxer(config);
}

struct DemuxerDestroy {
  void operator()(IDemuxer* d) const { DestoryDemuxer(&d); }
};
using DemuxerPtr = std::unique_ptr<IDemuxer, DemuxerDestroy>;

// The time stamps libavformat itself reads, per stream, in the stream's base.
std::vector<std::vector<int64_t>> RawPts(const std::string& path) {
  std::vector<std::vector<int64_t>> pts;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return pts;
  avformat_find_stream_info(fmt, nullptr);
  pts.resize(fmt->nb_streams);
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    pts[pkt->stream_index].push_back(pkt->pts);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return pts;
}

class DemuxerTest : public ::testing::Test {
 protected:
  std::string WriteFixture(const std::string& name, const TsContent& content,
                           TsWritten* written = nullptr) {
    const std::string path = dir_.Path(name);
    const TsWritten w = test::WriteTs(path, content);
    EXPECT_TRUE(w.ok) << path;
    if (written != nullptr) *written = w;
    return path;
  }

  test::TempDir dir_;
  test::LogCapture log_;
};

TEST_F(DemuxerTest, ReadsTsStreamsInMillisecondsUntilEndOfInput) {
  TsWritten w;
  const std::string path = WriteFixture("av.ts", {60, 30, 0}, &w);
  const auto raw = RawPts(path);

  DemuxerPtr d(Open(path));
  ASSERT_TRUE(d->isOpen());
  const int vi = d->videoStreamIndex();
  const int ai = d->audioStreamIndex();
  ASSERT_GE(vi, 0);
  ASSERT_GE(ai, 0);
  EXPECT_EQ(d->videoMetaData()->codec_type, CODEC_H264);
  EXPECT_EQ(d->videoMetaData()->width, 160);
  EXPECT_EQ(d->videoMetaData()->height, 120);
  EXPECT_EQ(d->audioMetaData()->codec_type, CODEC_AAC);
  EXPECT_EQ(d->audioMetaData()->samplerate, 16000);
  EXPECT_EQ(d->audioMetaData()->channels, 1);

  std::vector<int64_t> video_pts, audio_pts;
  int keys = 0;
  MediaPacket* p = nullptr;
  while (d->readPacket(&p) == AVCODEC_OK) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->time_base_num, 1);
    EXPECT_EQ(p->time_base_den, 1000);
    if (p->stream_index == vi) {
      EXPECT_EQ(p->codec_type, CODEC_H264);
      EXPECT_EQ(p->width, 160);
      EXPECT_EQ(p->height, 120);
      EXPECT_TRUE(p->frame_type == 1 || p->frame_type == 2);
      keys += p->frame_type == 1;
      // H.264 from TS keeps its start codes.
      ASSERT_GE(p->size, 4u);
      EXPECT_EQ(p->data[0] | p->data[1], 0);
      video_pts.push_back(p->pts);
    } else {
      EXPECT_EQ(p->stream_index, ai);
      EXPECT_EQ(p->codec_type, CODEC_AAC);
      EXPECT_EQ(p->sample_rate, 16000);
      EXPECT_EQ(p->channels, 1);
      // ADTS sync word stays on every frame.
      ASSERT_GE(p->size, 7u);
      EXPECT_EQ(p->data[0], 0xFF);
      audio_pts.push_back(p->pts);
    }
    DestoryMediaPacket(&p);
  }
  EXPECT_EQ(static_cast<int>(video_pts.size()), w.video_packets);
  EXPECT_EQ(static_cast<int>(audio_pts.size()), w.audio_packets);
  EXPECT_GE(keys, 1);

  // Every time stamp is the TS clock value turned into milliseconds.
  ASSERT_EQ(raw[vi].size(), video_pts.size());
  bool saw_two_seconds = false;
  for (size_t i = 0; i < video_pts.size(); ++i) {
    EXPECT_EQ(video_pts[i], raw[vi][i] / 90);
    saw_two_seconds |= raw[vi][i] == 180000 && video_pts[i] == 2000;
  }
  EXPECT_TRUE(saw_two_seconds);

  log_.Clear();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->readPacket(&p), DEMUXER_ERR_END_OF_INPUT);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_TRUE(log_.Contains(" av_read_frame fail, result = ", AVLOG_WARN));
}

TEST_F(DemuxerTest, SkipsPacketsOfOtherStreamsAndGoesOn) {
  TsWritten w;
  const std::string path = WriteFixture("data.ts", {25, 12, 5}, &w);
  DemuxerPtr d(Open(path));
  ASSERT_TRUE(d->isOpen());
  int skipped = 0, taken = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    MediaPacket* p = nullptr;
    const int32_t r = d->readPacket(&p);
    if (r == DEMUXER_ERR_END_OF_INPUT) break;
    if (r == DEMUXER_ERR_OTHER_STREAM) {
      EXPECT_EQ(p, nullptr);
      ++skipped;
      continue;
    }
    ASSERT_EQ(r, AVCODEC_OK);
    ++taken;
    DestoryMediaPacket(&p);
  }
  EXPECT_EQ(skipped, w.data_packets);
  EXPECT_EQ(taken, w.video_packets + w.audio_packets);
}

TEST_F(DemuxerTest, AudioOnlyInputHasNoVideoStream) {
  TsWritten w;
  const std::string path = WriteFixture("audio.ts", {0, 20, 0}, &w);
  DemuxerPtr d(Open(path));
  ASSERT_TRUE(d->isOpen());
  EXPECT_LT(d->videoStreamIndex(), 0);
  EXPECT_GE(d->audioStreamIndex(), 0);
  const VideoMetaData initial;
  EXPECT_EQ(d->videoMetaData()->fps, initial.fps);
  EXPECT_EQ(d->videoMetaData()->bitrate, initial.bitrate);
  EXPECT_EQ(d->videoMetaData()->codec_type, CODEC_NONE);
  int packets = 0;
  MediaPacket* p = nullptr;
  while (d->readPacket(&p) == AVCODEC_OK) {
    EXPECT_TRUE(IsAudio(p->codec_type));
    ++packets;
    DestoryMediaPacket(&p);
  }
  EXPECT_EQ(packets, w.audio_packets);
}

TEST_F(DemuxerTest, ClosedDemuxerRefusesEveryOperation) {
  const std::string missing = dir_.Path("missing.ts");
  const std::string present = WriteFixture("present.ts", {5, 0, 0});
  struct Case {
    const char* name;
    std::string path;
    int deferred;
  } cases[] = {
      {"null path", "", 0},
      {"deferred open", present, 1},
      {"missing file", missing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxerPtr d(Open(c.path, 0, c.deferred));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isOpen());
    MediaPacket* p = nullptr;
    EXPECT_EQ(d->readPacket(&p), AVCODEC_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(d->seek(1.0f, 0), DEMUXER_ERR_SEEK_NOT_OPEN);
    EXPECT_EQ(d->pause(), AVCODEC_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(d->resume(), AVCODEC_ERR_FILE_NOT_OPEN);
    EXPECT_EQ(d->durationMs(-1), 0);
    EXPECT_EQ(d->pushMediaPacket(nullptr), 0);
    EXPECT_EQ(d->stop(), 0);
  }
}

TEST_F(DemuxerTest, SeekAndDurations) {
  const std::string path = WriteFixture("seek.ts", {75, 0, 0});  // 3 s
  DemuxerPtr d(Open(path));
  ASSERT_TRUE(d->isOpen());
  const int vi = d->videoStreamIndex();

  MediaPacket* p = nullptr;
  ASSERT_EQ(d->readPacket(&p), AVCODEC_OK);
  const int64_t first = p->pts;
  DestoryMediaPacket(&p);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(d->readPacket(&p), AVCODEC_OK);
    DestoryMediaPacket(&p);
  }

  // Any index that names no stream rewinds, whatever the position.
  for (int index : {-1, 7}) {
    EXPECT_EQ(d->seek(2.5f, index), AVCODEC_OK);
    ASSERT_EQ(d->readPacket(&p), AVCODEC_OK);
    EXPECT_EQ(p->pts, first) << index;
    DestoryMediaPacket(&p);
  }

  // A position in seconds in the named stream.
  ASSERT_EQ(d->seek(2.0f, vi), AVCODEC_OK);
  ASSERT_EQ(d->readPacket(&p), AVCODEC_OK);
  EXPECT_GE(p->pts, 1500);
  EXPECT_LE(p->pts, 2500);
  DestoryMediaPacket(&p);

  EXPECT_NEAR(d->durationMs(-1), 3000, 200);
  EXPECT_NEAR(d->durationMs(vi), 3000, 200);
  EXPECT_EQ(d->durationMs(5), 0);
  EXPECT_EQ(d->durationMs(-2), 0);
}

// Counts what the reading thread hands over.
class CountingSink : public Node {
 public:
  int32_t pushMediaPacket(const MediaPacket* packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pts_.push_back(packet->pts);
    return 0;
  }
  std::vector<int64_t> pts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int64_t> pts_;
};

using test::WaitFor;

int CountLines(const test::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.lines()) n += line.second.find(text) != std::string::npos;
  return n;
}

TEST_F(DemuxerTest, ReadingThreadPushesEveryPacketAndEndsAtEndOfInput) {
  TsWritten w;
  const std::string path = WriteFixture("push.ts", {20, 10, 3}, &w);
  const int total = w.video_packets + w.audio_packets;
  DemuxerPtr d(Open(path, 0, 1));
  CountingSink sink;
  d->addNode(&sink);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    log_.Clear();
    ASSERT_EQ(d->start(), AVCODEC_OK);
    EXPECT_EQ(d->start(), AVCODEC_ERR_ALREADY_RUNNING);
    ASSERT_TRUE(WaitFor([&] { return CountLines(log_, " av_read_frame fail") > 0; }));
    // Ended, not spinning: the end of input is read once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CountLines(log_, " av_read_frame fail"), 1);
    EXPECT_EQ(static_cast<int>(sink.pts().size()), total * (run + 1));
    EXPECT_EQ(d->stop(), 0);
  }
  d->delNode(&sink);
}

TEST_F(DemuxerTest, LoopingThreadRewindsWithTheSameTimeStamps) {
  TsWritten w;
  const std::string path = WriteFixture("loop.ts", {10, 0, 0}, &w);
  DemuxerPtr d(Open(path, 1, 0));
  CountingSink sink;
  d->addNode(&sink);
  ASSERT_EQ(d->start(), AVCODEC_OK);
  ASSERT_TRUE(WaitFor([&] { return sink.pts().size() >= 3u * w.video_packets; }));
  EXPECT_EQ(d->stop(), 0);
  const auto pts = sink.pts();
  ASSERT_GE(pts.size(), 3u * w.video_packets);
  for (size_t i = w.video_packets; i < 3u * w.video_packets; ++i) {
    EXPECT_EQ(pts[i], pts[i % w.video_packets]) << i;
  }
}

TEST_F(DemuxerTest, LoopingThreadOverInputWithoutPacketsEnds) {
  const std::string path = WriteFixture("only_data.ts", {0, 0, 3});
  DemuxerPtr d(Open(path, 1, 0));
  CountingSink sink;
  d->addNode(&sink);
  ASSERT_EQ(d->start(), AVCODEC_OK);
  ASSERT_TRUE(WaitFor([&] { return CountLines(log_, " av_read_frame fail") > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(CountLines(log_, " av_read_frame fail"), 2);
  EXPECT_EQ(d->stop(), 0);
  EXPECT_TRUE(sink.pts().empty());
}

// A JPEG written with libjpeg: a horizontal gradient.
bool WriteJpeg(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    row[x * 3] = static_cast<uint8_t>(x * 255 / width);
    row[x * 3 + 1] = 80;
    row[x * 3 + 2] = 160;
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
  return true;
}

TEST_F(DemuxerTest, DecodeImageGivesRawPicturesOfRoundedSize) {
  const std::string vga = dir_.Path("vga.jpg");
  const std::string odd = dir_.Path("odd.jpg");
  ASSERT_TRUE(WriteJpeg(vga, 640, 480));
  ASSERT_TRUE(WriteJpeg(odd, 1270, 714));
  struct Case {
    std::string file;
    int32_t format;
    int32_t want_format;
    int width, height;
    uint64_t size;
  } cases[] = {
      {vga, PIXEL_FORMAT_I420, PIXEL_FORMAT_I420, 640, 480, 460800},
      {vga, PIXEL_FORMAT_RGB24, PIXEL_FORMAT_RGB24, 640, 480, 921600},
      {vga, PIXEL_FORMAT_BGR24, PIXEL_FORMAT_I420, 640, 480, 460800},
      {vga, 7, PIXEL_FORMAT_I420, 640, 480, 460800},
      {odd, PIXEL_FORMAT_I420, PIXEL_FORMAT_I420, 1280, 720, 1382400},
  };
  DemuxerPtr d(Open(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.format));
    MediaPacket* p = d->decodeImage(c.file.c_str(), c.format);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->codec_type, CODEC_RAW);
    EXPECT_EQ(p->reserved_a, c.want_format);
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->height, c.height);
    EXPECT_EQ(p->size, c.size);
    if (c.want_format == PIXEL_FORMAT_RGB24) {
      // Left edge dark red, right edge bright red; green and blue constant.
      const uint8_t* left = p->data + (240 * 640) * 3;
      const uint8_t* right = left + 639 * 3;
      EXPECT_LT(left[0], 40);
      EXPECT_GT(right[0], 215);
      EXPECT_NEAR(left[1], 80, 20);
      EXPECT_NEAR(right[2], 160, 20);
    }
    DestoryMediaPacket(&p);
  }

  const std::string not_image = dir_.Path("text.jpg");
  FILE* f = std::fopen(not_image.c_str(), "w");
  std::fputs("not a picture", f);
  std::fclose(f);
  EXPECT_EQ(d->decodeImage(nullptr, PIXEL_FORMAT_I420), nullptr);
  EXPECT_EQ(d->decodeImage(dir_.Path("none.jpg").c_str(), PIXEL_FORMAT_I420), nullptr);
  EXPECT_EQ(d->decodeImage(not_image.c_str(), PIXEL_FORMAT_I420), nullptr);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
