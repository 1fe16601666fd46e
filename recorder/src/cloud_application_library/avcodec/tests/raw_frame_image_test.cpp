#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <string>
#include <vector>

#include "cloud_application_library/avcodec/common/astring.h"
#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/common/raw_frame_image.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"

namespace tavro {
namespace avcodec {
namespace {

class FixedUrl : public IUrlGenerator {
 public:
  explicit FixedUrl(std::string path) : path_(std::move(path)) {}
  AString generate() override { return AString(path_.c_str()); }

 private:
  std::string path_;
};

struct Delivery {
  int calls = 0;
  int32_t callback_id = 0;
  std::vector<uint8_t> bytes;
  std::string path;
  int32_t width = 0, height = 0, kind = 0;
  uintptr_t user_data = 0;
};

void OnData(int32_t id, const uint8_t* data, uint64_t size, int32_t width, int32_t height,
            int32_t kind, uintptr_t user_data) {
  Delivery* d = reinterpret_cast<Delivery*>(user_data);
  ++d->calls;
  d->callback_id = id;
  d->bytes.assign(data, data + size);
  d->width = width;
  d->height = height;
  d->kind = kind;
  d->user_data = user_data;
}

void OnFile(int32_t id, const uint8_t*, const char* path, int32_t width, int32_t height,
            uintptr_t user_data) {
  Delivery* d = reinterpret_cast<Delivery*>(user_data);
  ++d->calls;
  d->callback_id = id;
  d->path = path;
  d->width = width;
  d->height = height;
}

MuxerConfig Config(IUrlGenerator* url, Delivery* delivery, bool to_file) {
  MuxerConfig config;
  config.param_a = -1;
  config.param_b = to_file ? 1 : 0;
  config.callback_id = 42;
  config.url_generator = url;
  config.user_data = reinterpret_cast<uintptr_t>(delivery);
  config.data_callback = OnData;
  config.file_callback = OnFile;
  return config;
}

// An I420 picture of one colour.
std::vector<uint8_t> I420(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3 / 2);
  const size_t luma = static_cast<size_t>(width) * height;
  std::fill(bytes.begin(), bytes.begin() + luma, y);
  std::fill(bytes.begin() + luma, bytes.begin() + luma * 5 / 4, u);
  std::fill(bytes.begin() + luma * 5 / 4, bytes.end(), v);
  return bytes;
}

MediaPacket Frame(std::vector<uint8_t>& bytes, int width, int height, int rotation,
                  int32_t format = PIXEL_FORMAT_I420) {
  MediaPacket p;
  p.codec_type = CODEC_RAW;
  p.data = bytes.data();
  p.size = bytes.size();
  p.width = width;
  p.height = height;
  p.reserved_a = format;
  p.reserved_d = rotation;
  return p;
}

bool JpegSize(const std::vector<uint8_t>& bytes, int* width, int* height) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  const bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  if (ok) {
    // Decode it all: the bytes must be a whole picture.
    jpeg_start_decompress(&cinfo);
    std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    *width = static_cast<int>(cinfo.image_width);
    *height = static_cast<int>(cinfo.image_height);
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

class RawFrameImageTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::LogCapture log_;
};

TEST_F(RawFrameImageTest, JpegFollowsRotationAndTarget) {
  struct Case {
    int rotation, target_w, target_h, want_w, want_h;
  } cases[] = {
      {0, 0, 0, 640, 360},   {90, 0, 0, 360, 640},  {90, 360, 640, 360, 640},
      {270, 0, 0, 360, 640}, {180, 0, 0, 640, 360}, {0, 320, 180, 320, 180},
      {90, 180, 320, 180, 320},
  };
  auto pixels = I420(640, 360, 120, 100, 160);
  FixedUrl url(dir_.Path("still.jpg"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rotation) + " " + std::to_string(c.target_w));
    Delivery got;
    RawFrameImage image(Config(&url, &got, false));
    MediaPacket frame = Frame(pixels, 640, 360, c.rotation);
    ASSERT_EQ(image.ProcJpeg(&frame, c.target_w, c.target_h), 0);
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(got.callback_id, 42);
    EXPECT_EQ(got.kind, CODEC_JPEG);
    EXPECT_EQ(got.width, c.want_w);
    EXPECT_EQ(got.height, c.want_h);
    int w = 0, h = 0;
    ASSERT_TRUE(JpegSize(got.bytes, &w, &h));
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
  }
}

TEST_F(RawFrameImageTest, JpegFileIsWrittenAndAnnounced) {
  const std::string path = dir_.Path("shot.jpg");
  FixedUrl url(path);
  Delivery got;
  RawFrameImage image(Config(&url, &got, true));
  auto pixels = I420(640, 480, 81, 90, 240);
  MediaPacket frame = Frame(pixels, 640, 480, 0);
  ASSERT_EQ(image.ProcJpeg(&frame, 0, 0), 0);
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.path, path);
  EXPECT_EQ(got.width, 0);
  int w = 0, h = 0;
  ASSERT_TRUE(JpegSize(test::ReadFileBytes(path), &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);

  // Read back by the demuxer's picture decoder: still red.
  DemuxerConfig config;
  IDemuxer* demuxer = CreateDemuxer(config);
  ASSERT_NE(demuxer, nullptr);
  MediaPacket* rgb = demuxer->decodeImage(path.c_str(), PIXEL_FORMAT_RGB24);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->width, 640);
  EXPECT_EQ(rgb->height, 480);
  const uint8_t* mid = rgb->data + (240 * 640 + 320) * 3;
  EXPECT_GT(mid[0], 200);
  EXPECT_LT(mid[1], 70);
  EXPECT_LT(mid[2], 70);
  DestoryMediaPacket(&rgb);
  DestoryDemuxer(&demuxer);
}

