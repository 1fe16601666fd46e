#include "merge.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "dsp_helper.h"
#include "expand.h"
#include "normal.h"
#include "sync_buffer.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

int16_t MaxAbs(const int16_t* x, int length) {
  int m = 0;
  for (int i = 0; i < length; ++i) m = std::max(m, std::abs(static_cast<int>(x[i])));
  return static_cast<int16_t>(std::min(m, 32767));
}

}  // namespace

Merge::Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer)
    : fs_hz_(fs_hz),
      num_channels_(num_channels),
      fs_mult_(fs_hz / 8000),
      timestamps_per_call_(fs_hz / 100),
      expand_(expand),
      sync_buffer_(sync_buffer),
      expanded_downsampled_{},
      input_downsampled_{},
      expanded_(num_channels) {
  assert(num_channels > 0);
}

Merge::~Merge() = default;

int Merge::RequiredFutureSamples() {
  return fs_hz_ / 100 * static_cast<int>(num_channels_);
}

int Merge::Process(int16_t* input, size_t input_length, int16_t* external_mute_factor_array,
                   AudioMultiVector* output) {
  assert(fs_hz_ == 8000 || fs_hz_ == 16000 || fs_hz_ == 32000 || fs_hz_ == 48000);
  assert(output->Empty());
  int old_length = 0;
  int expand_period = 0;
  const int expanded_length = GetExpandedSignal(&old_length, &expand_period);

  AudioMultiVector input_vector(num_channels_);
  input_vector.PushBackInterleaved(input, input_length);
  const size_t input_length_per_channel = input_vector.Size();
  assert(input_length_per_channel == input_length / num_channels_);
  const int in_len = static_cast<int>(input_length_per_channel);

  int16_t best_correlation_index = 0;
  size_t output_length = 0;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    std::vector<int16_t> input_channel(input_length_per_channel);
    for (size_t i = 0; i < input_length_per_channel; ++i) input_channel[i] = input_vector[channel][i];
    std::vector<int16_t> expanded_channel(expanded_length);
    for (int i = 0; i < expanded_length; ++i) expanded_channel[i] = expanded_[channel][i];

    int16_t expanded_max = 0, input_max = 0;
    const int16_t new_mute_factor = SignalScaling(input_channel.data(), in_len,
                                                  expanded_channel.data(), &expanded_max,
                                                  &input_max);
    int16_t* factor = &external_mute_factor_array[channel];
    const int16_t m = static_cast<int16_t>((*factor * expand_->MuteFactor(channel)) >> 14);
    *factor = m < new_mute_factor ? std::min<int16_t>(new_mute_factor, 16384) : m;

    if (channel == 0) {
      Downsample(input_channel.data(), in_len, expanded_channel.data(), expanded_length);
      best_correlation_index =
          CorrelateAndPeakSearch(expanded_max, input_max, old_length, in_len, expand_period);
    }

    // A long future can put the best index past the expanded signal; the
    // rest of the future (or silence) is copied from there, never read past.
    if (expanded_channel.size() < static_cast<size_t>(best_correlation_index)) {
      const size_t from = expanded_channel.size();
      expanded_channel.resize(best_correlation_index, 0);
      for (size_t i = from; i < expanded_channel.size() && i < expanded_.Size(); ++i) {
        expanded_channel[i] = expanded_[channel][i];
      }
    }
    const int interpolation_length =
        std::max(0, std::min({60 * fs_mult_, in_len, expanded_length - best_correlation_index}));
    // No decoded samples (every packet of the block refused) leave only the
    // expansion: nothing is copied from the empty input.
    std::vector<int16_t> buffer(static_cast<size_t>(best_correlation_index) + in_len);
    int16_t* decoded = buffer.data() + best_correlation_index;
    const size_t rest = input_length_per_channel - interpolation_length;
    if (*factor < 16384) {
      const int increment = 4194 / fs_mult_;
      *factor = static_cast<int16_t>(DspHelper::RampSignal(
          input_channel.data(), interpolation_length, *factor, increment));
      if (rest > 0) {
        DspHelper::UnmuteSignal(input_channel.data() + interpolation_length, rest, factor,
                                static_cast<int16_t>(increment), decoded + interpolation_length);
      }
    } else if (rest > 0) {
      memcpy(decoded + interpolation_length, input_channel.data() + interpolation_length,
             rest * sizeof(int16_t));
    }

    if (best_correlation_index > 0) {
      memcpy(buffer.data(), expanded_channel.data(), best_correlation_index * sizeof(int16_t));
    }
    const int16_t increment = static_cast<int16_t>(16384 / (interpolation_length + 1));
    int16_t mute = static_cast<int16_t>(16384 - increment);
    DspHelper::CrossFade(expanded_channel.data() + best_correlation_index, input_channel.data(),
                         interpolation_length, &mute, increment, decoded);

    output_length = static_cast<size_t>(best_correlation_index) + input_length_per_channel;
    if (channel == 0) {
      assert(output->Empty());
      output->GrowToSize(output_length);
    } else {
      assert(output->Size() == output_length);
    }
    (*output)[channel].OverwriteAt(buffer.data(), output_length, 0);
  }

  sync_buffer_->ReplaceAtIndex(*output, static_cast<size_t>(old_length),
                               sync_buffer_->next_index());
  output->PopFront(static_cast<size_t>(old_length));
  return static_cast<int>(output_length) - old_length;
}

