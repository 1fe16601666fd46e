// Comfort noise without comfort-noise packets: the background noise's
// spectrum is learnt from the decoded audio (64-sample blocks, 128-point
// FFT) and noise of that spectrum is synthesised by random-phase inverse FFT
// with overlap-add. 8 and 16 kHz run full band; 32 kHz runs the lower 8 kHz
// band and merges it with a silent upper band; higher rates give silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct TavroRtc_RingBuffer;

namespace TavroRTC {

class AudioMultiVector;
class SyncBuffer;

class LocalCng {
 public:
  static constexpr size_t kMaxRequest = 640;

  LocalCng();
  ~LocalCng();
  LocalCng(const LocalCng&) = delete;
  LocalCng& operator=(const LocalCng&) = delete;

  int Init();
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  void SetFadeOut(bool fade_out) { fade_out_ = fade_out; }
  void SetPassiveFrames(int passive_frames) { passive_frames_ = passive_frames; }
  // The next generation starts a new noise period at full level.
  void Reset();
  int Analyze(const int16_t* samples, size_t length, int fs_hz);
  // Channel 0 of output receives length samples of noise; on the first call
  // of a period, overlap more are blended into the sync buffer's tail.
  int Generate(size_t length, size_t overlap_length, AudioMultiVector* output,
               SyncBuffer* sync_buffer);
  // Noise added onto channel 0; the first call of a period drops skip samples.
  int AddNoise(size_t length, size_t skip, AudioMultiVector* output, SyncBuffer* sync_buffer);

  int fs_hz() const { return fs_hz_; }
  int fs_mult() const { return fs_mult_; }
  int block_counter() const { return block_counter_; }
  int fast_start_count() const { return fast_start_count_; }
  int16_t fade_gain() const { return fade_gain_; }
  bool first_call() const { return first_call_; }
  bool enabled() const { return enabled_; }
  const float* spectrum() const { return spectrum_; }

 private:
  static constexpr int kBlock = 64;
  static constexpr int kFrame = 128;
  static constexpr int kBins = 65;

  struct BandBuffer {
    int16_t low[160];
    int16_t high[160];
    int32_t split_state1[6];
    int32_t split_state2[6];
    int32_t merge_state1[6];
    int32_t merge_state2[6];
  };

  void FreeRings();
  void AnalyzeBlock(const int16_t* samples80);
  void UpdateNoiseEstimate();
  void ComputeSpectrum(float* power) const;
  void SynthesizeSpectrum(float* packed);
  void GenerateNoise(int16_t* destination, size_t count);
  void FillNoise(int16_t* destination, size_t count);
  void FadeOut(int16_t* samples, size_t count);

  int fs_hz_ = 32000;
  std::unique_ptr<BandBuffer> band_buffer_;
  TavroRtc_RingBuffer* in_low_ = nullptr;
  TavroRtc_RingBuffer* out_low_ = nullptr;
  TavroRtc_RingBuffer* out_full_ = nullptr;
  float analysis_frame_[kFrame] = {};
  float power_[kBins] = {};
  float noise_[kBins];
  float initial_noise_[kBins];
  float synthesis_overlap_[kBlock] = {};
  float* spectrum_;
  int block_counter_ = 0;
  uint32_t seed_ = 777;
  bool first_call_ = true;
  bool enabled_ = true;
  bool fade_out_ = false;
  int passive_frames_ = 0;
  int fast_start_count_ = 0;
  int fs_mult_ = 4;
  int16_t fade_gain_ = 16384;
};

}  // namespace TavroRTC