TEST_F(RawFrameImageTest, RawPictureIsPackedRgbAndReusesItsBuffer) {
  FixedUrl url(dir_.Path("still.rgb"));
  Delivery got;
  RawFrameImage image(Config(&url, &got, false));
  // Red in limited-range BT.601.
  auto pixels = I420(64, 48, 81, 90, 240);
  MediaPacket frame = Frame(pixels, 64, 48, 0);

  ASSERT_EQ(image.ProcRaw(&frame, 0, 0), 0);
  ASSERT_EQ(got.calls, 1);
  EXPECT_EQ(got.kind, 11);
  EXPECT_EQ(got.width, 64);
  EXPECT_EQ(got.height, 48);
  ASSERT_EQ(got.bytes.size(), 64u * 48 * 3);
  const uint8_t* mid = got.bytes.data() + (24 * 64 + 32) * 3;
  EXPECT_GT(mid[0], 220);
  EXPECT_LT(mid[1], 40);
  EXPECT_LT(mid[2], 40);
  const uint8_t* buffer = image.rawBuffer();

  ASSERT_EQ(image.ProcRaw(&frame, 64, 48), 0);
  EXPECT_EQ(image.rawBuffer(), buffer);
  ASSERT_EQ(image.ProcRaw(&frame, 32, 24), 0);
  EXPECT_EQ(image.rawBufferSize(), 32 * 24 * 3);
  EXPECT_EQ(got.bytes.size(), 32u * 24 * 3);

  // Rotated: the picture takes the rotated size.
  MediaPacket rotated = Frame(pixels, 64, 48, 90);
  ASSERT_EQ(image.ProcRaw(&rotated, 0, 0), 0);
  EXPECT_EQ(got.width, 48);
  EXPECT_EQ(got.height, 64);

  // RGB input converts without rotation.
  std::vector<uint8_t> rgb(16 * 8 * 3, 0);
  for (size_t i = 2; i < rgb.size(); i += 3) rgb[i] = 255;  // blue
  MediaPacket rgb_frame = Frame(rgb, 16, 8, 0, PIXEL_FORMAT_RGB24);
  ASSERT_EQ(image.ProcRaw(&rgb_frame, 0, 0), 0);
  EXPECT_EQ(got.bytes, rgb);
}

TEST_F(RawFrameImageTest, RawFileIsWritten) {
  const std::string path = dir_.Path("still.rgb");
  FixedUrl url(path);
  Delivery got;
  RawFrameImage image(Config(&url, &got, true));
  auto pixels = I420(32, 16, 81, 90, 240);
  MediaPacket frame = Frame(pixels, 32, 16, 0);
  ASSERT_EQ(image.ProcRaw(&frame, 0, 0), 0);
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.path, path);
  EXPECT_EQ(test::ReadFileBytes(path).size(), 32u * 16 * 3);
}

TEST_F(RawFrameImageTest, RefusesWhatItCannotMake) {
  auto pixels = I420(64, 48, 81, 90, 240);
  std::vector<uint8_t> short_bytes(pixels.begin(), pixels.begin() + 100);
  std::vector<uint8_t> rgb(64 * 48 * 3, 0);
  FixedUrl jpg(dir_.Path("x.jpg"));
  FixedUrl png(dir_.Path("x.png"));
  FixedUrl unwritable(dir_.Path("missing/x.jpg"));
  struct Case {
    const char* name;
    IUrlGenerator* url;
    MediaPacket frame;
    bool to_file;
    bool jpeg;
    const char* log;
  } cases[] = {
      {"no url generator", nullptr, Frame(pixels, 64, 48, 0), false, false,
       "url_generator is NULL!"},
      {"no url generator jpeg", nullptr, Frame(pixels, 64, 48, 0), false, true,
       "url_generator is NULL!"},
      {"short payload", &jpg, Frame(short_bytes, 64, 48, 0), false, false,
       "raw frame too small"},
      {"short payload jpeg", &jpg, Frame(short_bytes, 64, 48, 0), false, true,
       "raw frame too small"},
      {"unknown format", &jpg, Frame(pixels, 64, 48, 0, 7), false, false, "raw frame invalid"},
      {"rotated rgb", &jpg, Frame(rgb, 64, 48, 90, PIXEL_FORMAT_RGB24), false, false,
       "needs I420"},
      {"bad rotation", &jpg, Frame(pixels, 64, 48, 45), false, true, "rotation failed"},
      {"rgb jpeg", &jpg, Frame(rgb, 64, 48, 0, PIXEL_FORMAT_RGB24), false, true,
       "needs an I420"},
      {"not a jpeg path", &png, Frame(pixels, 64, 48, 0), false, true, "AVCodec open fail."},
      {"unwritable file", &unwritable, Frame(pixels, 64, 48, 0), true, true,
       "image file open failed"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Delivery got;
    RawFrameImage image(Config(c.url, &got, c.to_file));
    const int32_t r = c.jpeg ? image.ProcJpeg(&c.frame, 0, 0) : image.ProcRaw(&c.frame, 0, 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(got.calls, 0);
    EXPECT_TRUE(log_.Contains(c.log, AVLOG_ERROR));
  }
  Delivery got;
  RawFrameImage image(Config(&jpg, &got, false));
  EXPECT_EQ(image.ProcRaw(nullptr, 0, 0), AVCODEC_ERR_INVALID);
  EXPECT_EQ(image.ProcJpeg(nullptr, 0, 0), AVCODEC_ERR_INVALID);
}

}  // namespace
}  // namespace avcodec
}  // namespace tavro