int Merge::GetExpandedSignal(int* old_length, int* expand_period) {
  *old_length = static_cast<int>(sync_buffer_->FutureLength());
  const int overlap = static_cast<int>(expand_->overlap_length());
  if (*old_length < overlap) {
    TAVRO_TRACE_DROPS("short futures", kTraceWarning, kTraceAudioCoding, 0,
                      "%s buffer size(%d) future len(%d) expand overlap len(%d)", "GetExpandedSignal",
               static_cast<int>(sync_buffer_->Size()), *old_length, overlap);
    if (sync_buffer_->Size() < static_cast<size_t>(overlap)) sync_buffer_->GrowToSize(overlap);
    sync_buffer_->set_next_index(sync_buffer_->Size() - overlap);
    *old_length = static_cast<int>(sync_buffer_->FutureLength());
  }
  assert(*old_length >= static_cast<int>(expand_->overlap_length()));
  expand_->SetParametersForMergeAfterExpand();

  if (*old_length > kMaxMergeFuture - 1) {
    // The excess becomes zeros in the history before the merged part.
    const size_t excess = static_cast<size_t>(*old_length - kMaxMergeFuture);
    sync_buffer_->InsertZerosAtIndex(excess, sync_buffer_->next_index());
    *old_length = kMaxMergeFuture;
  }

  AudioMultiVector expanded_temp(num_channels_);
  expand_->Process(&expanded_temp);
  *expand_period = static_cast<int>(expanded_temp.Size());
  assert(expanded_temp.Size() > 0);

  expanded_.Clear();
  expanded_.PushBackFromIndex(*sync_buffer_, sync_buffer_->next_index());
  assert(expanded_.Size() == static_cast<size_t>(*old_length));

  const int required_length = 202 * fs_mult_;
  if (expanded_.Size() < static_cast<size_t>(required_length)) {
    AudioMultiVector temp(num_channels_);
    temp.PushBackFromIndex(expanded_, expanded_.Size() - expand_->overlap_length());
    temp.PushBack(expanded_temp);
    while (expanded_.Size() < static_cast<size_t>(required_length)) {
      expanded_.CrossFade(temp, expand_->overlap_length());
    }
    expanded_.PopBack(expanded_.Size() - required_length);
  }
  assert(expanded_.Size() >= static_cast<size_t>(required_length));
  return required_length;
}

int16_t Merge::SignalScaling(const int16_t* input, int input_length,
                             const int16_t* expanded_signal, int16_t* expanded_max,
                             int16_t* input_max) const {
  const int mod_input_length = std::min(64 * fs_mult_, input_length);
  *expanded_max = MaxAbs(expanded_signal, mod_input_length);
  *input_max = MaxAbs(input, mod_input_length);
  const int base = fs_mult_ == 0 ? 36 : 6 + (30 - NormW32(fs_mult_));
  int expanded_shift =
      *expanded_max == 0 ? base
                         : std::max(0, base - NormW32(*expanded_max * *expanded_max));
  int input_shift =
      *input_max == 0 ? base : std::max(0, base - NormW32(*input_max * *input_max));
  int32_t energy_expanded = ScaledEnergy(expanded_signal, mod_input_length, &expanded_shift);
  int32_t energy_input = ScaledEnergy(input, mod_input_length, &input_shift);
  if (input_shift > expanded_shift) {
    energy_expanded >>= (input_shift - expanded_shift);
  } else {
    energy_input >>= (expanded_shift - input_shift);
  }
  if (energy_input <= energy_expanded) return 16384;
  const int temp_shift = NormW32(energy_input) - 17;
  energy_input = temp_shift >= 0 ? energy_input << temp_shift : energy_input >> -temp_shift;
  energy_expanded = temp_shift + 14 >= 0 ? energy_expanded << (temp_shift + 14)
                                         : energy_expanded >> -(temp_shift + 14);
  if (energy_input == 0) {
    TAVRO_TRACE_DROPS("silent merges", kTraceWarning, kTraceAudioCoding, 0,
                      "%s in merger energy input is 0, energy_exp %d", "SignalScaling", energy_expanded);
    return energy_expanded != 0 ? 16384 : 0;
  }
  return static_cast<int16_t>(std::min<int32_t>(
      16384, TavroRtcSpl_IntegerSquareRoot((energy_expanded / energy_input) << 14)));
}

