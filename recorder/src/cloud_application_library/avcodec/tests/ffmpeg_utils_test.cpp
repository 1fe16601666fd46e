#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

TEST(FFmpegUtils, CodecMapBothWays) {
  struct Row {
    AVCodecType type;
    AVCodecID id;
  };
  const Row to_id[] = {
      {-1, AV_CODEC_ID_NONE},          {CODEC_VP8, AV_CODEC_ID_VP8},
      {CODEC_VP9, AV_CODEC_ID_VP9},    {CODEC_H264, AV_CODEC_ID_H264},
      {CODEC_H264_ALT, AV_CODEC_ID_H264}, {CODEC_HEVC, AV_CODEC_ID_HEVC},
      {5, AV_CODEC_ID_NONE},           {CODEC_HEVC_ALT, AV_CODEC_ID_HEVC},
      {7, AV_CODEC_ID_NONE},           {CODEC_JPEG, AV_CODEC_ID_JPEG2000},
      {CODEC_PNG, AV_CODEC_ID_PNG},    {CODEC_BMP, AV_CODEC_ID_BMP},
      {CODEC_RAW, AV_CODEC_ID_NONE},   {50, AV_CODEC_ID_NONE},
      {CODEC_AAC_ALT, AV_CODEC_ID_AAC}, {CODEC_AAC, AV_CODEC_ID_AAC},
      {102, AV_CODEC_ID_NONE},         {CODEC_OPUS, AV_CODEC_ID_OPUS},
      {CODEC_MP3, AV_CODEC_ID_MP3},    {105, AV_CODEC_ID_NONE},
  };
  for (const Row& r : to_id) EXPECT_EQ(ToAVCodecID(r.type), r.id) << r.type;

  const Row to_type[] = {
      {CODEC_VP8, AV_CODEC_ID_VP8},   {CODEC_VP9, AV_CODEC_ID_VP9},
      {CODEC_H264, AV_CODEC_ID_H264}, {CODEC_HEVC, AV_CODEC_ID_HEVC},
      {CODEC_JPEG, AV_CODEC_ID_MJPEG}, {CODEC_JPEG, AV_CODEC_ID_JPEG2000},
      {CODEC_PNG, AV_CODEC_ID_PNG},   {CODEC_BMP, AV_CODEC_ID_BMP},
      {CODEC_AAC, AV_CODEC_ID_AAC},   {CODEC_OPUS, AV_CODEC_ID_OPUS},
      {CODEC_MP3, AV_CODEC_ID_MP3},   {-1, AV_CODEC_ID_VORBIS},
      {-1, AV_CODEC_ID_NONE},
  };
  for (const Row& r : to_type) EXPECT_EQ(ToCodecType(r.id), r.type) << r.id;
}

TEST(FFmpegUtils, PixelFormatAndProfileCodes) {
  EXPECT_EQ(ToAVPixelFormat(200), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(ToAVPixelFormat(201), AV_PIX_FMT_RGB24);
  EXPECT_EQ(ToAVPixelFormat(202), AV_PIX_FMT_BGR24);
  EXPECT_EQ(ToAVPixelFormat(203), AV_PIX_FMT_NONE);
  EXPECT_EQ(ToPixelFormatCode(AV_PIX_FMT_YUVJ420P), 200);
  EXPECT_EQ(ToPixelFormatCode(AV_PIX_FMT_YUV420P), 200);
  EXPECT_EQ(ToPixelFormatCode(AV_PIX_FMT_BGR24), 202);
  EXPECT_EQ(ToPixelFormatCode(AV_PIX_FMT_NV12), -1);

  struct Row {
    int idc;
    int code;
  };
  for (const Row& r : {Row{66, 0}, Row{77, 1}, Row{100, 2}, Row{244, 2}, Row{245, -99},
                       Row{88, -99}, Row{99, -99}}) {
    EXPECT_EQ(ToProfileCode(r.idc), r.code) << r.idc;
  }
  for (const Row& r : {Row{66, 0}, Row{77, 1}, Row{100, 2}, Row{-1, 3}, Row{-1, -99}}) {
    EXPECT_EQ(ToProfileIdc(r.code), r.idc) << r.code;
  }
}

TEST(FFmpegUtils, ErrorText) {
  EXPECT_EQ(AVErrorToString(AVERROR(ENOENT)), "No such file or directory");
  EXPECT_FALSE(AVErrorToString(-123456789).empty());
  EXPECT_LT(AVErrorToString(AVERROR_INVALIDDATA).size(), 64u);
}

class FFmpegUtilsStreams : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = avformat_alloc_context(); }
  void TearDown() override { avformat_free_context(ctx_); }
  AVStream* NewStream(AVMediaType type, AVCodecID id) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = id;
    return st;
  }
  AVFormatContext* ctx_ = nullptr;
};

