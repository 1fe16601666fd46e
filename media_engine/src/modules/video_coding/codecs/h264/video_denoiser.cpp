#include "modules/video_coding/codecs/h264/include/video_denoiser.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/aligned_malloc.h"

namespace {

constexpr int kCenter = 4096;  // table entry of a zero difference
constexpr int kAlignment = 16;
// Largest image the VP8 encoder filters, and the size below which it filters
// harder.
constexpr int kVp8MaxArea = 57600;
constexpr int kVp8SmallArea = 28672;

void BuildTable(int16_t* table, double strength, bool vp8) {
  memset(table, 0, sizeof(int16_t) * kDenoiserTableSize);
  const double base = vp8 && strength >= 252.0 ? 0.0117547058823529
                                                : 1.0 - std::fmin(strength, 252.0) / 255.0 - 0.00001;
  const double gamma = std::log(0.25) / std::log(base);
  for (int j = 0; j <= 8160; ++j) {
    const double f = (32.0 * j - 130545.0) / 512.0;
    const double similarity = std::fmax(0.0, 1.0 - std::fabs(f) / 255.0);
    table[16 + j] = static_cast<int16_t>(std::lrint(256.0 * f * std::pow(similarity, gamma)));
  }
  table[0] = strength != 0.0 ? 1 : 0;
}

inline uint32_t Lowpass(uint32_t prev, uint32_t cur, const int16_t* table) {
  const int d = (static_cast<int>(prev) - static_cast<int>(cur)) >> 4;
  return static_cast<uint32_t>(static_cast<int>(cur) + table[kCenter + d]);
}

inline uint32_t Load(uint8_t s) { return (static_cast<uint32_t>(s) << 8) + 127; }

void Free(VideoDenoiser* c) {
  for (int16_t*& t : c->coefficients) {
    TavroRTC::AlignedFree(t);
    t = nullptr;
  }
  for (uint16_t*& p : c->previous) {
    TavroRTC::AlignedFree(p);
    p = nullptr;
  }
  TavroRTC::AlignedFree(c->line);
  c->line = nullptr;
  for (int32_t& p : c->primed) p = 0;
}

int Init(VideoDenoiser* c, int width, int height) {
  if (c == nullptr) return 0;
  memset(c, 0, sizeof(*c));
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  c->width = width;
  c->height = height;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  c->line = static_cast<uint16_t*>(TavroRTC::AlignedMalloc(sizeof(uint16_t) * width, kAlignment));
  c->previous[0] = static_cast<uint16_t*>(TavroRTC::AlignedMalloc(sizeof(uint16_t) * luma, kAlignment));
  for (int p = 1; p < kDenoiserPlanes; ++p) {
    // A chroma plane of a one-pixel-wide or -high picture has no samples.
    c->previous[p] = static_cast<uint16_t*>(
        TavroRTC::AlignedMalloc(sizeof(uint16_t) * (chroma > 0 ? chroma : 1), kAlignment));
  }
  bool ok = c->line != nullptr;
  for (uint16_t* p : c->previous) ok = ok && p != nullptr;
  for (int16_t*& t : c->coefficients) {
    t = static_cast<int16_t*>(TavroRTC::AlignedMalloc(sizeof(int16_t) * kDenoiserTableSize, kAlignment));
    ok = ok && t != nullptr;
    if (t != nullptr) memset(t, 0, sizeof(int16_t) * kDenoiserTableSize);
  }
  if (!ok) {
    Free(c);
    return 0;
  }
  return 1;
}

int SetStrength(VideoDenoiser* c, const double s[4], bool vp8) {
  if (c == nullptr) return 0;
  for (int16_t* t : c->coefficients) {
    if (t == nullptr) return 0;
  }
  for (int i = 0; i < 4; ++i) {
    c->strength[i] = s[i];
    BuildTable(c->coefficients[i], s[i], vp8);
  }
  c->primed[3] = 1;
  return 1;
}

int Component(VideoDenoiser* c, int plane, const uint8_t* src, uint8_t* dst, int sstride,
              int dstride, bool vp8) {
  if (c == nullptr || plane < 0 || plane >= kDenoiserPlanes || src == nullptr || dst == nullptr ||
      c->line == nullptr || c->previous[plane] == nullptr || c->coefficients[0] == nullptr) {
    return -1;
  }
  const int w = plane == 0 ? c->width : c->width / 2;
  const int h = plane == 0 ? c->height : c->height / 2;
  if (w <= 0 || h <= 0) return 0;
  const int16_t* spatial = c->coefficients[plane == 0 ? 0 : 2];
  const int16_t* temporal = c->coefficients[plane == 0 ? 1 : 3];
  uint16_t* line = c->line;
  uint16_t* frame = c->previous[plane];

  if (!c->primed[plane]) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) frame[y * w + x] = static_cast<uint16_t>(Load(src[y * sstride + x]));
    }
    c->primed[plane] = 1;
  }

  if (spatial[0] == 0) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(y) * sstride;
      uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstride;
      uint16_t* f = frame + static_cast<ptrdiff_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const uint32_t t = Lowpass(f[x], Load(s[x]), temporal);
        f[x] = static_cast<uint16_t>(t);
        d[x] = static_cast<uint8_t>(t >> 8);
      }
    }
    return 0;
  }

  // Each output sample: the spatial result, then (VP8 copy) the temporal
  // stage against the previous output.
  auto emit = [&](uint16_t* f, uint8_t* d, int x, uint32_t t) {
    if (vp8) {
      t = Lowpass(f[x], t, temporal);
      f[x] = static_cast<uint16_t>(t);
    }
    d[x] = static_cast<uint8_t>(t >> 8);
  };

  uint32_t run = Load(src[0]);
  for (int x = 0; x < w; ++x) {
    run = Lowpass(run, Load(src[x]), spatial);
    line[x] = static_cast<uint16_t>(run);
    emit(frame, dst, x, run);
  }
  for (int y = 1; y < h; ++y) {
    // In place works: each sample is read before its output is written.
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * sstride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstride;
    uint16_t* f = frame + static_cast<ptrdiff_t>(y) * w;
    run = Load(s[0]);
    int x = 0;
    for (; x < w - 1; ++x) {
      const uint32_t t = Lowpass(line[x], run, spatial);
      line[x] = static_cast<uint16_t>(t);
      run = Lowpass(run, Load(s[x + 1]), spatial);
      emit(f, d, x, t);
    }
    const uint32_t t = Lowpass(line[x], run, spatial);
    line[x] = static_cast<uint16_t>(t);
    emit(f, d, x, t);
  }
  return 0;
}

}  // namespace

