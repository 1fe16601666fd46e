#include "modules/video_coding/codecs/h264/include/video_denoiser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "avc_encoder_test_util.h"
#include "modules/video_coding/codecs/h264/avc_encoder_handle.h"
#include "modules/video_coding/codecs/h264/avc_rate_control.h"

namespace {

using avc_enc_test::Yuv;

// A context that frees itself.
struct Context {
  explicit Context(int width, int height, bool vp8 = false) : vp8(vp8) {
    block = hqdn3d_alloc();
    ok = block != nullptr &&
         (vp8 ? vp8_video_denoiser_init(block, width, height) : x264_video_denoiser_init(block, width, height)) == 1;
  }
  ~Context() {
    if (block == nullptr) return;
    if (vp8) {
      vp8_video_denoiser_destroy(block);
    } else {
      x264_video_denoiser_destroy(block);
    }
    hqdn3d_free(block);
  }
  int Strength(double ls, double lt, double cs, double ct) {
    return vp8 ? vp8_video_denoiser_set_strength(block, ls, lt, cs, ct)
               : x264_video_denoiser_set_strength(block, ls, lt, cs, ct);
  }
  // Filters the three planes of a copy of the picture.
  Yuv Filter(const Yuv& in) {
    Yuv out = in;
    const int cw = (in.width + 1) / 2;
    auto run = vp8 ? vp8_denoise_component : x264_denoise_component;
    run(block, 0, in.y.data(), out.y.data(), in.width, in.width);
    run(block, 1, in.u.data(), out.u.data(), cw, cw);
    run(block, 2, in.v.data(), out.v.data(), cw, cw);
    return out;
  }
  VideoDenoiser* block = nullptr;
  bool vp8;
  bool ok = false;
};

Yuv Random(int width, int height, uint32_t seed) { return avc_enc_test::Noise(width, height, seed); }

TEST(VideoDenoiserTest, TablesFollowTheCurve) {
  std::vector<int16_t> table(kDenoiserTableSize, 99);
  video_denoiser_build_table(table.data(), 0);
  for (int16_t v : table) ASSERT_EQ(0, v) << "strength 0 is zero everywhere, entry 0 too";

  // Entries computed from the curve round(256 f (1 - |f| / 255)^gamma), f =
  // (32 j - 130545) / 512 at entry 16 + j.
  const struct {
    double strength;
    std::vector<std::pair<int, int>> entries;
  } rows[] = {
      {12, {{0, 1}, {16, 0}, {4000, -773}, {4080, -223}, {4095, -8}, {4096, 7}, {4097, 23}, {4100, 69},
            {4112, 235}, {4200, 793}, {8176, 0}}},
      {8, {{0, 1}, {4000, -546}, {4080, -211}, {4096, 7}, {4100, 68}, {4112, 221}, {4200, 541}}},
      {17, {{0, 1}, {4000, -950}, {4080, -230}, {4096, 7}, {4100, 70}, {4112, 243}, {4200, 993}}},
      {252, {{0, 1}, {16, -3851}, {4000, -1517}, {4080, -248}, {4112, 263}, {4200, 1658}}},
      {300, {{0, 1}, {16, -3851}, {4000, -1517}, {4080, -248}, {4112, 263}, {4200, 1658}}},
  };
  for (const auto& r : rows) {
    video_denoiser_build_table(table.data(), r.strength);
    for (const auto& e : r.entries) EXPECT_EQ(e.second, table[e.first]) << r.strength << " @" << e.first;
  }

  // Both copies build the same tables, the VP8 one with its constant above 252.
  Context h264(32, 32), vp8(32, 32, true);
  ASSERT_TRUE(h264.ok && vp8.ok);
  ASSERT_EQ(1, h264.Strength(12, 3, 400, 252));
  ASSERT_EQ(1, vp8.Strength(12, 3, 400, 252));
  for (int t = 0; t < 4; ++t) {
    EXPECT_TRUE(std::equal(h264.block->coefficients[t], h264.block->coefficients[t] + kDenoiserTableSize,
                           vp8.block->coefficients[t]))
        << "table " << t;
  }
  EXPECT_EQ(1, h264.block->primed[3]);
  EXPECT_DOUBLE_EQ(400, h264.block->strength[2]);
}

TEST(VideoDenoiserTest, TemporalPassAloneKeepsTheFirstFrameAndZeroStrengthKeepsAll) {
  for (bool vp8 : {false, true}) {
    SCOPED_TRACE(vp8 ? "vp8" : "h264");
    Context zero(64, 48, vp8);
    ASSERT_TRUE(zero.ok);
    ASSERT_EQ(1, zero.Strength(0, 0, 0, 0));
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const Yuv in = Random(64, 48, seed);
      const Yuv out = zero.Filter(in);
      EXPECT_EQ(in.y, out.y);
      EXPECT_EQ(in.u, out.u);
      EXPECT_EQ(in.v, out.v);
    }
    Context temporal(64, 48, vp8);
    ASSERT_TRUE(temporal.ok);
    ASSERT_EQ(1, temporal.Strength(0, 30, 0, 30));
    const Yuv first = Random(64, 48, 7);
    EXPECT_EQ(first.y, temporal.Filter(first).y) << "the previous frame is the input itself";
    const Yuv second = Random(64, 48, 8);
    const Yuv out = temporal.Filter(second);
    EXPECT_NE(second.y, out.y) << "the second frame is pulled towards the first";
  }
}

