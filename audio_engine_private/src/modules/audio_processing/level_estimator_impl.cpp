#include "level_estimator_impl.h"

#include <cmath>
#include <cstdlib>

#include "audio_buffer.h"
#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kTableSize = 129;

// Fixed rows of the curve at |x| = 0, 0.5, ..., 4.
const float kKnots[9] = {0.05772803f, 0.09955181f, 0.21158484f, 0.35896143f, 0.50002456f,
                         0.60501254f, 0.67023778f, 0.71577287f, 0.75123811f};

struct SoftLimiterCurve {
  float t[kTableSize];
  SoftLimiterCurve() {
    // Monotone cubic Hermite through the knots (Fritsch-Carlson slopes), so
    // the curve neither overshoots nor dips between rows.
    const int n = 9;
    double d[n - 1];
    double m[n];
    for (int i = 0; i < n - 1; ++i) d[i] = kKnots[i + 1] - kKnots[i];
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (int i = 1; i < n - 1; ++i) {
      m[i] = (d[i - 1] * d[i] <= 0) ? 0.0 : 2.0 / (1.0 / d[i - 1] + 1.0 / d[i]);
    }
    for (int k = 0; k < kTableSize; ++k) {
      const int seg = k / 16 < n - 1 ? k / 16 : n - 2;
      const double s = (k - seg * 16) / 16.0;
      const double h00 = (1 + 2 * s) * (1 - s) * (1 - s);
      const double h10 = s * (1 - s) * (1 - s);
      const double h01 = s * s * (3 - 2 * s);
      const double h11 = s * s * (s - 1);
      t[k] = static_cast<float>(h00 * kKnots[seg] + h10 * m[seg] + h01 * kKnots[seg + 1] +
                                h11 * m[seg + 1]);
    }
  }
};

int16_t SoftLimitSample(int16_t v, float scale, const float* table) {
  const float x = v * scale;
  const float a = 32.0f * std::fabs(x);
  const int k = static_cast<int>(a);
  float t;
  if (k <= 127) {
    t = table[k] + (table[k + 1] - table[k]) * (a - k);
  } else {
    t = table[128];
  }
  const float y = (1.0f - t) * x;
  if (y > 0) return y >= 1.0f ? 32767 : static_cast<int16_t>(y * 32767.0f + 0.5f);
  return y <= -1.0f ? -32768 : static_cast<int16_t>(y * 32768.0f - 0.5f);
}

void SoftLimitSamples(int16_t* samples, int count, float scale) {
  const float* table = SoftLimiterTable();
  for (int i = count - 1; i >= 0; --i) samples[i] = SoftLimitSample(samples[i], scale, table);
}

}  // namespace

const float* SoftLimiterTable() {
  static const SoftLimiterCurve curve;
  return curve.t;
}

void Level::Process(const int16_t* data, int length) {
  TAVRO_CHECK(data != __null);
  TAVRO_CHECK(length > 0);
  if (all_zero) {
    for (int i = 0; i < length; ++i) {
      if (data[i] != 0) {
        all_zero = false;
        break;
      }
      ++zero_run;
    }
  }
  if (all_small) {
    for (int i = 0; i < length; ++i) {
      if (data[i] > 10) {
        all_small = false;
        break;
      }
      ++small_run;
    }
  }
  float sum = 0.0f;
  for (int i = 0; i < length; ++i) sum += static_cast<float>(data[i]) * data[i];
  energy += sum;
  sample_count += length;
}

void Level::ProcessMuted(int length) {
  TAVRO_CHECK(length > 0);
  sample_count += length;
}

int Level::RMS() {
  int result = 0;
  if (sample_count != 0 && energy != 0.0f) {
    const float r = 10.0f * std::log10(energy / (sample_count * 1073741824.0f)) + 127.0f;
    result = r < 0 ? 0 : static_cast<int>(r + 0.5f);
  }
  Reset();
  return result;
}

