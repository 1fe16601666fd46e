#include "modules/video_processing/main/source/video_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/sort.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

constexpr int kDeadZone = 160;  // 10 in Q4
constexpr uint32_t kMaxSortSize = 2097151;
const uint16_t kProbabilities[12] = {102, 205, 410, 614, 819, 1024, 1229, 1434, 1638, 1843, 1946, 1987};
const uint16_t kWeights[9] = {16384, 18432, 20480, 22528, 24576, 26624, 28672, 30720, 32768};

void err(int32_t id, const char* text) { Trace::Add(kTraceError, kTraceVideoPreocessing, id, "%s", text); }

}  // namespace

// ---- deflickering -----------------------------------------------------------

void VPMDeflickering::Reset() {
  mean_buffer_length_ = 0;
  detection_state_ = 0;
  frame_rate_ = 0;
  std::memset(mean_buffer_, 0, sizeof(mean_buffer_));
  std::memset(timestamp_buffer_, 0, sizeof(timestamp_buffer_));
  for (int f = 0; f < kFrameHistory; ++f) {
    quant_history_[f][0] = 0;
    for (int i = 0; i < 12; ++i) quant_history_[f][i + 1] = static_cast<uint8_t>((kProbabilities[i] * 255 + 1024) >> 11);
    quant_history_[f][kNumQuants - 1] = 255;
  }
}

int32_t VPMDeflickering::PreDetection(uint32_t timestamp, const VideoProcessingModule::FrameStats& stats) {
  const int32_t mean = static_cast<int32_t>((static_cast<uint64_t>(stats.sum) << 4) / stats.num_pixels);
  std::memmove(mean_buffer_ + 1, mean_buffer_, (kMeanBufferSize - 1) * sizeof(int32_t));
  std::memmove(timestamp_buffer_ + 1, timestamp_buffer_, (kMeanBufferSize - 1) * sizeof(uint32_t));
  mean_buffer_[0] = mean;
  timestamp_buffer_[0] = timestamp;
  const uint32_t* ts = timestamp_buffer_;
  uint32_t rate = 0;
  if (ts[kMeanBufferSize - 1] != 0 && ts[0] != ts[kMeanBufferSize - 1])
    rate = static_cast<uint32_t>(1440000ULL * 31 / (ts[0] - ts[kMeanBufferSize - 1]));
  else if (ts[1] != 0 && ts[0] != ts[1])
    rate = 1440000 / (ts[0] - ts[1]);
  const uint32_t length = rate == 0 ? 1 : (2 * rate) / 32;
  if (length >= kMeanBufferSize) {
    mean_buffer_length_ = 0;
    return 2;
  }
  mean_buffer_length_ = length;
  if (length != 1 && ts[length - 1] != 0 && ts[0] != ts[length - 1])
    frame_rate_ = static_cast<uint32_t>(1440000ULL * (length - 1) / (ts[0] - ts[length - 1]));
  else if (ts[1] != 0 && ts[0] != ts[1])
    frame_rate_ = 1440000 / (ts[0] - ts[1]);
  else
    frame_rate_ = rate;
  return 0;
}

int32_t VPMDeflickering::DetectFlicker() {
  const uint32_t L = mean_buffer_length_;
  if (L < 2) return 2;
  // Until L pictures arrived the empty entries would read as a swing.
  if (timestamp_buffer_[L - 1] == 0) return 0;
  int64_t sum = 0;
  for (uint32_t i = 0; i < L; ++i) sum += mean_buffer_[i];
  const int32_t bufferMean = static_cast<int32_t>((sum + L / 2) / L);
  auto state = [&](int32_t m) { return m >= bufferMean + kDeadZone ? 1 : (m <= bufferMean - kDeadZone ? -1 : 0); };
  int previous = state(mean_buffer_[0]);
  int crossings = 0;
  for (uint32_t i = 1; i < L; ++i) {
    const int current = state(mean_buffer_[i]);
    if (previous == 0) {
      previous = -current;
    } else if (current + previous == 0 && current != 0) {
      ++crossings;
      previous = current;
    }
  }
  const uint32_t span = timestamp_buffer_[0] - timestamp_buffer_[L - 1];
  if (span == 0) return 0;
  const int32_t frequency = static_cast<int32_t>(static_cast<int64_t>(crossings) * 720000 / span);
  if (frequency <= 32) return 0;
  int32_t alias = frequency;
  int result = 0;
  for (int a = 1, guard = 0; result == 0 && guard < 64; a ^= 1, ++guard) {
    alias += a * static_cast<int32_t>(frame_rate_) + 2 * frequency * (1 - 2 * a);
    result = (std::abs(alias - 1600) <= 39) + (std::abs(alias - 1920) <= 39) + 2 * (alias > 1959);
  }
  return result == 1 ? 1 : 0;
}

