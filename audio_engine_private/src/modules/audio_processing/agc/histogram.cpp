#include "agc/histogram.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace TavroRTC {
namespace {

constexpr double kLogOffset = 2.57752062648587;
constexpr double kLogScale = 5.81954605750359;
constexpr int kTransientWidthThreshold = 7;
constexpr int kLowProbThresholdQ10 = 204;

}  // namespace

double Histogram::BinCenter(int bin) { return std::exp(-kLogOffset + bin / kLogScale); }

int Histogram::GetBinIndex(double rms) {
  if (rms <= BinCenter(0)) return 0;
  if (rms >= BinCenter(kHistSize - 1)) return kHistSize - 1;
  int i = static_cast<int>(std::floor((std::log(rms) + kLogOffset) * kLogScale));
  if (i < 0) i = 0;
  if (i > kHistSize - 2) i = kHistSize - 2;
  if (rms > (BinCenter(i) + BinCenter(i + 1)) / 2) ++i;
  return i;
}

Histogram::Histogram() : Histogram(0) {}

Histogram::Histogram(int window_size)
    : num_updates_(0),
      audio_content_q10_(0),
      bin_count_q10_(),
      buffer_index_(0),
      buffer_is_full_(false),
      len_circular_buffer_(window_size > 0 ? window_size : 0),
      len_high_activity_(0) {
  if (len_circular_buffer_ > 0) {
    activity_probability_.reset(new int[len_circular_buffer_]());
    hist_bin_index_.reset(new int[len_circular_buffer_]());
  }
}

Histogram::~Histogram() = default;

Histogram* Histogram::Create() { return new Histogram(); }

Histogram* Histogram::Create(int window_size) {
  if (window_size < 0) return nullptr;
  return new Histogram(window_size);
}

void Histogram::AddSample(double rms, double activity_probability) {
  int q = static_cast<int16_t>(std::floor(activity_probability * 1024.0));
  const int bin = GetBinIndex(rms);
  if (len_circular_buffer_ > 0) {
    if (buffer_is_full_) RemoveOldestEntry();
    if (q <= kLowProbThresholdQ10) {
      q = 0;
      if (len_high_activity_ <= kTransientWidthThreshold) RemoveTransient();
      len_high_activity_ = 0;
    } else if (len_high_activity_ <= kTransientWidthThreshold) {
      ++len_high_activity_;
    }
    activity_probability_[buffer_index_] = q;
    hist_bin_index_[buffer_index_] = bin;
    if (++buffer_index_ >= len_circular_buffer_) {
      buffer_index_ = 0;
      buffer_is_full_ = true;
    }
  }
  if (num_updates_ < INT_MAX) ++num_updates_;
  bin_count_q10_[bin] += q;
  audio_content_q10_ += q;
}

void Histogram::RemoveOldestEntry() {
  const int oldest = buffer_index_;
  bin_count_q10_[hist_bin_index_[oldest]] -= activity_probability_[oldest];
  audio_content_q10_ -= activity_probability_[oldest];
}

void Histogram::RemoveTransient() {
  int index = buffer_index_ > 0 ? buffer_index_ - 1 : len_circular_buffer_ - 1;
  while (len_high_activity_ > 0) {
    bin_count_q10_[hist_bin_index_[index]] -= activity_probability_[index];
    audio_content_q10_ -= activity_probability_[index];
    activity_probability_[index] = 0;
    index = index > 0 ? index - 1 : len_circular_buffer_ - 1;
    --len_high_activity_;
  }
}

double Histogram::MeanRms() const {
  if (audio_content_q10_ <= 0) return BinCenter(0);
  double mean = 0;
  for (int n = 0; n < kHistSize; ++n) {
    mean += static_cast<double>(bin_count_q10_[n]) / audio_content_q10_ * BinCenter(n);
  }
  return mean;
}

void Histogram::Clear() {
  std::memset(bin_count_q10_, 0, sizeof(bin_count_q10_));
  audio_content_q10_ = 0;
  num_updates_ = 0;
  buffer_index_ = 0;
  buffer_is_full_ = false;
  len_high_activity_ = 0;
  if (len_circular_buffer_ > 0) {
    std::memset(activity_probability_.get(), 0, sizeof(int) * len_circular_buffer_);
  }
}

}  // namespace TavroRTC
