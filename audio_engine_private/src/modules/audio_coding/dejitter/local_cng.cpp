#include "local_cng.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_multi_vector.h"
#include "common_audio/signal_processing/include/ring_buffer.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/aec/aec_rdft.h"
#include "modules/audio_processing/splitting_filter.h"
#include "sync_buffer.h"

namespace TavroRTC {

namespace {

constexpr size_t kInLowSize = 224;
constexpr size_t kOutLowSize = 704;
constexpr size_t kOutFullSize = 1024;
constexpr int kMaxBlockCount = 2000;
constexpr int kFastStartBlocks = 100;

struct Rates {
  float alpha;
  float beta;
  float c;
  float up;
};

float Window(int k) {
  static float table[128];
  static bool ready = [] {
    for (int i = 0; i < 128; ++i) table[i] = static_cast<float>(std::sin(i * M_PI / 128.0));
    return true;
  }();
  (void)ready;
  return table[k];
}

int16_t SaturateTruncate(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

LocalCng::LocalCng() : band_buffer_(new BandBuffer()), spectrum_(initial_noise_) {
  std::fill(noise_, noise_ + kBins, 100000.0f);
  std::fill(initial_noise_, initial_noise_ + kBins, 100.0f);
}

LocalCng::~LocalCng() { FreeRings(); }

void LocalCng::FreeRings() {
  TavroRtc_RingBufferFree(in_low_);
  TavroRtc_RingBufferFree(out_low_);
  TavroRtc_RingBufferFree(out_full_);
  in_low_ = out_low_ = out_full_ = nullptr;
}

int LocalCng::Init() {
  FreeRings();
  in_low_ = TavroRtc_RingBufferCreate(kInLowSize, sizeof(int16_t));
  out_low_ = TavroRtc_RingBufferCreate(kOutLowSize, sizeof(int16_t));
  out_full_ = TavroRtc_RingBufferCreate(kOutFullSize, sizeof(int16_t));
  if (!in_low_ || !out_low_ || !out_full_) {
    FreeRings();
    return -1;
  }
  int result = TavroRtc_RingBufferInit(in_low_) + TavroRtc_RingBufferInit(out_low_) +
               TavroRtc_RingBufferInit(out_full_);
  if (band_buffer_) std::memset(band_buffer_.get(), 0, sizeof(BandBuffer));
  std::fill(analysis_frame_, analysis_frame_ + kFrame, 0.0f);
  std::fill(power_, power_ + kBins, 0.0f);
  std::fill(synthesis_overlap_, synthesis_overlap_ + kBlock, 0.0f);
  std::fill(noise_, noise_ + kBins, 100000.0f);
  std::fill(initial_noise_, initial_noise_ + kBins, 100.0f);
  spectrum_ = initial_noise_;
  block_counter_ = 0;
  seed_ = 777;
  fast_start_count_ = 0;
  AecRealFftInit();
  first_call_ = true;
  fade_gain_ = 16384;
  return result;
}

void LocalCng::Reset() {
  first_call_ = true;
  fade_gain_ = 16384;
}

int LocalCng::Analyze(const int16_t* samples, size_t length, int fs_hz) {
  if (!enabled_) return 0;
  if (!samples) return -1;
  if (fs_hz != fs_hz_) {
    fs_hz_ = fs_hz;
    fs_mult_ = fs_hz / 8000;
  }
  if (fs_hz > 32000) return 0;
  if (!in_low_) return -1;
  if (fs_hz < 32000) {
    for (size_t piece = 0; piece < length / 80; ++piece) AnalyzeBlock(samples + 80 * piece);
    return 0;
  }
  if (length < 320 || !band_buffer_) return -1;
  BandBuffer& b = *band_buffer_;
  SplitIntoTwoBands(samples, b.low, b.high, b.split_state1, b.split_state2);
  AnalyzeBlock(b.low);
  AnalyzeBlock(b.low + 80);
  return 0;
}

void LocalCng::AnalyzeBlock(const int16_t* samples80) {
  TavroRtc_RingBufferWrite(in_low_, samples80, 80);
  while (TavroRtc_RingBufferAvailableRead(in_low_) >= static_cast<size_t>(kBlock)) {
    UpdateNoiseEstimate();
  }
}

void LocalCng::ComputeSpectrum(float* power) const {
  float fft[kFrame];
  std::memcpy(fft, analysis_frame_, sizeof(fft));
  AecRealFftForward128(fft);
  power[0] = fft[0] * fft[0];
  power[kBins - 1] = fft[1] * fft[1];
  for (int k = 1; k < kBins - 1; ++k) {
    power[k] = fft[2 * k] * fft[2 * k] + fft[2 * k + 1] * fft[2 * k + 1];
  }
}

void LocalCng::UpdateNoiseEstimate() {
  int16_t block[kBlock];
  TavroRtc_RingBufferRead(in_low_, nullptr, block, kBlock);
  for (int i = 0; i < kBlock; ++i) analysis_frame_[kBlock + i] = block[i];

  float p[kBins];
  ComputeSpectrum(p);

  Rates r;
  if (passive_frames_ < 1) {
    r = {0.1f, 0.9f, 0.1f, 1.0002f};
  } else if (fast_start_count_ < kFastStartBlocks) {
    r = {0.6f, 0.4f, 0.05f, 1.05f};
    ++fast_start_count_;
  } else {
    r = {0.24f, 0.76f, 0.1f, 1.002f};
  }

  for (int k = 0; k < kBins; ++k) power_[k] = r.beta * power_[k] + r.alpha * p[k];

  const int n = block_counter_;
  if (n > 50) {
    for (int k = 0; k < kBins; ++k) {
      if (power_[k] < noise_[k]) {
        noise_[k] = ((1.0f - r.c) * power_[k] + r.c * noise_[k]) * 1.0002f;
      } else {
        noise_[k] *= r.up;
      }
    }
  }

  const int limit = fs_hz_ == 32000 ? 1000 : fs_hz_ / 8000 * 500;
  if (n < limit) {
    for (int k = 0; k < kBins; ++k) {
      if (noise_[k] > initial_noise_[k]) {
        initial_noise_[k] = 0.999f * initial_noise_[k] + 0.001f * noise_[k];
      } else {
        initial_noise_[k] = noise_[k];
      }
    }
    spectrum_ = initial_noise_;
  } else {
    spectrum_ = noise_;
  }
  if (n < kMaxBlockCount) block_counter_ = n + 1;

  std::memcpy(analysis_frame_, analysis_frame_ + kBlock, kBlock * sizeof(float));
}

void LocalCng::SynthesizeSpectrum(float* packed) {
  int16_t random[kBlock];
  TavroRtcSpl_FillRandomW16(random, kBlock, &seed_);
  // Packed layout of the real FFT: the odd entries hold the negated
  // imaginary parts.
  packed[0] = 0.0f;
  for (int k = 1; k < kBins; ++k) {
    const float theta = 6.2831855f * (static_cast<float>(random[k - 1]) / 32768.0f);
    const float a = std::sqrt(spectrum_[k]);
    if (k == kBins - 1) {
      packed[1] = a * std::cos(theta);
    } else {
      packed[2 * k] = a * std::cos(theta);
      packed[2 * k + 1] = a * std::sin(theta);
    }
  }
}

void LocalCng::GenerateNoise(int16_t* destination, size_t count) {
  // Rates below 8 kHz have no block timing: silence.
  if (!enabled_ || fs_hz_ > 32000 || fs_hz_ < 8000 || !out_low_) {
    std::fill(destination, destination + count, 0);
    return;
  }
  const size_t f = static_cast<size_t>(fs_hz_ / 100);
  size_t target = (count + f - 1) / f * f;
  if (fs_hz_ == 32000) target /= 2;

  while (TavroRtc_RingBufferAvailableRead(out_low_) < target) {
    float t[kFrame];
    SynthesizeSpectrum(t);
    AecRealFftInverse128(t);
    int16_t out[kBlock];
    for (int i = 0; i < kBlock; ++i) {
      const float v = t[i] / 64.0f * Window(i) + synthesis_overlap_[i];
      out[i] = SaturateTruncate(v);
      synthesis_overlap_[i] = t[kBlock + i] / 64.0f * Window(kBlock + i);
    }
    TavroRtc_RingBufferWrite(out_low_, out, kBlock);
  }

  if (fs_hz_ != 32000) {
    TavroRtc_RingBufferRead(out_low_, nullptr, destination, count);
    return;
  }
  BandBuffer& b = *band_buffer_;
  while (TavroRtc_RingBufferAvailableRead(out_full_) < count) {
    TavroRtc_RingBufferRead(out_low_, nullptr, b.low, 160);
    int16_t zeros[160] = {0};
    int16_t merged[320];
    MergeTwoBands(b.low, zeros, merged, b.merge_state1, b.merge_state2);
    TavroRtc_RingBufferWrite(out_full_, merged, 320);
  }
  TavroRtc_RingBufferRead(out_full_, nullptr, destination, count);
}

void LocalCng::FillNoise(int16_t* destination, size_t count) {
  if (block_counter_ < 25 * fs_mult_ || fast_start_count_ < 5 * fs_mult_) {
    std::fill(destination, destination + count, 0);
    return;
  }
  GenerateNoise(destination, count);
}

void LocalCng::FadeOut(int16_t* samples, size_t count) {
  const int step = std::max(5 - fs_mult_, 1);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>((samples[i] * fade_gain_ + 8192) >> 14);
    fade_gain_ = static_cast<int16_t>(std::max(fade_gain_ - step, 0));
  }
}

int LocalCng::Generate(size_t length, size_t overlap_length, AudioMultiVector* output,
                       SyncBuffer* sync_buffer) {
  if (!output || !sync_buffer) return -1;
  const size_t m = first_call_ ? length + overlap_length : length;
  output->GrowToSize(m);
  AudioVector& out = (*output)[0];
  int16_t noise[kMaxRequest] = {0};
  if (m <= kMaxRequest) FillNoise(noise, m);
  if (fade_out_) {
    if (m <= kMaxRequest) {
      FadeOut(noise, m);
    } else {
      // Zeros stay zeros; the gain still moves on by m samples.
      const int64_t drop = static_cast<int64_t>(std::max(5 - fs_mult_, 1)) * m;
      fade_gain_ = static_cast<int16_t>(std::max<int64_t>(fade_gain_ - drop, 0));
    }
  }
  for (size_t i = 0; i < m; ++i) out[i] = i < kMaxRequest ? noise[i] : 0;

  if (first_call_) {
    // Windows sized for the overlap: the fixed starts and steps of the
    // concealment's overlap (5 x fs_mult samples) are kept for it; longer
    // overlaps get their own step so the weights stay within 0..32768.
    int32_t step;
    switch (fs_hz_) {
      case 8000: step = 5461; break;
      case 16000: step = 2979; break;
      case 32000: step = 1560; break;
      default: step = 1057; break;
    }
    if (overlap_length > static_cast<size_t>(5 * std::max(fs_mult_, 1))) {
      step = static_cast<int32_t>(32768 / (overlap_length + 1));
    }
    AudioVector& history = (*sync_buffer)[0];
    const size_t blend = std::min(overlap_length, history.Size());
    const size_t start = history.Size() - blend;
    int32_t w_in = step;
    int32_t w_out = 32768 - step;
    for (size_t i = 0; i < blend; ++i) {
      const int32_t s = history[start + i];
      history[start + i] =
          static_cast<int16_t>((s * w_out + static_cast<int32_t>(out[i]) * w_in + 16384) >> 15);
      w_out -= step;
      w_in += step;
    }
    output->PopFront(overlap_length);
  }
  first_call_ = false;
  if (output->Size() > length) output->PopBack(output->Size() - length);
  return 0;
}

int LocalCng::AddNoise(size_t length, size_t skip, AudioMultiVector* output,
                       SyncBuffer* sync_buffer) {
  if (!output || !sync_buffer) return -1;
  output->GrowToSize(length);
  const size_t m = first_call_ ? length + skip : length;
  const size_t last = std::min(m, kMaxRequest);
  int16_t noise[kMaxRequest];
  FillNoise(noise, last);
  if (fade_out_) FadeOut(noise, last);
  AudioVector& out = (*output)[0];
  if (first_call_) {
    for (size_t i = skip; i < last; ++i) {
      out[i - skip] = static_cast<int16_t>(out[i - skip] + noise[i]);
    }
  } else {
    for (size_t i = 0; i < last; ++i) out[i] = static_cast<int16_t>(out[i] + noise[i]);
  }
  first_call_ = false;
  return 0;
}

}  // namespace TavroRTC