TEST(VideoDenoiserTest, H264CopyRunsTheSpatialPassAloneWhenItIsOn) {
  Context h264(96, 64), vp8(96, 64, true);
  ASSERT_TRUE(h264.ok && vp8.ok);
  ASSERT_EQ(1, h264.Strength(12, 20, 8, 20));
  ASSERT_EQ(1, vp8.Strength(12, 0, 8, 0));
  const Yuv a = Random(96, 64, 1);
  const Yuv b = Random(96, 64, 2);
  h264.Filter(a);
  vp8.Filter(a);
  const Yuv h = h264.Filter(b);
  // The VP8 copy with temporal strength 0 is the spatial pass too.
  EXPECT_EQ(vp8.Filter(b).y, h.y);
  Context fresh(96, 64);
  ASSERT_TRUE(fresh.ok);
  fresh.Strength(12, 20, 8, 20);
  EXPECT_EQ(fresh.Filter(b).y, h.y) << "the previous frame plays no part";
  EXPECT_NE(b.y, h.y);

  // In place gives the same as into another buffer.
  Context in_place(96, 64);
  ASSERT_TRUE(in_place.ok);
  in_place.Strength(12, 20, 8, 20);
  Yuv same = b;
  ASSERT_EQ(0, x264_denoise_component(in_place.block, 0, same.y.data(), same.y.data(), 96, 96));
  EXPECT_EQ(h.y, same.y);
  EXPECT_EQ(-1, x264_denoise_component(in_place.block, 3, same.y.data(), same.y.data(), 96, 96));
  EXPECT_EQ(-1, x264_denoise_component(nullptr, 0, same.y.data(), same.y.data(), 96, 96));
  Context empty(0, 64);
  EXPECT_FALSE(empty.ok) << "no size";
  EXPECT_EQ(-1, x264_denoise_component(empty.block, 0, same.y.data(), same.y.data(), 96, 96));
  EXPECT_EQ(0, x264_video_denoiser_set_strength(empty.block, 1, 1, 1, 1));
}

// --- against the published filter -------------------------------------------

