#include "core_service/watermark_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "frame_fixtures.h"
#include "watermark_log_fixture.h"

namespace tavro {
namespace recording {
namespace {

using testing::chroma_u;
using testing::luma;
using testing::solid;

struct Rgba {
  uint8_t r, g, b, a;
};

// Encodes one picture with FFmpeg's PNG (RGBA) or MJPEG (no alpha) encoder
// and writes the single packet as the file.
bool write_picture(const std::string& path, AVCodecID id, int w, int h,
                   const std::function<Rgba(int, int)>& pixel) {
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  const bool png = id == AV_CODEC_ID_PNG;
  ctx->width = w;
  ctx->height = h;
  ctx->time_base = AVRational{1, 25};
  ctx->pix_fmt = png ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUVJ420P;
  bool ok = avcodec_open2(ctx, codec, nullptr) >= 0;
  frame->format = ctx->pix_fmt;
  frame->width = w;
  frame->height = h;
  ok = ok && av_frame_get_buffer(frame, 0) >= 0;
  if (ok) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba p = pixel(x, y);
        if (png) {
          uint8_t* d = frame->data[0] + y * frame->linesize[0] + 4 * x;
          d[0] = p.r;
          d[1] = p.g;
          d[2] = p.b;
          d[3] = p.a;
        } else {
          // Full-range luma of a grey level; neutral chroma.
          frame->data[0][y * frame->linesize[0] + x] = p.g;
          frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = 128;
          frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = 128;
        }
      }
    }
    ok = avcodec_send_frame(ctx, frame) >= 0 && avcodec_send_frame(ctx, nullptr) >= 0 &&
         avcodec_receive_packet(ctx, pkt) >= 0;
  }
  if (ok) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pkt->data), pkt->size);
    ok = out.good();
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return ok;
}

ImageWatermarkParams image_box(const std::string& path, uint32_t x, uint32_t y,
                               uint32_t w, uint32_t h) {
  ImageWatermarkParams p;
  p.image_path = path;
  p.offset_x = x;
  p.offset_y = y;
  p.wm_width = w;
  p.wm_height = h;
  return p;
}

const Rgba kWhite{255, 255, 255, 255};

class ImageWatermark : public testing::LoggedTest {
 protected:
  static constexpr uint32_t kW = 640;
  static constexpr uint32_t kH = 360;
  static constexpr uint8_t kGround = 16;

  std::string png(const std::string& name, int w, int h,
                  const std::function<Rgba(int, int)>& pixel) {
    const std::string path = file(name);
    EXPECT_TRUE(write_picture(path, AV_CODEC_ID_PNG, w, h, pixel));
    return path;
  }

  // Rectangle of canvas pixels that differ from the ground.
  struct Drawn {
    uint32_t count = 0, x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  };
  Drawn drawn(video_frame& canvas) {
    Drawn d;
    for (uint32_t y = 0; y < canvas.height; ++y) {
      for (uint32_t x = 0; x < canvas.width; ++x) {
        if (luma(canvas, x, y) == kGround) continue;
        ++d.count;
        d.x0 = std::min(d.x0, x);
        d.y0 = std::min(d.y0, y);
        d.x1 = std::max(d.x1, x);
        d.y1 = std::max(d.y1, y);
      }
    }
    return d;
  }
};

