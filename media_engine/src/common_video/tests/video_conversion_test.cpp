#include "common_video/libyuv/include/video_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <libyuv/video_common.h>

#include <jpeglib.h>

namespace TavroRTC {
namespace {

// Eight vertical bars of 75% colours in BT.601 limited range.
void MakeColourBars(I420VideoFrame* frame, int width, int height) {
  static const uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                      {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                      {35, 212, 114},  {16, 128, 128}};
  ASSERT_EQ(0, frame->CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame->buffer(kYPlane)[y * frame->stride(kYPlane) + x] = kBars[x * 8 / width][0];
  for (int y = 0; y < (height + 1) / 2; ++y)
    for (int x = 0; x < (width + 1) / 2; ++x) {
      const int bar = (2 * x) * 8 / width;
      frame->buffer(kUPlane)[y * frame->stride(kUPlane) + x] = kBars[bar][1];
      frame->buffer(kVPlane)[y * frame->stride(kVPlane) + x] = kBars[bar][2];
    }
}

double Psnr(const I420VideoFrame& a, const I420VideoFrame& b) {
  double sse = 0;
  long count = 0;
  for (PlaneType p : {kYPlane, kUPlane, kVPlane}) {
    const int w = p == kYPlane ? a.width() : (a.width() + 1) / 2;
    const int h = p == kYPlane ? a.height() : (a.height() + 1) / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = a.buffer(p)[y * a.stride(p) + x] - b.buffer(p)[y * b.stride(p) + x];
        sse += d * d;
        ++count;
      }
  }
  if (sse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * count / sse);
}

TEST(VideoConversionTest, CalcBufferSizePerType) {
  const struct { VideoType type; size_t size; } cases[] = {
      {kI420, 27}, {kIYUV, 27}, {kYV12, 27}, {kNV12, 27}, {kNV21, 27}, {kRGB24, 45},
      {kRGB565, 30}, {kARGB4444, 30}, {kARGB1555, 30}, {kYUY2, 30}, {kUYVY, 30},
      {kARGB, 60}, {kABGR, 60}, {kBGRA, 60}, {kRGBA, 60},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, CalcBufferSize(c.type, 5, 3)) << c.type;
}

TEST(VideoConversionTest, FourCcPerTypeAndIyuvTravelsAsYv12) {
  const struct { VideoType type; int fourcc; } cases[] = {
      {kUnknown, -1},
      {kI420, static_cast<int>(libyuv::FOURCC_I420)},
      {kIYUV, static_cast<int>(libyuv::FOURCC_YV12)},
      {kRGB24, static_cast<int>(libyuv::FOURCC_24BG)},
      {kABGR, static_cast<int>(libyuv::FOURCC_ABGR)},
      {kARGB, static_cast<int>(libyuv::FOURCC_ARGB)},
      {kARGB4444, static_cast<int>(libyuv::FOURCC_R444)},
      {kRGB565, static_cast<int>(libyuv::FOURCC_RGBP)},
      {kARGB1555, static_cast<int>(libyuv::FOURCC_RGBO)},
      {kYUY2, static_cast<int>(libyuv::FOURCC_YUY2)},
      {kYV12, static_cast<int>(libyuv::FOURCC_YV12)},
      {kUYVY, static_cast<int>(libyuv::FOURCC_UYVY)},
      {kMJPG, static_cast<int>(libyuv::FOURCC_MJPG)},
      {kNV21, static_cast<int>(libyuv::FOURCC_NV21)},
      {kNV12, static_cast<int>(libyuv::FOURCC_NV12)},
      {kBGRA, static_cast<int>(libyuv::FOURCC_BGRA)},
      {kRGBA, static_cast<int>(libyuv::FOURCC_RGBA)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fourcc, ConvertVideoType(c.type)) << c.type;

  // IYUV bytes are read as YV12: the chroma planes come out exchanged.
  I420VideoFrame src, dst;
  MakeColourBars(&src, 16, 4);
  std::vector<uint8_t> packed(CalcBufferSize(kI420, 16, 4));
  ASSERT_EQ(static_cast<int>(packed.size()), ExtractBuffer(src, packed.size(), packed.data()));
  ASSERT_EQ(0, dst.CreateEmptyFrame(16, 4, 16, 8, 8));
  ASSERT_EQ(0, ConvertToI420(kIYUV, packed.data(), 0, 0, 16, 4, packed.size(), kRotateNone, &dst));
  EXPECT_EQ(0, memcmp(src.buffer(kUPlane), dst.buffer(kVPlane), 16));
  EXPECT_EQ(0, memcmp(src.buffer(kVPlane), dst.buffer(kUPlane), 16));
}

TEST(VideoConversionTest, RawTypesMapOntoVideoTypes) {
  const struct { RawVideoType raw; VideoType type; } cases[] = {
      {kVideoI420, kI420},     {kVideoYV12, kYV12},         {kVideoYUY2, kYUY2},
      {kVideoUYVY, kUYVY},     {kVideoIYUV, kIYUV},         {kVideoARGB, kARGB},
      {kVideoRGB24, kRGB24},   {kVideoRGB565, kRGB565},     {kVideoARGB4444, kARGB4444},
      {kVideoARGB1555, kARGB1555}, {kVideoMJPEG, kMJPG},    {kVideoNV12, kNV12},
      {kVideoNV21, kNV21},     {kVideoBGRA, kBGRA},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type, RawVideoTypeToCommonVideoVideoType(c.raw));
  EXPECT_EQ(libyuv::kRotate0, ConvertRotationMode(kRotateNone));
  EXPECT_EQ(libyuv::kRotate90, ConvertRotationMode(kRotate90));
  EXPECT_EQ(libyuv::kRotate180, ConvertRotationMode(kRotate180));
  EXPECT_EQ(libyuv::kRotate270, ConvertRotationMode(kRotate270));
}

TEST(VideoConversionTest, ExtractBufferPacksRowsWithoutPadding) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(5, 3, 16, 8, 8));
  for (PlaneType p : {kYPlane, kUPlane, kVPlane}) {
    memset(frame.buffer(p), 0xEE, static_cast<size_t>(frame.allocated_size(p)));
    const int w = p == kYPlane ? 5 : 3, h = p == kYPlane ? 3 : 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        frame.buffer(p)[y * frame.stride(p) + x] = static_cast<uint8_t>(p * 50 + y * 10 + x);
  }
  std::vector<uint8_t> out(40, 0xAA);
  EXPECT_EQ(-1, ExtractBuffer(frame, 26, out.data()));
  EXPECT_EQ(0xAA, out[0]);
  ASSERT_EQ(27, ExtractBuffer(frame, 27, out.data()));
  const uint8_t want[27] = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24,
                            50, 51, 52, 60, 61, 62, 100, 101, 102, 110, 111, 112};
  EXPECT_EQ(0, memcmp(want, out.data(), 27));
  EXPECT_EQ(0xAA, out[27]);