TEST_F(FFmpegUtilsStreams, AudioMetaDataFromStream) {
  AVStream* st = NewStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  st->codecpar->sample_rate = 44100;
  av_channel_layout_default(&st->codecpar->ch_layout, 2);
  st->codecpar->bit_rate = 96000;
  st->codecpar->bits_per_raw_sample = 16;
  AudioMetaData meta;
  meta.num = 3;
  EXPECT_EQ(GetAudioMetaData(st, meta), 0);
  EXPECT_EQ(meta.samplerate, 44100);
  EXPECT_EQ(meta.channels, 2);
  EXPECT_EQ(meta.bitrate, 96000);
  EXPECT_EQ(meta.codec_type, CODEC_AAC);
  EXPECT_EQ(meta.format, 100);
  EXPECT_EQ(meta.num, 3);
  EXPECT_EQ(meta.profile, -99);

  AudioMetaData untouched;
  EXPECT_EQ(GetAudioMetaData(nullptr, untouched), -10001);
  AVStream* video = NewStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
  EXPECT_EQ(GetAudioMetaData(video, untouched), -10001);
  EXPECT_EQ(untouched.samplerate, 0);
}

TEST_F(FFmpegUtilsStreams, VideoFrameRateFallbacks) {
  struct Row {
    AVRational avg;
    AVRational real;
    int fps;
  };
  const Row rows[] = {
      {{30000, 1001}, {0, 0}, 29},
      {{0, 0}, {25, 1}, 25},
      {{0, 0}, {0, 0}, 30},
      {{1, 2}, {25, 1}, 30},
  };
  for (const Row& r : rows) {
    AVStream* st = NewStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    st->avg_frame_rate = r.avg;
    st->r_frame_rate = r.real;
    st->codecpar->width = 320;
    st->codecpar->height = 240;
    st->codecpar->profile = 100;
    st->codecpar->level = 31;
    VideoMetaData meta;
    EXPECT_EQ(GetVideoMetaData(st, meta), 0);
    EXPECT_EQ(meta.fps, r.fps) << r.avg.num << "/" << r.avg.den;
    EXPECT_EQ(meta.width, 320);
    EXPECT_EQ(meta.profile, PROFILE_HIGH);
    EXPECT_EQ(meta.level, 31);
    EXPECT_EQ(meta.codec_type, CODEC_H264);
  }
  VideoMetaData meta;
  AVStream* audio = NewStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  EXPECT_EQ(GetVideoMetaData(audio, meta), -10001);
}

TEST(FFmpegUtils, DumpLines) {
  test::LogCapture log;
  AudioMetaData audio;
  audio.samplerate = 48000;
  audio.channels = 2;
  audio.codec_type = CODEC_AAC;
  DumpAudioMetaData(audio);
  VideoMetaData video;
  video.width = 640;
  DumpVideoMetaData(video);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, 5);
  EXPECT_NE(lines[0].second.find("ffmpeg_utils:"), std::string::npos);
  EXPECT_NE(lines[0].second.find(
                "AudioMetaData params list : extra data:0, extradata_size:0, num:1, den:1000, "
                "bitrate:0,samplerate:48000, channels:2, bits_per_raw_sample:0, format:100, "
                "codec_type:101, profile:-99"),
            std::string::npos)
      << lines[0].second;
  EXPECT_NE(lines[1].second.find(
                "VideoMetaData params list : extra data:0, extradata_size:0, num:1, den:1000, "
                "bitrate:500,width:640, height:0, rotation:0, fps:15, codec_type:-1, "
                "profile:0, level:0"),
            std::string::npos)
      << lines[1].second;
}