void Merge::Downsample(const int16_t* input, int input_length, const int16_t* expanded_signal,
                       int expanded_length) {
  int factor = 2, skipped = 2;
  if (fs_hz_ == 16000) factor = 4, skipped = 4;
  if (fs_hz_ == 32000) factor = 8, skipped = 6;
  if (fs_hz_ == 48000) factor = 12, skipped = 6;
  DspHelper::DownsampleTo4kHz(expanded_signal, expanded_length, 100, fs_hz_, false,
                              expanded_downsampled_);
  if (input_length > fs_hz_ / 100) {
    DspHelper::DownsampleTo4kHz(input, input_length, 40, fs_hz_, false, input_downsampled_);
  } else {
    const int n = std::max(0, std::min(40, (input_length - skipped) / factor));
    memset(input_downsampled_, 0, sizeof(input_downsampled_));
    if (n > 0) {
      DspHelper::DownsampleTo4kHz(input, input_length, n, fs_hz_, false, input_downsampled_);
    }
  }
}

int16_t Merge::CorrelateAndPeakSearch(int16_t expanded_max, int16_t input_max, int start_position,
                                      int input_length, int expand_period) const {
  (void)expand_period;
  const int stop_position_downsamp =
      std::max(1, std::min(60, expand_->max_lag() / (2 * fs_mult_) + 1));
  const int shift = static_cast<int32_t>(expanded_max) * input_max > 26843546 ? 3 : 0;
  int32_t correlation[60] = {};
  for (int k = 0; k < stop_position_downsamp; ++k) {
    int64_t sum = 0;
    for (int j = 0; j < 40; ++j) {
      sum += (input_downsampled_[j] * expanded_downsampled_[j + k]) >> shift;
    }
    correlation[k] = static_cast<int32_t>(
        std::max<int64_t>(INT32_MIN + 1, std::min<int64_t>(INT32_MAX, sum)));
  }
  const int pad_length = static_cast<int>(expand_->overlap_length()) - 1;
  // One more than the search range: a single-peak search reads one past it.
  std::vector<int16_t> correlation16(2 * pad_length + 61, 0);
  int32_t max_correlation = 0;
  for (int k = 0; k < stop_position_downsamp; ++k) {
    max_correlation = std::max(max_correlation, std::abs(correlation[k]));
  }
  const int norm_shift = max_correlation == 0 ? 17 : std::max(0, 17 - NormW32(max_correlation));
  for (int k = 0; k < stop_position_downsamp; ++k) {
    correlation16[pad_length + k] = static_cast<int16_t>(correlation[k] >> norm_shift);
  }

  int start_index =
      std::max(timestamps_per_call_ + static_cast<int>(expand_->overlap_length()), start_position) -
      input_length;
  start_index = std::max(0, start_index);
  const int start_index_downsamp = start_index / (2 * fs_mult_);
  const int room = 60 + pad_length - start_index_downsamp;
  if (room < 1) return static_cast<int16_t>(start_index);  // nothing left to search
  const int modified_stop_pos = std::min(stop_position_downsamp, room);
  size_t best_index = 0;
  int16_t best_value = 0;
  DspHelper::PeakDetection(&correlation16[pad_length + start_index_downsamp], modified_stop_pos,
                           1, fs_mult_, &best_index, &best_value);
  const int best_correlation_index = static_cast<int>(best_index) + start_index;
  assert(best_correlation_index + input_length >=
         timestamps_per_call_ + static_cast<int>(expand_->overlap_length()));
  assert(best_correlation_index + input_length >= start_position);
  return static_cast<int16_t>(best_correlation_index);
}

}  // namespace TavroRTC