  I420VideoFrame empty;
  EXPECT_EQ(-1, ExtractBuffer(empty, out.size(), out.data()));
}

TEST(VideoConversionTest, WriteI420FrameWritesThePackedLayout) {
  I420VideoFrame frame;
  MakeColourBars(&frame, 34, 7);
  std::vector<uint8_t> packed(CalcBufferSize(kI420, 34, 7));
  ASSERT_EQ(static_cast<int>(packed.size()), ExtractBuffer(frame, packed.size(), packed.data()));
  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(0, WriteI420Frame(frame, file));
  rewind(file);
  std::vector<uint8_t> back(packed.size() + 1);
  EXPECT_EQ(packed.size(), fread(back.data(), 1, back.size(), file));
  back.resize(packed.size());
  EXPECT_EQ(packed, back);
  fclose(file);

  I420VideoFrame empty;
  EXPECT_EQ(-1, WriteI420Frame(frame, nullptr));
  FILE* scratch = tmpfile();
  EXPECT_EQ(-1, WriteI420Frame(empty, scratch));
  fclose(scratch);
  // A short row write is a failure, never a success.
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(-1, WriteI420Frame(frame, full));
  fclose(full);
}

TEST(VideoConversionTest, ColourBarsSurviveARoundTripThroughEachFormat) {
  const int w = 640, h = 360;
  I420VideoFrame src;
  MakeColourBars(&src, w, h);
  const struct { VideoType type; bool exact; } cases[] = {
      {kYV12, true},  {kNV12, true},  {kNV21, true},  {kI420, true},  {kYUY2, false},
      {kUYVY, false}, {kARGB, false}, {kRGB24, false}, {kRGB565, false}, {kBGRA, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<uint8_t> raw(CalcBufferSize(c.type, w, h));
    ASSERT_EQ(0, ConvertFromI420(src, c.type, 0, raw.data()));
    I420VideoFrame back;
    ASSERT_EQ(0, back.CreateEmptyFrame(w, h, w, w / 2, w / 2));
    ASSERT_EQ(0, ConvertToI420(c.type, raw.data(), 0, 0, w, h, raw.size(), kRotateNone, &back));
    const double psnr = Psnr(src, back);
    if (c.exact) {
      EXPECT_EQ(99.0, psnr);
    } else {
      EXPECT_GE(psnr, 35.0);
    }
  }
}

TEST(VideoConversionTest, Rotation90TakesACropOfTheTransposedSize) {
  // Coordinate-coded source, larger than the crop on both sides.
  const int sw = 704, sh = 520, cx = 32, cy = 16;
  auto code = [](int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13) % 251); };
  std::vector<uint8_t> src(CalcBufferSize(kI420, sw, sh), 128);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[y * sw + x] = code(x, y);
  I420VideoFrame dst;
  ASSERT_EQ(0, dst.CreateEmptyFrame(480, 640, 480, 240, 240));
  ASSERT_EQ(0, ConvertToI420(kI420, src.data(), cx, cy, sw, sh, src.size(), kRotate90, &dst));
  // Clockwise: destination (r, c) is source (cx + r, cy + 479 - c) of a 640x480 crop.
  for (int r = 0; r < 640; ++r)
    for (int c = 0; c < 480; ++c)
      ASSERT_EQ(code(cx + r, cy + 479 - c), dst.buffer(kYPlane)[r * dst.stride(kYPlane) + c])
          << r << "," << c;
}