TEST(FFmpegUtils, H264FrameType) {
  struct Row {
    std::vector<uint8_t> bytes;
    AVCodecType type;
    int expected;
  };
  const Row rows[] = {
      {{0, 0, 0, 1, 0x65, 1}, CODEC_H264, 1},
      {{0, 0, 1, 0x41, 1, 2}, CODEC_H264, 2},
      {{0, 0, 0, 1, 0x06, 1}, CODEC_H264, 4},
      {{0, 0, 0, 1, 0x67, 1}, CODEC_H264, 5},
      {{0, 0, 0, 1, 0x68, 1}, CODEC_H264, 6},
      {{0, 0, 0, 1, 0x09, 1}, CODEC_H264, 0},
      {{0, 0, 0, 1, 0x65}, CODEC_H264, 0},       // 5 bytes or fewer
      {{0, 0, 0, 1, 0x65, 1}, CODEC_HEVC, 0},
      {{1, 0, 0, 1, 0x65, 1}, CODEC_H264, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetH264FrameType(r.bytes.data(), r.bytes.size(), r.type), r.expected);
  }
  EXPECT_EQ(GetH264FrameType(nullptr, 10, CODEC_H264), 0);
}

TEST(FFmpegUtils, SplitParameterSets) {
  const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3,
                                      0, 0, 0, 1, 0x65, 7, 7, 7};
  std::string sps, pps;
  EXPECT_EQ(SplitParameterSets(frame.data(), frame.size(), CODEC_H264, sps, pps), 0);
  EXPECT_EQ(sps, std::string("\x00\x00\x00\x01\x67\x01\x02", 7));
  EXPECT_EQ(pps, std::string("\x00\x00\x00\x01\x68\x03", 6));

  const std::vector<uint8_t> vp8 = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};
  std::string key, unused;
  EXPECT_EQ(SplitParameterSets(vp8.data(), vp8.size(), CODEC_VP8, key, unused), 0);
  EXPECT_EQ(key, std::string("\x9d\x01\x2a\x40\x01\xf0\x00", 7));
  EXPECT_EQ(SplitParameterSets(nullptr, 4, CODEC_H264, sps, pps), -1);
  EXPECT_EQ(SplitParameterSets(vp8.data(), 0, CODEC_VP8, sps, pps), -1);
  EXPECT_EQ(SplitParameterSets(vp8.data(), 9, CODEC_VP8, key, unused), 0);  // too short: kept
  EXPECT_EQ(key.size(), 7u);
}

TEST(FFmpegUtils, FindStartCode) {
  struct Row {
    std::vector<uint8_t> bytes;
    long expected;  // offset, or -1 for the end pointer
  };
  const Row rows[] = {
      {{0x01, 0x00, 0x00, 0x00, 0x01, 0x09}, 1},
      {{0x05, 0x00, 0x00, 0x01, 0x09}, 1},
      {{0x00, 0x00, 0x01}, -1},
      {{0x00, 0x00, 0x01, 0x67}, 0},
      {{0x00, 0x00, 0x00, 0x01, 0x67}, 0},
      {{0x00, 0x00, 0x00, 0x00, 0x01, 0x67}, 1},  // one preceding zero at most
      {{0x09, 0x09, 0x09, 0x09, 0x09}, -1},
      {{}, -1},
  };
  for (const Row& r : rows) {
    const uint8_t* begin = r.bytes.data();
    const uint8_t* end = begin + r.bytes.size();
    const uint8_t* found = ff_avc_find_startcode(begin, end);
    if (r.expected < 0) {
      EXPECT_EQ(found, end);
    } else {
      EXPECT_EQ(found - begin, r.expected);
    }
  }
}

