#include "splitting_filter.h"

#include "audio_buffer.h"
#include "common_audio/signal_processing/include/audio_util.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace TavroRTC {

void SplitIntoTwoBands(const int16_t* in320, int16_t* low160, int16_t* high160, int32_t* state1,
                       int32_t* state2) {
  TavroRtcSpl_SplitBands(in320, low160, high160, state1, state2);
}

void MergeTwoBands(const int16_t* low160, const int16_t* high160, int16_t* out320, int32_t* state1,
                   int32_t* state2) {
  TavroRtcSpl_MergeBands(low160, high160, out320, state1, state2);
}

SplittingFilter::SplittingFilter(int channels) : frame_(), low_(), high_(), extra_() {
  GrowBanks(channels);
}

SplittingFilter::~SplittingFilter() = default;

void SplittingFilter::GrowBanks(int channels) {
  while (static_cast<int>(banks_.size()) < channels) {
    banks_.emplace_back(new ThreeBandFilterBank(kSamplesPer48kHzChannel));
  }
}

void SplittingFilter::Analysis(AudioBuffer* buffer) {
  GrowBanks(buffer->num_channels());
  float* bands[3] = {low_, high_, extra_};
  const int n = buffer->samples_per_channel();
  for (int c = 0; c < buffer->num_channels(); ++c) {
    S16ToUnitFloat(buffer->data(c), n, frame_);
    banks_[c]->Analysis(frame_, n, bands);
    UnitFloatToS16(low_, kSamplesPerBand, buffer->low_pass_split_data(c));
    UnitFloatToS16(high_, kSamplesPerBand, buffer->high_pass_split_data(c));
    UnitFloatToS16(extra_, kSamplesPerBand, buffer->extra_pass_split_data(c));
  }
}

void SplittingFilter::Synthesis(AudioBuffer* buffer) {
  GrowBanks(buffer->num_channels());
  const float* bands[3] = {low_, high_, extra_};
  const int n = buffer->samples_per_channel();
  for (int c = 0; c < buffer->num_channels(); ++c) {
    S16ToUnitFloat(buffer->low_pass_split_data(c), kSamplesPerBand, low_);
    S16ToUnitFloat(buffer->high_pass_split_data(c), kSamplesPerBand, high_);
    S16ToUnitFloat(buffer->extra_pass_split_data(c), kSamplesPerBand, extra_);
    banks_[c]->Synthesis(bands, kSamplesPerBand, frame_);
    UnitFloatToS16(frame_, n, buffer->data(c));
  }
}

}  // namespace TavroRTC
