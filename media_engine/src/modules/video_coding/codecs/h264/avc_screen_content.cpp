#include "modules/video_coding/codecs/h264/avc_screen_content.h"

#include <algorithm>
#include <array>
#include <cmath>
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

// sum p^2 - (sum p)^2 / n over a size x size block, pixels past the plane
// repeating its last row and column.
uint32_t BlockEnergy(const uint8_t* plane, int stride, int width, int height, int x0, int y0, int size,
                     int shift) {
  uint32_t sum = 0;
  uint32_t squares = 0;
  for (int dy = 0; dy < size; ++dy) {
    const uint8_t* row = plane + static_cast<ptrdiff_t>(std::min(y0 + dy, height - 1)) * stride;
    for (int dx = 0; dx < size; ++dx) {
      const uint32_t p = row[std::min(x0 + dx, width - 1)];
      sum += p;
      squares += p * p;
    }
  }
  return squares - static_cast<uint32_t>((static_cast<uint64_t>(sum) * sum) >> shift);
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

void LibraryAqOffsets(const uint8_t* const planes[3], const int strides[3], int width, int height,
                      int aq_mode, float strength, std::vector<float>* out) {
  const int mb_width = (width + 15) / 16;
  const int mb_height = (height + 15) / 16;
  const size_t count = width > 0 && height > 0 ? static_cast<size_t>(mb_width) * mb_height : 0;
  out->assign(count, 0.0f);
  const bool variance = aq_mode == 1;
  const bool auto_variance = aq_mode == 2;
  if (count == 0 || strength == 0.0f || !(variance || auto_variance)) return;
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  for (int my = 0; my < mb_height; ++my) {
    for (int mx = 0; mx < mb_width; ++mx) {
      const uint32_t energy = BlockEnergy(planes[0], strides[0], width, height, mx * 16, my * 16, 16, 8) +
                              BlockEnergy(planes[1], strides[1], cw, ch, mx * 8, my * 8, 8, 6) +
                              BlockEnergy(planes[2], strides[2], cw, ch, mx * 8, my * 8, 8, 6);
      float& o = (*out)[static_cast<size_t>(my) * mb_width + mx];
      if (auto_variance) {
        o = std::pow(static_cast<float>(energy) + 1.0f, 0.125f);
      } else {
        o = strength * 1.0397f * (std::log2(static_cast<float>(std::max<uint32_t>(energy, 1))) - 14.427f);
      }
    }
  }
  if (!auto_variance) return;
  // The auto-variance mode centres the powers on their frame and scales by
  // their mean.
  float mean = 0.0f;
  float mean_square = 0.0f;
  for (float o : *out) {
    mean += o;
    mean_square += o * o;
  }
  mean /= static_cast<float>(count);
  mean_square /= static_cast<float>(count);
  const float scale = strength * mean;
  const float centre = mean - 0.5f * (mean_square - 14.0f) / mean;
  for (float& o : *out) o = scale * (o - centre);
}

bool MixedQuantOffsets(const ScreenAnalysis& analysis, int frame_class, const std::vector<float>& own,
                       std::vector<float>* add) {
  const std::vector<int32_t>& cls = analysis.mb_class;
  if (frame_class == 3 || own.size() != cls.size()) return false;
  add->assign(own.size(), 0.0f);
  if (frame_class == 1) {
    for (size_t i = 0; i < own.size(); ++i) (*add)[i] = -own[i];
    return true;
  }
  double text_sum = 0;
  int text_count = 0;
  double text_max = -100;
  double natural_sum = 0;
  int natural_count = 0;
  for (size_t i = 0; i < own.size(); ++i) {
    if (cls[i] == 0) {
      text_sum += own[i];
      ++text_count;
      text_max = std::max<double>(text_max, own[i]);
    } else if (cls[i] == 2) {
      natural_sum += own[i];
      ++natural_count;
    }
  }
  // cnt0 x a - S0 is the text-like offsets' total distance below their
  // maximum: 0 when they are all equal, and then every (o - a) is 0 too.
  const double spread = text_count * text_max - text_sum;
  double b = 0;
  double c = 0;
  if (natural_sum >= 0) {
    if (spread > 0) c = (natural_sum + 0.5) / spread;
  } else {
    b = -natural_sum / natural_count;
    if (spread > 0) c = 0.5 / spread;
  }
  for (size_t i = 0; i < own.size(); ++i) {
    const double o = own[i];
    double target = 0;
    if (cls[i] == 2) target = (o + b) * 1.5;
    if (cls[i] == 0) target = (o - text_max) * (c * 1.5);
    target = std::max(-51.0, std::min(51.0, target));
    (*add)[i] = static_cast<float>(target - o);
  }
  return true;
}

}  // namespace avc_enc
}  // namespace TavroRTC
