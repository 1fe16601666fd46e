#include "tools/synthetic_media.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "media_engine/coded_streams.h"

namespace tavro {
namespace tools {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The phase from the sample count alone: no drift over a long run.
int16_t tone_sample(double hz, int rate, double amplitude, int64_t n) {
  const double phase = std::fmod(hz * static_cast<double>(n) / rate, 1.0);
  return static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(kTwoPi * phase)));
}

}  // namespace

ToneSource::ToneSource(int rate, double hz, double amplitude, int64_t markerAtMs, int markerMs, int blockMs)
    : rate_(rate),
      hz_(hz),
      amplitude_(amplitude),
      markerFrom_(markerAtMs < 0 ? -1 : markerAtMs * rate / 1000),
      markerTo_(markerAtMs < 0 ? -1 : (markerAtMs + markerMs) * rate / 1000),
      block_(static_cast<size_t>(std::max(1, rate * blockMs / 1000))) {
  const long whole = std::lround(hz);
  if (whole > 0 && static_cast<double>(whole) == hz && rate > 0) {
    period_.resize(static_cast<size_t>(rate / std::gcd(whole, static_cast<long>(rate))));
    for (size_t i = 0; i < period_.size(); ++i) period_[i] = tone_sample(hz, rate, amplitude, static_cast<int64_t>(i));
  }
}

const std::vector<int16_t>& ToneSource::next() {
  for (int16_t& v : block_) {
    const bool beep = samples_ >= markerFrom_ && samples_ < markerTo_;
    v = !beep && !period_.empty() ? period_[static_cast<size_t>(samples_ % static_cast<int64_t>(period_.size()))]
                                  : tone_sample(hz_, rate_, beep ? kBeepAmplitude : amplitude_, samples_);
    ++samples_;
  }
  return block_;
}

PatternSource::PatternSource(int width, int height, uint32_t uid, int64_t markerFrame)
    : width_(width & ~1),
      height_(height & ~1),
      uid_(uid),
      markerFrame_(markerFrame),
      buffer_(static_cast<size_t>(width_ * height_ * 3 / 2)) {}

const std::vector<uint8_t>& PatternSource::draw(int index, bool whole) {
  uint8_t* y = buffer_.data();
  if (!whole && index != markerFrame_ && index != markerFrame_ + 1 && drawn_) {
    me_test::DrawFrameNumber(y, width_, index);
    return buffer_;
  }
  drawn_ = true;
  uint8_t* u = y + width_ * height_;
  uint8_t* v = u + (width_ / 2) * (height_ / 2);
  uint8_t* const planes[3] = {y, u, v};
  const int strides[3] = {width_, width_ / 2, width_ / 2};
  me_test::DrawTestPicture(planes, strides, width_, height_, index);
  if (index == markerFrame_) {
    // White below the two rows of blocks, grey chroma.
    std::fill(y + kMarkBlock * 2 * width_, y + width_ * height_, kMarkerLuma);
    std::fill(u, u + (width_ / 2) * (height_ / 2) * 2, 128);
  }
  if (width_ >= kMinMarkedWidth && height_ >= kMinMarkedHeight) {
    for (int bit = 0; bit < kMarkBits; ++bit) {
      const uint8_t value = ((uid_ >> (kMarkBits - 1 - bit)) & 1) ? 235 : 16;
      for (int row = kMarkBlock; row < 2 * kMarkBlock; ++row) {
        uint8_t* p = y + row * width_ + bit * kMarkBlock;
        std::fill(p, p + kMarkBlock, value);
      }
    }
  }
  return buffer_;
}

int ReadDrawnUid(const uint8_t* luma, int stride, int width, int height) {
  if (luma == nullptr || height < 2 * kMarkBlock) return -1;
  return me_test::ReadFrameNumber(luma + kMarkBlock * stride, stride, width, height - kMarkBlock);
}

}  // namespace tools
}  // namespace tavro
