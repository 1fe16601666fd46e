#include "modules/video_coding/codecs/h264/avc_screen_content.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace TavroRTC {
namespace avc_enc {

namespace {

using Histogram = std::array<uint16_t, 256>;

struct Mb {
  Histogram histogram{};
  uint32_t energy = 0;
};

Mb ReadMacroblock(const uint8_t* luma, int stride, int width, int height, int mbx, int mby) {
  Mb mb;
  uint64_t sum = 0;
  uint64_t squares = 0;
  for (int dy = 0; dy < 16; ++dy) {
    const int y = std::min(mby * 16 + dy, height - 1);
    const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
    for (int dx = 0; dx < 16; ++dx) {
      const uint8_t p = row[std::min(mbx * 16 + dx, width - 1)];
      ++mb.histogram[p];
      sum += p;
      squares += static_cast<uint64_t>(p) * p;
    }
  }
  mb.energy = static_cast<uint32_t>(squares - ((sum * sum) >> 8));
  return mb;
}

int CountBins(const Histogram& h, int at_least) {
  int n = 0;
  for (uint16_t c : h) n += c >= at_least ? 1 : 0;
  return n;
}

}  // namespace

void AnalyseScreenContent(const uint8_t* luma, int stride, int width, int height,
                          ScreenAnalysis* out) {
  out->mb_width = (width + 15) / 16;
  out->mb_height = (height + 15) / 16;
  const size_t count = static_cast<size_t>(out->mb_width) * out->mb_height;
  out->energy.assign(count, 0);
  out->colours.assign(count, 0);
  out->group_colours.assign(count, 0);
  out->mb_class.assign(count, 0);
  out->natural = 0;
  if (luma == nullptr || width <= 0 || height <= 0) return;

  const int W = out->mb_width;
  auto at = [W](int x, int y) { return static_cast<size_t>(y) * W + x; };

  for (int gy = 0; gy + 1 < out->mb_height; gy += 2) {
    for (int gx = 0; gx + 1 < W; gx += 2) {
      Mb mbs[4];
      size_t index[4];
      Histogram group{};
      for (int i = 0; i < 4; ++i) {
        const int x = gx + (i & 1);
        const int y = gy + (i >> 1);
        mbs[i] = ReadMacroblock(luma, stride, width, height, x, y);
        index[i] = at(x, y);
        for (int b = 0; b < 256; ++b) group[b] = static_cast<uint16_t>(group[b] + mbs[i].histogram[b]);
      }
      const int group_count = CountBins(group, 9);
      for (int i = 0; i < 4; ++i) {
        const int c = CountBins(mbs[i].histogram, 3);
        const uint32_t e = mbs[i].energy;
        out->energy[index[i]] = e;
        out->colours[index[i]] = c;
        out->group_colours[index[i]] = group_count;
        int cls = 0;
        if (group_count >= 20 || c >= 20) {
          cls = 2;
        } else if (c >= 10) {
          cls = e <= 4999 ? 2 : 0;
        } else {
          cls = e == 0 ? 1 : 0;
        }
        out->mb_class[index[i]] = cls;
      }
    }
  }

  // A last column or row outside the pairs: natural when colourful, else
  // text-like.
  auto edge = [&](int x, int y) {
    const Mb mb = ReadMacroblock(luma, stride, width, height, x, y);
    const int c = CountBins(mb.histogram, 3);
    out->energy[at(x, y)] = mb.energy;
    out->colours[at(x, y)] = c;
    out->mb_class[at(x, y)] = c >= 20 ? 2 : 0;
  };
  if (W % 2 == 1) {
    for (int y = 0; y < out->mb_height; ++y) edge(W - 1, y);
  }
  if (out->mb_height % 2 == 1) {
    for (int x = 0; x < W; ++x) {
      if (W % 2 == 1 && x == W - 1) continue;  // done with the column
      edge(x, out->mb_height - 1);
    }
  }
  for (int32_t cls : out->mb_class) out->natural += cls == 2 ? 1 : 0;
}

int FrameContentClass(int natural, int width, int height) {
  const int d = (width / 16) * (height / 16);
  if (natural >= d / 4) return 3;
  if (natural < d / 10) return 1;
  return 2;
}

}  // namespace avc_enc
}  // namespace TavroRTC
