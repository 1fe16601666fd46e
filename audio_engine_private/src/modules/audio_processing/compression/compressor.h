// Floating-point dynamic-range compressor with one block of look-ahead, in
// place on 10 ms mono blocks: each call outputs the previous block.
#pragma once

#include <cstdint>
#include <memory>

namespace TavroRTC {

class Compressor {
 public:
  static constexpr int kMaxSamples = 960;

  // mode 1: the module's capture compression; mode 0: the offline recorder.
  Compressor(float ratio, int mode);
  ~Compressor();

  void SetCompressionRatio(float ratio);
  // Processes samples_per_channel samples (at most 960) of the first channel.
  int Process(int16_t* samples, int samples_per_channel, int channels);

 private:
  void SetRate(int rate);

  bool initialized_;
  float floor_;
  float gate_;
  int hold_;
  float c1_;
  float c2_;
  float c3_;
  float envelope_;
  int rate_;
  bool smoothing_;
  bool first_block_;
  float gain_;
  float p_;
  std::unique_ptr<float[]> delayed_;
  std::unique_ptr<float[]> delayed_env_;
  std::unique_ptr<float[]> current_env_;
  std::unique_ptr<float[]> current_;
};

}  // namespace TavroRTC