int32_t VPMDeflickering::ProcessFrame(I420VideoFrame* frame, VideoProcessingModule::FrameStats* stats) {
  if (!frame || frame->IsZeroSize()) {
    err(id_, "Null frame pointer");
    return -1;
  }
  const int width = frame->width(), height = frame->height();
  if (height < 2) {
    err(id_, "Invalid frame size");
    return -1;
  }
  if (!stats || !VideoProcessingModule::ValidFrameStats(*stats)) {
    err(id_, "Invalid frame stats");
    return -1;
  }
  // 90 kHz time stamps.
  if (PreDetection(frame->timestamp(), *stats) != 0) return 0;
  if (DetectFlicker() != 1) return 0;

  uint8_t* y = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  const uint32_t rows = ((height - 1) >> 3) + 1;
  const uint64_t sortSize = static_cast<uint64_t>(width) * rows;
  if (sortSize > kMaxSortSize) {
    err(id_, "Subsampled number of pixels too large");
    return -1;
  }
  std::vector<uint8_t> sorted(static_cast<size_t>(sortSize));
  for (uint32_t r = 0; r < rows; ++r) std::memcpy(&sorted[r * width], y + (r * 8) * stride, width);
  Sort(sorted.data(), static_cast<uint32_t>(sortSize), kSortUint8);
  uint8_t q[kNumQuants];
  q[0] = 0;
  q[kNumQuants - 1] = 255;
  for (int i = 0; i < 12; ++i) q[i + 1] = sorted[static_cast<size_t>(sortSize * kProbabilities[i] / 2048)];

  std::memmove(quant_history_[1], quant_history_[0], (kFrameHistory - 1) * kNumQuants);
  std::memcpy(quant_history_[0], q, kNumQuants);
  const uint32_t memory = std::min<uint32_t>((frame_rate_ + 32) >> 5, kFrameHistory);
  int32_t target[kNumQuants];
  for (int i = 0; i < kNumQuants; ++i) {
    int32_t maxQ = quant_history_[0][i], minQ = quant_history_[0][i];
    for (uint32_t f = 1; f < memory; ++f) {
      maxQ = std::max<int32_t>(maxQ, quant_history_[f][i]);
      minQ = std::min<int32_t>(minQ, quant_history_[f][i]);
    }
    target[i] = i < 9 ? (kWeights[i] * maxQ + (32768 - kWeights[i]) * minQ) >> 8 : maxQ << 7;
  }
  uint8_t map[256];
  for (int j = 0; j < 256; ++j) map[j] = static_cast<uint8_t>(j);
  for (int i = 1; i < kNumQuants; ++i) {
    const int32_t step = q[i] == q[i - 1] ? 0 : (target[i] - target[i - 1]) / (q[i] - q[i - 1]);
    int32_t value = target[i - 1];
    for (int j = q[i - 1]; j <= q[i]; ++j) {
      map[j] = static_cast<uint8_t>(std::min(255, std::max(0, (value + 64) >> 7)));
      value += step;
    }
  }
  for (int r = 0; r < height; ++r) {
    uint8_t* row = y + r * stride;
    for (int c = 0; c < width; ++c) row[c] = map[row[c]];
  }
  VideoProcessingModule::ClearFrameStats(stats);
  return 0;
}

// ---- denoising --------------------------------------------------------------

void VPMDenoising::Reset() {
  moment1_.clear();
  moment2_.clear();
  frame_size_ = 0;
  frame_counter_ = 0;
}