void ApplyGainWithSoftLimiter(float* gain, AudioFrame* frame) {
  const float g = *gain;
  if (std::fabs(g - 1.0f) < 0.02f) return;
  float scale = g * 1.1f / 32768.0f;
  if (scale < 0.0f) scale = 0.0f;
  if (scale > 4.0f) scale = 4.0f;
  SoftLimitSamples(frame->data_, frame->samples_per_channel_ * frame->num_channels_, scale);
}

LevelEstimatorImpl::LevelEstimatorImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit)
    : ProcessingComponent(apm), crit_(crit), frame_level_(0) {}

LevelEstimatorImpl::~LevelEstimatorImpl() = default;

int LevelEstimatorImpl::ProcessStream(AudioBuffer* audio) {
  if (!is_enabled()) return kNoError;
  if (!record_gain_) record_gain_.reset(new float(1.0f));

  const float g = *record_gain_;
  if (std::fabs(g - 1.0f) >= 0.02f) {
    for (int c = 0; c < audio->num_channels(); ++c) {
      SoftLimitSamples(audio->data(c), audio->samples_per_channel(), g / 32768.0f);
    }
  }

  const int n = audio->samples_per_channel();
  const int16_t* ch0 = audio->data(0);
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += (static_cast<int32_t>(ch0[i]) * ch0[i]) >> 8;
  const double level = sum > 0 ? 40.0 * std::log10(static_cast<double>(sum)) - 120.0 : 0.0;
  if (level <= 0) {
    frame_level_ = 0;
  } else if (level >= 255) {
    frame_level_ = 255;
  } else {
    frame_level_ = static_cast<uint8_t>(level);
  }

  Level* record = static_cast<Level*>(handle(0));
  if (audio->is_muted()) {
    record->ProcessMuted(n);
  } else {
    record->Process(audio->data(0), n);
  }
  return kNoError;
}

int LevelEstimatorImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  return EnableComponent(enable);
}

bool LevelEstimatorImpl::is_enabled() const { return component_enabled(); }

int LevelEstimatorImpl::RMS() {
  if (!is_enabled()) return kNotEnabledError;
  return static_cast<Level*>(handle(0))->RMS();
}

int LevelEstimatorImpl::reserved_count() {
  if (!is_enabled()) return kNotEnabledError;
  return static_cast<Level*>(handle(0))->reserved_count;
}

int LevelEstimatorImpl::SetRecordGain(int percent) {
  CriticalSectionScoped lock(crit_);
  if (!record_gain_) record_gain_.reset(new float(1.0f));
  if (percent < 10) {
    Trace::Add(kTraceWarning, kTraceAudioProcessing, -1,
               "Mic recorded signal gain is set to a low value = %f", static_cast<double>(percent));
  }
  const int clamped = percent < 0 ? 0 : (percent > 400 ? 400 : percent);
  *record_gain_ = clamped / 100.0f;
  return kNoError;
}

int LevelEstimatorImpl::RecordGain() const {
  if (!record_gain_) return 100;
  return static_cast<int>(100.0f * *record_gain_);
}

ProcessingComponent::Handle LevelEstimatorImpl::CreateHandle() const {
  Level* level = new Level();
  TAVRO_CHECK(level != __null);
  return level;
}

int LevelEstimatorImpl::InitializeHandle(Handle handle) const {
  TAVRO_CHECK(handle != __null);
  static_cast<Level*>(handle)->Reset();
  return kNoError;
}

int LevelEstimatorImpl::ConfigureHandle(Handle handle) const {
  TAVRO_CHECK(handle != __null);
  return kNoError;
}

int LevelEstimatorImpl::DestroyHandle(Handle handle) const {
  delete static_cast<Level*>(handle);
  return kNoError;
}

int LevelEstimatorImpl::GetHandleError(Handle handle) const {
  TAVRO_CHECK(handle != __null);
  return kUnspecifiedError;
}

}  // namespace TavroRTC
