#include "ns/noise_suppression_x.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "ns/nsx_core.h"

namespace {

// Output energy correction by mode, Q13, indexed by the energy ratio in Q8.
struct CorrectionTables {
  int16_t a[257];
  int16_t b[257];
  static void Fill(int16_t* t, double bound) {
    for (int r = 0; r <= 256; ++r) {
      const double v = std::sqrt(r / 256.0);
      t[r] = v < 0.5 ? static_cast<int16_t>(8192.0 * (1.0 - 0.3 * (0.5 - std::max(v, bound)))) : 8192;
    }
  }
  CorrectionTables() {
    Fill(a, 0.25);
    Fill(b, 0.125);
  }
};

const CorrectionTables& Tables() {
  static const CorrectionTables tables;
  return tables;
}

void ApplyMode(TavroRtcNsxInstance* s, int mode, bool soft) {
  static const int16_t kOverdrive[4] = {256, 256, 282, 282};
  static const int16_t kFloor[4] = {13108, 5734, 1024, 800};
  s->overdrive = kOverdrive[mode];
  s->gain_floor = kFloor[mode];
  s->correction_on = mode != 0;
  s->correction_table = mode == 1 ? Tables().a : Tables().b;
  s->soft_gains = soft ? 1 : 0;
}

// A line of one analysis length: a sample leaves it 96 (or 48) samples later.
void DelayAndGain(int16_t* line, int length, int frame, const int16_t* in, int16_t* out,
                  int16_t gain) {
  for (int i = 0; i < length - frame; ++i) line[i] = line[i + frame];
  for (int i = 0; i < frame; ++i) line[length - frame + i] = in[i];
  for (int i = 0; i < frame; ++i) out[i] = static_cast<int16_t>((line[i] * gain) >> 14);
}

}  // namespace

int TavroRtcNsx_CreateInstance(TavroRtcNsxInstance** out) {
  if (out == nullptr) return -1;
  *out = new (std::nothrow) TavroRtcNsxInstance();
  if (*out == nullptr) return -1;
  TavroRtcSpl_InitFunctionTable();
  (*out)->transform = nullptr;
  (*out)->initialised = 0;
  return 0;
}

int TavroRtcNsx_FreeInstance(TavroRtcNsxInstance* inst) {
  if (inst == nullptr) return 0;
  if (inst->transform) TavroRtcSpl_FreeRealTransform(inst->transform);
  delete inst;
  return 0;
}

int TavroRtcNsx_InitInstance(TavroRtcNsxInstance* s, int32_t rate) {
  if (s == nullptr) return -1;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return -1;
  const bool narrow = rate == 8000;
  TavroRtcSpl_RealTransform* transform = TavroRtcSpl_CreateRealTransform(narrow ? 7 : 8);
  if (transform == nullptr) return -1;
  if (s->transform) TavroRtcSpl_FreeRealTransform(s->transform);
  s->transform = transform;
  s->sample_rate = rate;
  s->frame = narrow ? 80 : 160;
  s->length = narrow ? 128 : 256;
  s->half = s->length / 2;
  s->bins = s->half + 1;
  s->stages = narrow ? 7 : 8;
  TavroRtcNsx_ResetCore(s);
  s->aggressiveness = -1;
  ApplyMode(s, 2, false);
  s->speech_to_noise_level = 0.f;
  s->residual_noise_level = 0.f;
  s->initialised = 1;
  return 0;
}

int TavroRtcNsx_SetAggressiveness(TavroRtcNsxInstance* s, int mode) {
  if (s == nullptr) return -1;
  s->aggressiveness = mode;
  return 0;
}

int TavroRtcNsx_ProcessBands(TavroRtcNsxInstance* s, const int16_t* low, const int16_t* high,
                             const int16_t* extra, int16_t* low_out, int16_t* high_out,
                             float music_level, int16_t* extra_out, int full_pass,
                             int routing_mode) {
  if (s == nullptr || !s->initialised || low == nullptr || low_out == nullptr) return -1;
  const bool upper = s->sample_rate == 32000 || s->sample_rate == 48000;
  if (upper && (high == nullptr || high_out == nullptr)) return -1;
  if (s->sample_rate == 48000 && (extra == nullptr || extra_out == nullptr)) return -1;

  int mode = s->aggressiveness;
  bool soft = false;
  if (mode < 0 || mode > 3) {
    // A negative music level means no music information.
    if (music_level < 0.85f) {
      mode = 2;
    } else if (routing_mode < 3) {
      mode = 0;
    } else if (full_pass) {
      mode = 0;
      soft = true;
    } else {
      mode = 1;
    }
  }
  ApplyMode(s, mode, soft);

  const int16_t gain = TavroRtcNsx_ProcessCore(s, low, low_out, music_level);
  if (upper) {
    DelayAndGain(s->high_delay, s->length, s->frame, high, high_out, gain);
    if (s->sample_rate == 48000)
      DelayAndGain(s->extra_delay, s->length, s->frame, extra, extra_out, gain);
  }
  return 0;
}

const uint32_t* TavroRtcNsx_NoiseEstimate(const TavroRtcNsxInstance* s, int* q) {
  if (q) *q = 11;
  if (s == nullptr || !s->initialised) return nullptr;
  if (q) *q = 11 + s->prev_noise_q;
  return s->prev_noise;
}

int TavroRtcNsx_BinCount() { return kNsxMaxBins; }

float TavroRtcNsx_SpeechToNoiseLevel(const TavroRtcNsxInstance* s) {
  return s ? s->speech_to_noise_level : 31.f;
}

float TavroRtcNsx_ResidualNoiseLevel(const TavroRtcNsxInstance* s) {
  return s ? s->residual_noise_level : 1.f;
}

int16_t TavroRtcNsx_LastGainFloor(const TavroRtcNsxInstance* s) { return s->gain_floor; }
int TavroRtcNsx_LastSoftGains(const TavroRtcNsxInstance* s) { return s->soft_gains; }
const uint16_t* TavroRtcNsx_LastGains(const TavroRtcNsxInstance* s) { return s->last_gain; }
int16_t TavroRtcNsx_LastUpperBandGain(const TavroRtcNsxInstance* s) { return s->upper_gain; }