TEST(FFmpegUtils, AnnexBExtradata) {
  struct Row {
    const char* name;
    std::vector<uint8_t> in;
    int result;
    std::vector<uint8_t> out;  // empty: no buffer
  };
  const std::vector<uint8_t> record = {
      1, 0x42, 0xc0, 0x1e, 0xff, 0xe1,  // version, profile, compat, level, length, 1 SPS
      0, 4, 0x67, 0x42, 0xc0, 0x1e,      // SPS
      1, 0, 4, 0x68, 0xce, 0x3c, 0x80};  // 1 PPS
  std::vector<uint8_t> bad_version = record;
  bad_version[0] = 0;
  std::vector<uint8_t> long_sps = record;
  long_sps[7] = 9;  // SPS claims more than the record holds
  std::vector<uint8_t> long_pps(record.begin(), record.end() - 1);
  const Row rows[] = {
      {"already Annex B (4)", {0, 0, 0, 1, 0x67, 1, 2}, 0, {}},
      {"already Annex B (3)", {0, 0, 1, 0x67, 1}, 0, {}},
      {"too short", {1, 2, 3}, AVERROR_INVALIDDATA, {}},
      {"10 bytes", {1, 0x42, 0, 0x1e, 0xff, 0xe1, 0, 1, 0x67, 1}, AVERROR_INVALIDDATA, {}},
      {"bad version", bad_version, AVERROR_INVALIDDATA, {}},
      {"SPS past the end", long_sps, AVERROR_INVALIDDATA, {}},
      {"PPS past the end", long_pps, AVERROR_INVALIDDATA, {}},
      {"converted", record, 0,
       {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80}},
  };
  for (const Row& r : rows) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int size = static_cast<int>(r.in.size());
    // Exact-size copy so reading past the record shows under ASan.
    std::vector<uint8_t> in(r.in);
    EXPECT_EQ(ff_avc_write_annexb_extradata(in.data(), &out, &size), r.result) << r.name;
    if (r.out.empty()) {
      EXPECT_EQ(out, nullptr) << r.name;
      EXPECT_EQ(size, static_cast<int>(r.in.size())) << r.name;
    } else {
      ASSERT_NE(out, nullptr) << r.name;
      EXPECT_EQ(std::vector<uint8_t>(out, out + size), r.out) << r.name;
      av_free(out);
    }
  }
}

TEST(FFmpegUtils, RotateI420Frame) {
  AVFrame* src = av_frame_alloc();
  src->format = AV_PIX_FMT_YUV420P;
  src->width = 4;
  src->height = 2;
  av_frame_get_buffer(src, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) src->data[0][y * src->linesize[0] + x] = static_cast<uint8_t>(y * 4 + x);
  }
  AVFrame* dst = av_frame_alloc();
  dst->format = AV_PIX_FMT_YUV420P;
  dst->width = 2;
  dst->height = 4;
  av_frame_get_buffer(dst, 0);
  EXPECT_EQ(RotateI420Frame(src, dst, 90), 0);
  // Clockwise: the bottom-left source pixel lands top-left.
  EXPECT_EQ(dst->data[0][0], 4);
  EXPECT_EQ(dst->data[0][1], 0);
  EXPECT_NE(RotateI420Frame(src, dst, 45), 0);
  av_frame_free(&src);
  av_frame_free(&dst);
}

TEST(FFmpegUtils, CreateAudioFrame) {
  AVFrame* frame = CreateAudioFrame(AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, 48000, 1024);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->ch_layout.nb_channels, 2);
  EXPECT_EQ(frame->sample_rate, 48000);
  EXPECT_EQ(frame->nb_samples, 1024);
  EXPECT_NE(frame->data[0], nullptr);
  av_frame_free(&frame);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