extern "C" {

void video_denoiser_build_table(int16_t* table, double strength) {
  if (table != nullptr) BuildTable(table, strength, false);
}

int x264_video_denoiser_init(VideoDenoiser* context, int width, int height) {
  return Init(context, width, height);
}

int x264_video_denoiser_set_strength(VideoDenoiser* context, double luma_spatial,
                                     double luma_temporal, double chroma_spatial,
                                     double chroma_temporal) {
  const double s[4] = {luma_spatial, luma_temporal, chroma_spatial, chroma_temporal};
  return SetStrength(context, s, false);
}

int x264_denoise_component(VideoDenoiser* context, int plane, const uint8_t* source,
                           uint8_t* destination, int source_stride, int destination_stride) {
  return Component(context, plane, source, destination, source_stride, destination_stride, false);
}

void x264_video_denoiser_destroy(VideoDenoiser* context) {
  if (context != nullptr) Free(context);
}

VideoDenoiser* hqdn3d_alloc(void) {
  auto* block = static_cast<VideoDenoiser*>(TavroRTC::AlignedMalloc(sizeof(VideoDenoiser), kAlignment));
  if (block != nullptr) memset(block, 0, sizeof(*block));
  return block;
}

void hqdn3d_free(void* block) { TavroRTC::AlignedFree(block); }

int vp8_video_denoiser_init(VideoDenoiser* context, int width, int height) {
  return Init(context, width, height);
}

int vp8_video_denoiser_set_strength(VideoDenoiser* context, double luma_spatial,
                                    double luma_temporal, double chroma_spatial,
                                    double chroma_temporal) {
  const double s[4] = {luma_spatial, luma_temporal, chroma_spatial, chroma_temporal};
  return SetStrength(context, s, true);
}

int vp8_denoise_component(VideoDenoiser* context, int plane, const uint8_t* source,
                          uint8_t* destination, int source_stride, int destination_stride) {
  return Component(context, plane, source, destination, source_stride, destination_stride, true);
}

void vp8_video_denoiser_destroy(VideoDenoiser* context) {
  if (context != nullptr) Free(context);
}

int vp8_denoise_image(VideoDenoiser* context, uint8_t* y, int stride_y, uint8_t* u, int stride_u,
                      uint8_t* v, int stride_v, int display_width, int display_height) {
  if (context == nullptr || y == nullptr || u == nullptr || v == nullptr) return -1;
  const int64_t area = static_cast<int64_t>(display_width) * display_height;
  if (display_width <= 0 || display_height <= 0 || area > kVp8MaxArea) return 0;
  // The buffers hold the context's size; another size would be read past.
  if (display_width != context->width || display_height != context->height) return 0;
  const bool small = area <= kVp8SmallArea;
  if (vp8_video_denoiser_set_strength(context, small ? 17 : 12, 0, small ? 12 : 8, 0) != 1) return -1;
  vp8_denoise_component(context, 0, y, y, stride_y, stride_y);
  vp8_denoise_component(context, 1, u, u, stride_u, stride_u);
  vp8_denoise_component(context, 2, v, v, stride_v, stride_v);
  return 1;
}

}  // extern "C"
