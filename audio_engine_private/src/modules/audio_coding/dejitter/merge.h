// Joins decoded audio to a concealment period: the new audio is lined up
// with the concealment by correlation at 4 kHz and cross-faded in at the
// best-matching position; the result rewrites the sync buffer's future.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_multi_vector.h"

namespace TavroRTC {

class Expand;
class SyncBuffer;

class Merge {
 public:
  // At most this many future samples take part in a merge.
  static constexpr int kMaxMergeFuture = 1260;

  Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer);
  virtual ~Merge();
  Merge(const Merge&) = delete;
  Merge& operator=(const Merge&) = delete;

  // input: interleaved, input_length values; output must be empty. Returns
  // the samples per channel left in output after the merged future part.
  virtual int Process(int16_t* input, size_t input_length, int16_t* external_mute_factor_array,
                      AudioMultiVector* output);
  virtual int RequiredFutureSamples();

 private:
  int GetExpandedSignal(int* old_length, int* expand_period);
  int16_t SignalScaling(const int16_t* input, int input_length, const int16_t* expanded_signal,
                        int16_t* expanded_max, int16_t* input_max) const;
  void Downsample(const int16_t* input, int input_length, const int16_t* expanded_signal,
                  int expanded_length);
  int16_t CorrelateAndPeakSearch(int16_t expanded_max, int16_t input_max, int start_position,
                                 int input_length, int expand_period) const;

  const int fs_hz_;
  const size_t num_channels_;
  const int fs_mult_;
  const int timestamps_per_call_;
  Expand* expand_;
  SyncBuffer* sync_buffer_;
  int16_t expanded_downsampled_[100];
  int16_t input_downsampled_[40];
  AudioMultiVector expanded_;
};

}  // namespace TavroRTC
