#include "high_pass_filter_impl.h"

#include <algorithm>

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

// b0, b1, b2, -a1, -a2 in Q13 (the feedback in Q14 through the doubling).
const int16_t kCoefficients8kHz[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kCoefficients[5] = {4012, -8024, 4012, 8002, -3913};

struct FilterState {
  int16_t y[4];  // high and low part of y[n-1], then of y[n-2]
  int16_t x[2];
  const int16_t* ba;
};

void InitializeFilter(FilterState* hpf, int sample_rate_hz) {
  TAVRO_CHECK(hpf != nullptr);
  hpf->ba = sample_rate_hz == 8000 ? kCoefficients8kHz : kCoefficients;
  std::fill(hpf->x, hpf->x + 2, 0);
  std::fill(hpf->y, hpf->y + 4, 0);
}

void Filter(FilterState* hpf, int16_t* data, int length) {
  TAVRO_CHECK(hpf != nullptr);
  const int16_t* c = hpf->ba;
  int16_t* x = hpf->x;
  int16_t* y = hpf->y;
  for (int i = 0; i < length; ++i) {
    int32_t t = ((y[1] * c[3] + y[3] * c[4]) >> 15) + y[0] * c[3] + y[2] * c[4];
    t = 2 * t + data[i] * c[0] + x[0] * c[1] + x[1] * c[2];
    x[1] = x[0];
    x[0] = data[i];
    y[2] = y[0];
    y[3] = y[1];
    y[0] = static_cast<int16_t>(t >> 13);
    y[1] = static_cast<int16_t>((t - (static_cast<int32_t>(y[0]) * 8192)) * 4);
    t = std::min<int32_t>(134217727, std::max<int32_t>(-134217728, t + 2048));
    data[i] = static_cast<int16_t>(t >> 12);
  }
}

}  // namespace

HighPassFilterImpl::HighPassFilterImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit)
    : ProcessingComponent(apm), apm_(apm), crit_(crit) {}

HighPassFilterImpl::~HighPassFilterImpl() {}

int HighPassFilterImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!component_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  for (int c = 0; c < num_handles(); ++c) {
    Filter(static_cast<FilterState*>(handle(c)), audio->low_pass_split_data(c),
           audio->samples_per_split_channel());
  }
  return kNoError;
}

int HighPassFilterImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  return EnableComponent(enable);
}

bool HighPassFilterImpl::is_enabled() const { return component_enabled(); }

ProcessingComponent::Handle HighPassFilterImpl::CreateHandle() const { return new FilterState(); }

int HighPassFilterImpl::InitializeHandle(Handle handle) const {
  InitializeFilter(static_cast<FilterState*>(handle), apm_->sample_rate_hz());
  return kNoError;
}

int HighPassFilterImpl::ConfigureHandle(Handle /*handle*/) const { return kNoError; }

int HighPassFilterImpl::DestroyHandle(Handle handle) const {
  delete static_cast<FilterState*>(handle);
  return kNoError;
}

int HighPassFilterImpl::handles_needed() const { return apm_->num_output_channels(); }

int HighPassFilterImpl::GetHandleError(Handle /*handle*/) const { return kUnspecifiedError; }

}  // namespace TavroRTC