TEST(VideoConversionTest, BottomUpSourceIsFlipped) {
  const int w = 16, h = 4;
  std::vector<uint8_t> src(CalcBufferSize(kI420, w, h), 128);
  for (int y = 0; y < h; ++y) memset(&src[y * w], 10 * y, w);
  I420VideoFrame dst;
  ASSERT_EQ(0, dst.CreateEmptyFrame(w, h, w, w / 2, w / 2));
  ASSERT_EQ(0, ConvertToI420(kI420, src.data(), 0, 0, w, -h, src.size(), kRotateNone, &dst));
  for (int y = 0; y < h; ++y) EXPECT_EQ(10 * (h - 1 - y), dst.buffer(kYPlane)[y * dst.stride(kYPlane)]);
}

TEST(VideoConversionTest, ConvertToI420RefusesShortSamplesAndOutsideCrops) {
  const int w = 64, h = 32;
  std::vector<uint8_t> raw(CalcBufferSize(kYUY2, w, h), 60);
  I420VideoFrame dst;
  ASSERT_EQ(0, dst.CreateEmptyFrame(32, 16, 32, 16, 16));
  memset(dst.buffer(kYPlane), 1, static_cast<size_t>(dst.allocated_size(kYPlane)));
  const struct { int crop_x, crop_y; size_t sample; } bad[] = {
      {0, 0, CalcBufferSize(kYUY2, w, h) - 1},  // sample shorter than the source
      {33, 0, CalcBufferSize(kYUY2, w, h)},     // crop past the right edge
      {0, 17, CalcBufferSize(kYUY2, w, h)},     // crop past the bottom
      {-2, 0, CalcBufferSize(kYUY2, w, h)},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(-1, ConvertToI420(kYUY2, raw.data(), b.crop_x, b.crop_y, w, h, b.sample,
                                kRotateNone, &dst));
  }
  EXPECT_EQ(1, dst.buffer(kYPlane)[0]);
  I420VideoFrame empty;
  EXPECT_EQ(-1, ConvertToI420(kYUY2, raw.data(), 0, 0, w, h, raw.size(), kRotateNone, &empty));
  EXPECT_EQ(0, ConvertToI420(kYUY2, raw.data(), 32, 16, w, h, raw.size(), kRotateNone, &dst));
  EXPECT_NE(1, dst.buffer(kYPlane)[0]);
}

