#include "synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavro {
namespace scripted {
namespace {

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

void RgbToYuv(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
  *y = Clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  *u = Clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  *v = Clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void FillRect(I420Picture* p, int x0, int y0, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  const int x1 = std::min(p->width, x0 + w);
  const int y1 = std::min(p->height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int row = y0; row < y1; ++row) {
    std::memset(p->y() + row * p->width + x0, y, x1 - x0);
  }
  const int cx0 = x0 / 2, cx1 = (x1 + 1) / 2, cy0 = y0 / 2, cy1 = (y1 + 1) / 2;
  for (int row = cy0; row < cy1; ++row) {
    std::memset(p->u() + row * p->chromaWidth() + cx0, u, cx1 - cx0);
    std::memset(p->v() + row * p->chromaWidth() + cx0, v, cx1 - cx0);
  }
}

}  // namespace

bool ParseRgbColor(const std::string& text, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (text.size() != 7 || text[0] != '#') return false;
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = HexDigit(text[1 + 2 * i]);
    const int lo = HexDigit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    rgb[i] = hi * 16 + lo;
  }
  RgbToYuv(rgb[0], rgb[1], rgb[2], y, u, v);
  return true;
}

void I420Picture::resize(int w, int h) {
  width = w;
  height = h;
  data.assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(chromaWidth()) * chromaHeight(), 0);
}

void DrawPicture(I420Picture* p, const std::string& pattern, uint8_t y, uint8_t u, uint8_t v,
                 int64_t frameIndex) {
  if (pattern == "bars") {
    static const int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    // Bar edges on even columns keep each bar's chroma clean.
    for (int i = 0; i < 8; ++i) {
      const int x0 = (p->width * i / 8) & ~1;
      const int x1 = (p->width * (i + 1) / 8) & ~1;
      uint8_t by, bu, bv;
      RgbToYuv(kBars[i][0], kBars[i][1], kBars[i][2], &by, &bu, &bv);
      FillRect(p, x0, 0, (i == 7 ? p->width : x1) - x0, p->height, by, bu, bv);
    }
    return;
  }
  FillRect(p, 0, 0, p->width, p->height, y, u, v);
  if (pattern == "box") {
    const int side = std::max(2, (std::min(p->width, p->height) / 4) & ~1);
    const int travel = std::max(1, p->width - side);
    const int x = static_cast<int>((frameIndex * 4) % travel) & ~1;
    const int top = ((p->height - side) / 2) & ~1;
    FillRect(p, x, top, side, side, 235, 128, 128);
  }
}

void AddTone(int16_t* out, int samplesPerChannel, int channels, int sampleRate, int toneHz,
             int volume, int64_t firstSample) {
  const double amplitude = 16000.0 * volume / 255.0;
  const double step = 2.0 * M_PI * toneHz / sampleRate;
  for (int i = 0; i < samplesPerChannel; ++i) {
    // Reduce the phase index modulo the rate so long runs keep precision.
    const int64_t n = (firstSample + i) % sampleRate;
    const double s = amplitude * std::sin(step * static_cast<double>(n));
    for (int c = 0; c < channels; ++c) {
      const int mixed = out[i * channels + c] + static_cast<int>(std::lround(s));
      out[i * channels + c] = static_cast<int16_t>(std::min(32767, std::max(-32768, mixed)));
    }
  }
}

}  // namespace scripted
}  // namespace tavro
