// Helpers shared by the compositor tests: a recording stand-in for the
// session that owns the compositor, pictures and audio laid out as the
// media engine hands them over, and JPEG/PNG files written on the spot.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IMediaFrameObserver.h"
#include "base/protocol/frame_packets.h"
#include "core_service/rtmp_renderer.h"
#include "core_service/tests/manual_clock.h"
#include "core_service/tests/watermark_log_fixture.h"

namespace tavro {
namespace recording {
namespace testing {

using VideoFrame = media::IVideoFrameObserver::VideoFrame;
using AudioFrame = media::IAudioFrameObserver::AudioFrame;

// Stand-in for the event handler: keeps the pushed packets, answers the
// flags and the subscription test. Thread-safe like the real one.
class recording_host : public IRtmpRendererHost {
 public:
  bool engine_debug_on() const override { return debug.load(); }
  bool has_user_media() const override { return user_media.load(); }
  void set_user_media() override { user_media.store(true); }
  int32_t pcm_sample_rate() const override { return pcm_rate.load(); }
  bool isVideoSubscribed(uint32_t uid) override {
    std::lock_guard<std::mutex> guard(lock);
    return unsubscribed.count(uid) == 0;
  }
  bool push_packet(std::unique_ptr<base::packet> packet) override {
    std::lock_guard<std::mutex> guard(lock);
    if (refuse_pushes) return false;
    packets.push_back(std::move(packet));
    return true;
  }

  template <typename T>
  std::vector<const T*> packets_of() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<const T*> out;
    for (const auto& p : packets) {
      if (auto* t = dynamic_cast<const T*>(p.get())) out.push_back(t);
    }
    return out;
  }
  size_t packet_count() {
    std::lock_guard<std::mutex> guard(lock);
    return packets.size();
  }

  std::atomic<bool> debug{false};
  std::atomic<bool> user_media{false};
  std::atomic<int32_t> pcm_rate{0};
  std::mutex lock;
  std::set<uint32_t> unsubscribed;
  bool refuse_pushes = false;
  std::vector<std::unique_ptr<base::packet>> packets;
};

// An I420 picture in planes of its own, as the engine describes one.
struct engine_picture {
  engine_picture(int w, int h, uint8_t y, uint8_t u, uint8_t v, int pad = 0)
      : width(w),
        height(h),
        y_stride(w + pad),
        c_stride((w + 1) / 2 + pad),
        y_plane(static_cast<size_t>(y_stride) * h, y),
        u_plane(static_cast<size_t>(c_stride) * ((h + 1) / 2), u),
        v_plane(static_cast<size_t>(c_stride) * ((h + 1) / 2), v) {}

  // Paints rows [row0, row1) of the picture.
  void paint_rows(int row0, int row1, uint8_t y, uint8_t u, uint8_t v) {
    for (int r = row0; r < row1; ++r) {
      std::memset(&y_plane[static_cast<size_t>(r) * y_stride], y, width);
      if (r % 2 == 0) {
        std::memset(&u_plane[static_cast<size_t>(r / 2) * c_stride], u,
                    (width + 1) / 2);
        std::memset(&v_plane[static_cast<size_t>(r / 2) * c_stride], v,
                    (width + 1) / 2);
      }
    }
  }

  VideoFrame frame(int rotation = 0) {
    VideoFrame f{};
    f.type = media::IVideoFrameObserver::FRAME_TYPE_YUV420;
    f.width = width;
    f.height = height;
    f.yStride = y_stride;
    f.uStride = c_stride;
    f.vStride = c_stride;
    f.yBuffer = y_plane.data();
    f.uBuffer = u_plane.data();
    f.vBuffer = v_plane.data();
    f.rotation = rotation;
    f.renderTimeMs = 1234;
    f.avsyncType = 0;
    return f;
  }

  uint8_t Y(int x, int y) const {
    return y_plane[static_cast<size_t>(y) * y_stride + x];
  }
  uint8_t U(int x, int y) const {
    return u_plane[static_cast<size_t>(y / 2) * c_stride + x / 2];
  }
  uint8_t V(int x, int y) const {
    return v_plane[static_cast<size_t>(y / 2) * c_stride + x / 2];
  }

  int width;
  int height;
  int y_stride;
  int c_stride;
  std::vector<uint8_t> y_plane;
  std::vector<uint8_t> u_plane;
  std::vector<uint8_t> v_plane;
};

struct yuv {
  int y, u, v;
};

inline yuv sample(const engine_picture& p, int x, int y) {
  return {p.Y(x, y), p.U(x, y), p.V(x, y)};
}

inline ::testing::AssertionResult near(const yuv& got, const yuv& want,
                                       int tolerance = 0) {
  auto off = [tolerance](int a, int b) { return a - b > tolerance || b - a > tolerance; };
  if (off(got.y, want.y) || off(got.u, want.u) || off(got.v, want.v)) {
    return ::testing::AssertionFailure()
           << "got (" << got.y << "," << got.u << "," << got.v << ") want ("
           << want.y << "," << want.u << "," << want.v << ") +-" << tolerance;
  }
  return ::testing::AssertionSuccess();
}

// Interleaved 16-bit PCM of one frame.
struct engine_audio {
  engine_audio(int samples, int channels, int rate, int16_t value = 0)
      : pcm(static_cast<size_t>(samples) * channels, value) {
    f.type = media::IAudioFrameObserver::FRAME_TYPE_PCM16;
    f.samples = samples;
    f.bytesPerSample = 2;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.buffer = pcm.data();
    f.renderTimeMs = 0;
    f.avsyncType = 0;
  }
  std::vector<int16_t> pcm;
  AudioFrame f{};
};

// Writes a w x h JPEG of one colour given in YCbCr (JFIF full range).
inline bool write_jpeg(const std::string& path, int w, int h, uint8_t y,
                       uint8_t cb, uint8_t cr) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int i = 0; i < w; ++i) {
    row[3 * i] = y;
    row[3 * i + 1] = cb;
    row[3 * i + 2] = cr;
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0;
}

// Writes a small opaque grey PNG.
inline bool write_png(const std::string& path, int w, int h) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w),
               static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3, 128);
  for (int r = 0; r < h; ++r) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