struct TempDir {
  TempDir() {
    char name[] = "/tmp/denoiser_test_XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

void Append(std::ofstream& f, const Yuv& p) {
  for (const auto* plane : {&p.y, &p.u, &p.v}) f.write(reinterpret_cast<const char*>(plane->data()), plane->size());
}

// Runs ffmpeg's hqdn3d over the pictures; empty when ffmpeg fails.
std::vector<Yuv> Hqdn3d(const std::vector<Yuv>& in, const std::string& options) {
  TempDir dir;
  if (dir.path.empty()) return {};
  const std::string src = dir.path + "/in.yuv";
  const std::string dst = dir.path + "/out.yuv";
  {
    std::ofstream f(src, std::ios::binary);
    for (const Yuv& p : in) Append(f, p);
  }
  const std::string size = std::to_string(in[0].width) + "x" + std::to_string(in[0].height);
  const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s " + size + " -i '" + src +
                          "' -vf hqdn3d=" + options + " -f rawvideo -pix_fmt yuv420p '" + dst + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(dst, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Yuv> out;
  size_t at = 0;
  for (const Yuv& p : in) {
    Yuv o = p;
    for (auto* plane : {&o.y, &o.u, &o.v}) {
      if (at + plane->size() > bytes.size()) return {};
      std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at), plane->size(), plane->begin());
      at += plane->size();
    }
    out.push_back(std::move(o));
  }
  return out;
}

TEST(VideoDenoiserTest, Vp8CopyEqualsThePublishedFilterPlaneForPlane) {
  av_log_set_level(AV_LOG_QUIET);
  const std::vector<Yuv> in = {Random(320, 180, 11), Random(320, 180, 12), Random(320, 180, 13)};
  // ffmpeg takes a temporal strength of 0 as "derive it from the spatial
  // one" (6/4 of it for luma, scaled by chroma/luma spatial for chroma), so
  // hqdn3d=12:8:0:0 runs (12, 18, 8, 12); a tiny temporal strength gives a
  // table that is zero everywhere, as 0 does here.
  const struct {
    const char* options;
    double ls, lt, cs, ct;
  } rows[] = {
      {"12:8:0:0", 12, 18, 8, 12},
      {"12:8:0.000001:0.000001", 12, 0, 8, 0},
      {"17:12:0.000001:0.000001", 17, 0, 12, 0},
      {"4:3:6:4.5", 4, 6, 3, 4.5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.options);
    const std::vector<Yuv> ref = Hqdn3d(in, r.options);
    ASSERT_EQ(in.size(), ref.size()) << "ffmpeg ran";
    Context vp8(320, 180, true);
    ASSERT_TRUE(vp8.ok);
    ASSERT_EQ(1, vp8.Strength(r.ls, r.lt, r.cs, r.ct));
    for (size_t i = 0; i < in.size(); ++i) {
      const Yuv out = vp8.Filter(in[i]);
      EXPECT_EQ(ref[i].y, out.y) << "Y of frame " << i;
      EXPECT_EQ(ref[i].u, out.u) << "U of frame " << i;
      EXPECT_EQ(ref[i].v, out.v) << "V of frame " << i;
    }
  }
}

TEST(VideoDenoiserTest, Vp8EncoderFiltersSmallImagesOnly) {
  const struct {
    int width, height, result;
    double luma, chroma;
  } rows[] = {
      {320, 180, 1, 12, 8},   // 57,600 pixels
      {160, 176, 1, 17, 12},  // 28,160 pixels
      {224, 128, 1, 17, 12},  // 28,672 pixels
      {320, 192, 0, 0, 0},    // 61,440 pixels: left alone
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    Context ctx(r.width, r.height, true);
    ASSERT_TRUE(ctx.ok);
    Yuv picture = Random(r.width, r.height, 5);
    const Yuv before = picture;
    const int cw = (r.width + 1) / 2;
    EXPECT_EQ(r.result, vp8_denoise_image(ctx.block, picture.y.data(), r.width, picture.u.data(), cw,
                                          picture.v.data(), cw, r.width, r.height));
    if (r.result == 0) {
      EXPECT_EQ(before.y, picture.y);
      continue;
    }
    EXPECT_DOUBLE_EQ(r.luma, ctx.block->strength[0]);
    EXPECT_DOUBLE_EQ(0, ctx.block->strength[1]);
    EXPECT_DOUBLE_EQ(r.chroma, ctx.block->strength[2]);
    EXPECT_DOUBLE_EQ(0, ctx.block->strength[3]);
    Context direct(r.width, r.height, true);
    direct.Strength(r.luma, 0, r.chroma, 0);
    const Yuv expected = direct.Filter(before);
    EXPECT_EQ(expected.y, picture.y);
    EXPECT_EQ(expected.u, picture.u);
    EXPECT_EQ(expected.v, picture.v);
  }
  Context ctx(320, 180, true);
  Yuv other = Random(160, 90, 1);
  EXPECT_EQ(0, vp8_denoise_image(ctx.block, other.y.data(), 160, other.u.data(), 80, other.v.data(), 80, 160, 90))
      << "an image of another size than the context is not read";
  EXPECT_EQ(-1, vp8_denoise_image(ctx.block, nullptr, 160, other.u.data(), 80, other.v.data(), 80, 160, 90));
}

// --- the H.264 encoder's switch ---------------------------------------------

TEST(VideoDenoiserTest, EncoderSwitchFollowsTheSmoothedBitrate) {
  using TavroRTC::avc_enc::DenoiseFrame;
  constexpr int64_t kArea = 320 * 180;
  int32_t setting = 1537;
  double smoothed = 100;
  int frame = 0;
  while (DenoiseFrame(true, kArea, 200, &setting, &smoothed)) ++frame;
  EXPECT_EQ(79, frame) << "off on the 80th frame at 200 kbit/s, when the average passes 180";
  EXPECT_GT(smoothed, 180.0);
  EXPECT_EQ(1536, setting);
  EXPECT_FALSE(DenoiseFrame(true, kArea, 200, &setting, &smoothed));
  frame = 0;
  while (!DenoiseFrame(true, kArea, 100, &setting, &smoothed)) ++frame;
  EXPECT_EQ(17, frame) << "on again once the average falls below 140";
  EXPECT_LT(smoothed, 140.0);
  EXPECT_EQ(1537, setting);

  // 69 kbit/s or less: on at once, from either state.
  setting = 1536;
  smoothed = 300;
  EXPECT_TRUE(DenoiseFrame(true, kArea, 69, &setting, &smoothed));
  EXPECT_EQ(1537, setting);
  EXPECT_DOUBLE_EQ(70, smoothed);
  smoothed = 300;
  EXPECT_TRUE(DenoiseFrame(true, kArea, 60, &setting, &smoothed));
  EXPECT_DOUBLE_EQ(70, smoothed);
  EXPECT_EQ(1537, setting);
  setting = 1536;
  smoothed = 300;
  EXPECT_FALSE(DenoiseFrame(true, kArea, 70, &setting, &smoothed));

  // Larger pictures are never filtered, smaller ones always.
  setting = 1537;
  EXPECT_FALSE(DenoiseFrame(true, kArea + 1, 50, &setting, &smoothed));
  EXPECT_EQ(1536, setting);
  EXPECT_FALSE(DenoiseFrame(true, kArea + 1, 50, &setting, &smoothed));
  EXPECT_TRUE(DenoiseFrame(true, kArea - 1, 5000, &setting, &smoothed));
  EXPECT_EQ(1537, setting);
  // Outside the wrapper the setting alone decides.
  setting = 1537;
  EXPECT_TRUE(DenoiseFrame(false, kArea * 4, 5000, &setting, &smoothed));
  setting = 1536;
  EXPECT_FALSE(DenoiseFrame(false, 100, 10, &setting, &smoothed));
}

TEST(VideoDenoiserTest, EncoderFiltersItsOwnCopyOfTheLuma) {
  av_log_set_level(AV_LOG_QUIET);
  AvcEncoderConfig c = avc_enc_test::BaseConfig(320, 180);
  c.denoiseSetting = kAvcDenoiseOn;
  std::unique_ptr<AvcEncoderHandle, int32_t (*)(AvcEncoderHandle*)> h(initAvcEncoder(&c), releaseAvcEncoder);
  ASSERT_NE(nullptr, h);
  ASSERT_NE(nullptr, h->denoiser);
  EXPECT_DOUBLE_EQ(12, h->denoiser->strength[0]);
  EXPECT_DOUBLE_EQ(8, h->denoiser->strength[2]);
  std::vector<std::vector<uint8_t>> units;
  int last_on = -1;
  for (int i = 0; i < 100; ++i) {
    setAvcEncRcParameters(h.get(), 200, 15);
    const Yuv picture = avc_enc_test::MovingPattern(320, 180, i);
    const Yuv copy = picture;
    const auto out = avc_enc_test::Encode(h.get(), picture, i * 66);
    ASSERT_GT(out.size, 0);
    ASSERT_EQ(copy.y, picture.y) << "the caller's picture is left as it was";
    if (h->denoised) last_on = i;
    units.push_back(out.data);
  }
  EXPECT_EQ(78, last_on) << "off from the 80th frame at a steady 200 kbit/s";
  EXPECT_EQ(kAvcDenoiseOff, h->param.config.denoiseSetting);
  // Down to 100 kbit/s: on again once the average falls below 140.
  int frame = 100;
  auto step = [&](int kbps) {
    setAvcEncRcParameters(h.get(), kbps, 15);
    const auto out = avc_enc_test::Encode(h.get(), avc_enc_test::MovingPattern(320, 180, frame), frame * 66);
    EXPECT_GT(out.size, 0);
    units.push_back(out.data);
    ++frame;
    return h->denoised == 1;
  };
  double before = h->denoise_smoothed;
  for (int n = 0; n < 60 && !step(100); ++n) before = h->denoise_smoothed;
  EXPECT_LT(h->denoise_smoothed, 140.0) << "on at the first frame below 140";
  EXPECT_GE(before, 140.0);
  EXPECT_EQ(kAvcDenoiseOn, h->param.config.denoiseSetting);
  // Up until it is off, then one frame at 69 kbit/s turns it on at once.
  for (int n = 0; n < 100 && step(400); ++n) {
  }
  EXPECT_EQ(kAvcDenoiseOff, h->param.config.denoiseSetting);
  EXPECT_GE(h->denoise_smoothed, 140.0);
  EXPECT_TRUE(step(69));
  EXPECT_DOUBLE_EQ(70.0, h->denoise_smoothed);
  EXPECT_TRUE(avc_enc_test::DecodeAll(units).ok);

  // Without the switch at open there is no denoiser.
  c.denoiseSetting = kAvcDenoiseOff;
  std::unique_ptr<AvcEncoderHandle, int32_t (*)(AvcEncoderHandle*)> off(initAvcEncoder(&c), releaseAvcEncoder);
  ASSERT_NE(nullptr, off);
  EXPECT_EQ(nullptr, off->denoiser);
}

}  // namespace