TEST(ImageWatermarkFit, ShrinksToTheBoxKeepingTheAspect) {
  struct Case {
    uint32_t bw, bh, iw, ih, w, h;
  };
  const Case cases[] = {
      {200, 200, 400, 300, 200, 150}, {200, 200, 400, 100, 200, 50},
      {200, 200, 100, 50, 100, 50},   {200, 200, 100, 400, 50, 200},
      {200, 200, 300, 500, 120, 200}, {0, 200, 400, 300, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t w = 1, h = 1;
    ImgWatermarkProcessor::getScaledImageResolution(c.bw, c.bh, c.iw, c.ih, w, h);
    EXPECT_EQ(w, c.w) << c.iw << "x" << c.ih;
    EXPECT_EQ(h, c.h) << c.iw << "x" << c.ih;
  }
}

TEST_F(ImageWatermark, LargePictureShrinksAndCentresInItsBox) {
  const std::string path = png("big.png", 400, 300, [](int, int) { return kWhite; });
  ImgWatermarkProcessor p(cfg_, image_box(path, 0, 0, 200, 200));
  ASSERT_TRUE(p.init(kW, kH));
  EXPECT_EQ(p.offset_x(), 0u);
  EXPECT_EQ(p.offset_y(), 25u);
  EXPECT_EQ(p.wm_width(), 200u);
  EXPECT_EQ(p.wm_height(), 150u);
  video_frame canvas = solid(kW, kH, kGround, 128, 128);
  EXPECT_TRUE(p.process(canvas));
  const Drawn d = drawn(canvas);
  EXPECT_EQ(d.x0, 0u);
  EXPECT_EQ(d.y0, 25u);
  EXPECT_EQ(d.x1, 199u);
  EXPECT_EQ(d.y1, 174u);
  EXPECT_EQ(d.count, 200u * 150u);
  EXPECT_NEAR(luma(canvas, 100, 100), 235, 2);  // white, limited range
}

TEST_F(ImageWatermark, AlphaDecidesHowMuchOfTheCanvasShows) {
  // Columns 0..39 transparent, 40..69 half, 70..99 opaque white.
  const std::string path = png("alpha.png", 100, 50, [](int x, int) {
    return Rgba{255, 255, 255, static_cast<uint8_t>(x < 40 ? 0 : x < 70 ? 128 : 255)};
  });
  ImgWatermarkProcessor p(cfg_, image_box(path, 10, 10, 300, 200));
  ASSERT_TRUE(p.init(kW, kH));
  // Unscaled, centred: (10 + 100, 10 + 75).
  EXPECT_EQ(p.offset_x(), 110u);
  EXPECT_EQ(p.offset_y(), 85u);
  video_frame canvas = solid(kW, kH, kGround, 128, 128);
  EXPECT_TRUE(p.process(canvas));
  for (uint32_t y = 85; y < 135; ++y) {
    for (uint32_t x = 110; x < 150; ++x) ASSERT_EQ(luma(canvas, x, y), kGround);
    ASSERT_NEAR(luma(canvas, 165, y), (235 * 128 + kGround * 127 + 255) / 256, 2);
    ASSERT_NEAR(luma(canvas, 200, y), 235, 2);
  }
  EXPECT_EQ(chroma_u(canvas, 60, 50), 128);
  const Drawn d = drawn(canvas);
  EXPECT_EQ(d.x1, 209u);
  EXPECT_EQ(d.y1, 134u);
}

TEST_F(ImageWatermark, JpegCoversItsRectangle) {
  const std::string path = file("logo.jpg");
  ASSERT_TRUE(write_picture(path, AV_CODEC_ID_MJPEG, 64, 48,
                            [](int, int) { return Rgba{0, 200, 0, 255}; }));
  ImgWatermarkProcessor p(cfg_, image_box(path, 100, 100, 64, 48));
  ASSERT_TRUE(p.init(kW, kH));
  video_frame canvas = solid(kW, kH, kGround, 128, 128);
  EXPECT_TRUE(p.process(canvas));
  const Drawn d = drawn(canvas);
  EXPECT_EQ(d.count, 64u * 48u);
  EXPECT_EQ(d.x0, 100u);
  EXPECT_EQ(d.y1, 147u);
}

TEST_F(ImageWatermark, PictureNeedsTwentyPixelsRightAndBelow) {
  const std::string path = png("small.png", 20, 20, [](int, int) { return kWhite; });
  struct Case {
    uint32_t x, y;
    bool drawn;
  };
  const Case cases[] = {
      {kW - 20, 0, true},
      {kW - 19, 0, false},
      {0, kH - 20, true},
      {0, kH - 19, false},
      {0, kH + 50, false},  // moved to the bottom edge: prepared, never drawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    ImgWatermarkProcessor p(cfg_, image_box(path, c.x, c.y, 20, 20));
    ASSERT_TRUE(p.init(kW, kH));
    const size_t refusals = log_count("Failed to render watermark image: ");
    testing::tight_planes tight(kW, kH, kGround, 128, 128);
    video_frame canvas = tight.borrow();
    EXPECT_TRUE(p.process(canvas));
    const Drawn d = drawn(canvas);
    if (c.drawn) {
      EXPECT_EQ(d.x0, c.x);
      EXPECT_EQ(d.y0, c.y);
      EXPECT_EQ(d.count, 400u);
      EXPECT_EQ(log_count("Failed to render watermark image: "), refusals);
    } else {
      EXPECT_EQ(d.count, 0u);
      EXPECT_EQ(log_count("Failed to render watermark image: "), refusals + 1);
    }
  }
}

TEST_F(ImageWatermark, UnusableFileOrBoxFailsInit) {
  const std::string good = png("ok.png", 40, 40, [](int, int) { return kWhite; });
  const std::string corrupt = file("corrupt.png");
  {
    std::ofstream out(corrupt, std::ios::binary);
    out << "\x89PNG\r\n\x1a\n" << std::string(200, '\x5a');
  }
  const std::string missing = dir_ + "/missing.png";
  struct Case {
    const char* name;
    ImageWatermarkParams params;
  };
  const Case cases[] = {
      {"missing file", image_box(missing, 0, 0, 100, 100)},
      {"corrupt file", image_box(corrupt, 0, 0, 100, 100)},
      {"box 0 wide", image_box(good, 0, 0, 0, 100)},
      {"box 0 high", image_box(good, 0, 0, 100, 0)},
      {"at the right edge", image_box(good, kW, 0, 100, 100)},
      {"offset wraps", image_box(good, 0xFFFFFFF0u, 0, 0x20, 100)},
      {"not a file", image_box("http://127.0.0.1:9/x.png", 0, 0, 100, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImgWatermarkProcessor p(cfg_, c.params);
    EXPECT_FALSE(p.init(kW, kH));
    video_frame canvas = solid(kW, kH, kGround, 128, 128);
    EXPECT_TRUE(p.process(canvas));
    EXPECT_EQ(drawn(canvas).count, 0u);
  }
  // The open failure names the file and its error code; both the decoder
  // and the preparation report the file.
  EXPECT_NE(log_text().find("Failed to open avformat from file : " + missing +
                            " with error -"),
            std::string::npos);
  EXPECT_EQ(log_count("Failed to load image file : " + missing), 2u);
  // Only files are opened: a URL is refused (EINVAL) before any connection.
  EXPECT_NE(log_text().find("Failed to open avformat from file : "
                            "http://127.0.0.1:9/x.png with error -22"),
            std::string::npos);
}

TEST_F(ImageWatermark, FailedReconfigurationKeepsThePicture) {
  const std::string good = png("keep.png", 40, 40, [](int, int) { return kWhite; });
  ImgWatermarkProcessor p(cfg_, image_box(good, 10, 10, 40, 40));
  ASSERT_TRUE(p.init(kW, kH));
  EXPECT_FALSE(p.updateWatermarkConfig(image_box(dir_ + "/none.png", 300, 300, 10, 10)));
  EXPECT_EQ(p.offset_x(), 10u);
  EXPECT_EQ(p.wm_width(), 40u);
  video_frame canvas = solid(kW, kH, kGround, 128, 128);
  p.process(canvas);
  EXPECT_EQ(drawn(canvas).count, 1600u);

  // A successful one replaces it; the box is not clipped to the canvas here.
  EXPECT_TRUE(p.updateWatermarkConfig(image_box(good, 100, 0, 80, 40)));
  EXPECT_EQ(p.offset_x(), 120u);
  EXPECT_EQ(p.wm_width(), 40u);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