int32_t VPMDenoising::ProcessFrame(I420VideoFrame* frame) {
  if (!frame || frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoPreocessing, id_, "zero size frame");
    return -1;
  }
  const int width = frame->width(), height = frame->height();
  const uint32_t size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  if (size != frame_size_) {
    moment1_.clear();
    moment2_.clear();
    frame_size_ = size;
  }
  moment1_.resize(size, 0);
  moment2_.resize(size, 0);
  uint8_t* y = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  int32_t replaced = 0;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = y + r * stride;
    for (int c = 0; c < width; ++c) {
      const size_t k = static_cast<size_t>(r) * width + c;
      const uint32_t v = row[c];
      uint32_t& m1 = moment1_[k];
      uint32_t& m2 = moment2_[k];
      m1 = (m1 * 179 + 77 * v * 256) >> 8;
      if (frame_counter_ == 0) {
        m2 = static_cast<uint32_t>((static_cast<uint64_t>(m2) * 179 + static_cast<uint64_t>(77) * v * v * 256) >> 8);
        const uint32_t variance = m2 - ((m1 * m1) >> 8);
        const int32_t deviation = static_cast<int32_t>(v << 8) - static_cast<int32_t>(m1);
        if (variance < 19200 && static_cast<uint32_t>((deviation * deviation) >> 8) < 19200) {
          row[c] = static_cast<uint8_t>(m1 >> 8);
          ++replaced;
        }
      }
    }
  }
  ++frame_counter_;
  if (frame_counter_ > 0) frame_counter_ = 0;
  return replaced;
}

// ---- brightness -------------------------------------------------------------

int32_t VPMBrightnessDetection::ProcessFrame(const I420VideoFrame& frame,
                                             const VideoProcessingModule::FrameStats& stats) {
  if (frame.IsZeroSize()) {
    err(id_, "Null frame pointer");
    return -3;
  }
  if (!VideoProcessingModule::ValidFrameStats(stats)) {
    err(id_, "Invalid frame stats");
    return -3;
  }
  uint32_t lowSum = 0, highSum = 0;
  for (int i = 0; i < 20; ++i) lowSum += stats.histogram[i];
  for (int i = 230; i < 256; ++i) highSum += stats.histogram[i];
  const float low = static_cast<float>(lowSum) / stats.num_pixels;
  const float high = static_cast<float>(highSum) / stats.num_pixels;
  if (high >= 0.4f) {
    ++bright_count_;
    dark_count_ = 0;
  } else if (stats.mean < 90 || stats.mean > 170) {
    const uint8_t* y = frame.buffer(kYPlane);
    const int stride = frame.stride(kYPlane);
    double squares = 0;
    for (int r = 0; r < frame.height(); r += 1 << stats.subsample_height)
      for (int c = 0; c < frame.width(); c += 1 << stats.subsample_width) {
        const double d = static_cast<double>(y[r * stride + c]) - stats.mean;
        squares += d * d;
      }
    const double std_dev = std::sqrt(squares / stats.num_pixels);
    uint32_t p5 = 0, median = 140, p95 = 255;
    uint32_t cumulative = 0;
    const double n = stats.num_pixels;
    for (uint32_t v = 0; v < 256; ++v) {
      cumulative += stats.histogram[v];
      if (cumulative < 0.05 * n) p5 = v;
      if (cumulative < 0.5 * n) median = v;
      if (cumulative < 0.95 * n) {
        p95 = v;
      } else {
        break;
      }
    }
    if (std_dev < 55 && p5 < 50 && (median < 60 || stats.mean < 80 || p95 < 130 || low > 0.20f))
      ++dark_count_;
    else
      dark_count_ = 0;
    if (std_dev < 52 && p95 > 200 && median > 160 && (median > 185 || stats.mean > 185 || p5 > 140 || high > 0.25f))
      ++bright_count_;
    else
      bright_count_ = 0;
  } else {
    dark_count_ = 0;
    bright_count_ = 0;
  }
  if (dark_count_ > 2) return VideoProcessingModule::kDarkWarning;
  if (bright_count_ > 2) return VideoProcessingModule::kBrightWarning;
  return VideoProcessingModule::kNoWarning;
}

}  // namespace TavroRTC