// Typical colours of the users' pictures (limited-range BT.601).
constexpr yuv kRed{81, 90, 240};
constexpr yuv kBlue{41, 240, 110};
constexpr yuv kGreen{145, 54, 34};
// The ground of a layout without background colour.
constexpr yuv kBlack{0, 128, 128};

// A compositor in mix mode on a 640 x 360 canvas, driven like the engine
// drives it, with a clock the test moves.
class CompositorTest : public LoggedTest {
 protected:
  static constexpr int kW = 640;
  static constexpr int kH = 360;

  void SetUp() override {
    LoggedTest::SetUp();
    new_renderer();
  }
  // A fresh compositor: no users, no layout.
  void new_renderer() {
    renderer_.reset();
    renderer_ = std::make_unique<rtmp_renderer>(&cfg_, &host_, dir_, 0, clock_);
    renderer_->set_mix(true);
    renderer_->set_mosaic_always(true);
    renderer_->set_layout_mode(FRAME_MODE_CUSTOMIZED);
    renderer_->set_canvas_dimension(kW, kH);
  }
  void TearDown() override {
    renderer_.reset();
    LoggedTest::TearDown();
  }

  // A user who joined and sent one solid picture.
  void user_with_picture(uint32_t uid, const yuv& c, int w = 320,
                         int h = 180) {
    renderer_->set_user_joined();
    renderer_->onUserJoined(uid);
    send_picture(uid, c, w, h);
  }
  bool send_picture(uint32_t uid, const yuv& c, int w = 320, int h = 180,
                    int rotation = 0) {
    engine_picture p(w, h, static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.u),
                     static_cast<uint8_t>(c.v), 8);
    VideoFrame f = p.frame(rotation);
    return renderer_->onRenderVideoFrame(uid, f);
  }
  // A picture handed over with its planes to hold, as a decoder's own; the
  // planes live as long as someone holds them.
  bool send_held_picture(uint32_t uid, const yuv& c, std::weak_ptr<engine_picture>* planes = nullptr,
                         int w = 320, int h = 180, int rotation = 0) {
    auto p = std::make_shared<engine_picture>(w, h, static_cast<uint8_t>(c.y),
                                              static_cast<uint8_t>(c.u),
                                              static_cast<uint8_t>(c.v), 8);
    if (planes) *planes = p;
    VideoFrame f = p->frame(rotation);
    return renderer_->onRenderVideoFrameHeld(uid, f, p);
  }

  // Asks for one canvas, pre-filled with a value no drawing produces.
  bool capture(engine_picture& canvas) {
    VideoFrame f = canvas.frame();
    return renderer_->onCaptureVideoFrame(f);
  }
  engine_picture capture() {
    engine_picture canvas(kW, kH, 7, 7, 7);
    EXPECT_TRUE(capture(canvas));
    return canvas;
  }

  // A customer's layout document.
  struct region {
    uint32_t uid;
    double x, y, w, h;
    double alpha = 1.0;
    int render_mode = 0;
  };
  static std::string layout_json(const std::vector<region>& regions,
                                 const std::string& color = "",
                                 int keep_last = 0,
                                 const std::string& watermarks = "") {
    std::string s = "{\"canvasWidth\":640,\"canvasHeight\":360,"
                    "\"backgroundColor\":\"" + color + "\",\"appData\":\"\","
                    "\"keepLastFrame\":" + std::to_string(keep_last) +
                    ",\"regions\":[";
    for (size_t i = 0; i < regions.size(); ++i) {
      const region& r = regions[i];
      char buf[256];
      std::snprintf(buf, sizeof buf,
                    "%s{\"uid\":%u,\"x\":%.17g,\"y\":%.17g,\"width\":%.17g,"
                    "\"height\":%.17g,\"alpha\":%.17g,\"renderMode\":%d}",
                    i ? "," : "", r.uid, r.x, r.y, r.w, r.h, r.alpha,
                    r.render_mode);
      s += buf;
    }
    s += "]";
    if (!watermarks.empty()) s += ",\"wmConfig\":" + watermarks;
    return s + "}";
  }
  bool set_layout(const std::vector<region>& regions,
                  const std::string& color = "", int keep_last = 0) {
    return renderer_->on_decoded_SEI(layout_json(regions, color, keep_last));
  }

  recording_host host_;
  ManualClock clock_{100000};
  std::unique_ptr<rtmp_renderer> renderer_;
};

}  // namespace testing
}  // namespace recording
}  // namespace tavro