TEST(VideoConversionTest, MirrorsFlipAndRefuseOtherSizes) {
  const int w = 8, h = 4;
  I420VideoFrame src, dst, other;
  ASSERT_EQ(0, src.CreateEmptyFrame(w, h, 16, 8, 8));
  for (PlaneType p : {kYPlane, kUPlane, kVPlane})
    for (int i = 0; i < src.allocated_size(p); ++i) src.buffer(p)[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(0, dst.CreateEmptyFrame(w, h, 16, 8, 8));
  ASSERT_EQ(0, other.CreateEmptyFrame(w, h + 2, 16, 8, 8));
  EXPECT_EQ(-1, MirrorLeftRight(&src, &other));
  EXPECT_EQ(-1, MirrorUpDown(&src, &other));

  ASSERT_EQ(0, MirrorLeftRight(&src, &dst));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(src.buffer(kYPlane)[y * 16 + (w - 1 - x)], dst.buffer(kYPlane)[y * 16 + x]);
  EXPECT_EQ(src.buffer(kUPlane)[3], dst.buffer(kUPlane)[0]);

  ASSERT_EQ(0, MirrorUpDown(&src, &dst));
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(src.buffer(kYPlane)[(h - 1 - y) * 16 + 2], dst.buffer(kYPlane)[y * 16 + 2]);
  EXPECT_EQ(src.buffer(kVPlane)[8 + 1], dst.buffer(kVPlane)[1]);
}

// A baseline JPEG of one flat colour, written with libjpeg.
std::vector<uint8_t> FlatJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    row[3 * x] = r;
    row[3 * x + 1] = g;
    row[3 * x + 2] = b;
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return bytes;
}

TEST(VideoConversionTest, MjpgSourceIsDecodedAndATruncatedOneRefused) {
  const std::vector<uint8_t> jpeg = FlatJpeg(64, 48, 128, 128, 128);
  I420VideoFrame dst;
  ASSERT_EQ(0, dst.CreateEmptyFrame(64, 48, 64, 32, 32));
  ASSERT_EQ(0, ConvertToI420(kMJPG, jpeg.data(), 0, 0, 64, 48, jpeg.size(), kRotateNone, &dst));
  // Mid gray: full-range 128 lands near 126 in limited-range I420.
  for (int y = 0; y < 48; y += 7)
    for (int x = 0; x < 64; x += 9) {
      EXPECT_NEAR(126, dst.buffer(kYPlane)[y * dst.stride(kYPlane) + x], 4);
    }
  EXPECT_NEAR(128, dst.buffer(kUPlane)[0], 3);
  // The sample size bounds what libyuv reads: a cut-off JPEG fails cleanly.
  EXPECT_NE(0, ConvertToI420(kMJPG, jpeg.data(), 0, 0, 64, 48, 20, kRotateNone, &dst));
}

using VideoConversionDeathTest = testing::Test;

TEST(VideoConversionDeathTest, ProgrammingErrorsAssert) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(4, 4, 16, 8, 8));
  EXPECT_DEATH(ExtractBuffer(frame, 100, nullptr), "buffer");
  EXPECT_DEATH(CalcBufferSize(kMJPG, 4, 4), "false");
  EXPECT_DEATH(CalcBufferSize(kUnknown, 4, 4), "false");
  EXPECT_DEATH(RawVideoTypeToCommonVideoVideoType(kVideoUnknown), "false");
  EXPECT_DEATH(ConvertRotationMode(static_cast<VideoRotationMode>(45)), "false");
}

}  // namespace
}  // namespace TavroRTC
