#include "normal.h"

#include <algorithm>
#include <cstdint>
#include <cassert>
#include <cstdlib>
#include <vector>

#include "audio_decoder_impl.h"
#include "background_noise.h"
#include "common_audio/cng/include/cng.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "decoder_database.h"
#include "dsp_helper.h"
#include "expand.h"

namespace TavroRTC {
namespace {

// New signal in, partner out, in steps of 1/32; the weight stops at 32/32
// (at 48 kHz the steps would otherwise run past it).
void BlendSeam(AudioVector* channel, const int16_t* partner, size_t length, int increment) {
  int fraction = increment;
  for (size_t i = 0; i < length && i < channel->Size(); ++i) {
    (*channel)[i] =
        static_cast<int16_t>((fraction * (*channel)[i] + (32 - fraction) * partner[i] + 8) >> 5);
    fraction = std::min(fraction + increment, 32);
  }
}

}  // namespace

int32_t ScaledEnergy(const int16_t* x, size_t length, int* shift) {
  // 384 loud samples at 48 kHz exceed 32 bits at the nominal shift; the
  // shift then grows until the sum fits.
  for (;;) {
    int64_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += (x[i] * x[i]) >> *shift;
    if (sum <= INT32_MAX) return static_cast<int32_t>(sum);
    ++*shift;
  }
}

int Normal::Process(const int16_t* input, size_t length, Modes last_mode,
                    int16_t* external_mute_factor_array, AudioMultiVector* output) {
  if (length == 0) {
    output->Clear();
    return 0;
  }
  assert(output->Empty());
  output->PushBackInterleaved(input, length);
  const size_t channels = output->Channels();
  const size_t length_per_channel = length / channels;
  const int fs_mult = fs_hz_ / 8000;
  assert(fs_mult > 0);
  const int fs_shift = 30 - NormW32(fs_mult);
  assert(fs_shift < 3);
  const size_t seam_length = std::min<size_t>(8 * fs_mult, length_per_channel);

  if (last_mode == kModeExpand) {
    AudioMultiVector expanded(channels);
    expand_->SetParametersForNormalAfterExpand();
    expand_->Process(&expanded);
    expand_->Reset();

    for (size_t ix = 0; ix < channels; ++ix) {
      external_mute_factor_array[ix] = static_cast<int16_t>(
          (external_mute_factor_array[ix] * expand_->MuteFactor(ix)) >> 14);
      AudioVector& signal = (*output)[ix];
      std::vector<int16_t> samples(length_per_channel);
      for (size_t i = 0; i < length_per_channel; ++i) samples[i] = signal[i];
      int decoded_max = 0;
      for (int16_t s : samples) decoded_max = std::max(decoded_max, std::abs(static_cast<int>(s)));
      decoded_max = std::min(decoded_max, 32767);
      const size_t energy_length = std::min<size_t>(64 * fs_mult, length_per_channel);
      int scaling = decoded_max == 0 ? 6 + fs_shift
                                     : std::max(0, 6 + fs_shift - NormW32(decoded_max * decoded_max));
      int32_t energy = ScaledEnergy(samples.data(), energy_length, &scaling);
      const int32_t scaled_length = static_cast<int32_t>(energy_length) >> scaling;
      int16_t mute_factor;
      if (scaled_length == 0 || energy / scaled_length == 0 ||
          energy / scaled_length <= background_noise_.Energy(ix)) {
        mute_factor = 16384;
      } else {
        energy /= scaled_length;
        int32_t bgn_energy = background_noise_.Energy(ix);
        const int shift = NormW32(energy) - 16;
        int16_t energy16 = static_cast<int16_t>(shift >= 0 ? energy << shift : energy >> -shift);
        bgn_energy = shift + 14 >= 0 ? bgn_energy << (shift + 14) : bgn_energy >> -(shift + 14);
        if (energy16 == 0) energy16 = 1;
        const int16_t ratio = TavroRtcSpl_DivideW32ByW16ToW16(bgn_energy, energy16);
        mute_factor = static_cast<int16_t>(
            std::min(32767, TavroRtcSpl_IntegerSquareRoot(static_cast<int32_t>(ratio) << 14)));
      }
      if (external_mute_factor_array[ix] < mute_factor) {
        external_mute_factor_array[ix] = std::min<int16_t>(mute_factor, 16384);
      }
      int factor = external_mute_factor_array[ix];
      for (size_t i = 0; i < length_per_channel; ++i) {
        signal[i] = static_cast<int16_t>((signal[i] * factor + 8192) >> 14);
        factor = std::min(factor + 64 / fs_mult, 16384);
      }
      external_mute_factor_array[ix] = static_cast<int16_t>(factor);

      std::vector<int16_t> partner(seam_length, 0);
      for (size_t i = 0; i < seam_length && i < expanded.Size(); ++i) partner[i] = expanded[ix][i];
      BlendSeam(&signal, partner.data(), seam_length, 4 >> fs_shift);
    }
  } else if (last_mode == kModeRfc3389Cng) {
    AudioDecoder* cng = decoder_database_ ? decoder_database_->CurrentCngDecoder() : nullptr;
    for (size_t ix = 0; ix < channels; ++ix) {
      external_mute_factor_array[ix] = 16384;
      AudioVector& signal = (*output)[ix];
      std::vector<int16_t> partner(std::max<size_t>(48, seam_length), 0);
      AudioDecoderCng* generator = dynamic_cast<AudioDecoderCng*>(cng);
      if (cng) {
        int16_t scratch[48];
        // Advances the generator; the seam then fades in from silence.
        if (generator && generator->CngDecoderInstance()) {
          TavroRtcCng_GenerateNoise(generator->CngDecoderInstance(), scratch, 48, 0);
        }
      } else {
        for (size_t i = 0; i < seam_length; ++i) partner[i] = signal[i];
      }
      BlendSeam(&signal, partner.data(), seam_length, 4 >> fs_shift);
    }
  } else if (external_mute_factor_array[0] < 16384) {
    for (size_t i = 0; i < length_per_channel; ++i) {
      for (size_t ix = 0; ix < channels; ++ix) {
        int factor = external_mute_factor_array[ix];
        (*output)[ix][i] = static_cast<int16_t>(((*output)[ix][i] * factor + 8192) >> 14);
        external_mute_factor_array[ix] =
            static_cast<int16_t>(std::min(factor + 64 / fs_mult, 16384));
      }
    }
  }
  return static_cast<int>(length);
}

}  // namespace TavroRTC
