#include "dtmf_tone_generator.h"

#include <cmath>


namespace TavroRTC {

namespace {

constexpr int kRates[4] = {8000, 16000, 32000, 48000};
constexpr double kPi = 3.14159265358979323846;

// Low tone per row, high tone per column of the keypad.
constexpr double kLowHz[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                               852, 852, 941, 941, 697, 770, 852, 941};
constexpr double kHighHz[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                                1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};

struct Tables {
  int16_t coeff_low[4][16];
  int16_t coeff_high[4][16];
  int16_t init_low[4][16];
  int16_t init_high[4][16];
  int16_t amplitude[37];
  Tables() {
    for (int r = 0; r < 4; ++r) {
      for (int e = 0; e < 16; ++e) {
        coeff_low[r][e] = DtmfToneGenerator::Coefficient(r, kLowHz[e]);
        coeff_high[r][e] = DtmfToneGenerator::Coefficient(r, kHighHz[e]);
        init_low[r][e] = DtmfToneGenerator::InitialValue(r, kLowHz[e]);
        init_high[r][e] = DtmfToneGenerator::InitialValue(r, kHighHz[e]);
      }
    }
    for (int a = 0; a <= 36; ++a) amplitude[a] = DtmfToneGenerator::Amplitude(a);
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

int16_t DtmfToneGenerator::Coefficient(int rate_index, double frequency_hz) {
  return static_cast<int16_t>(
      std::lround(32768.0 * std::cos(2.0 * kPi * frequency_hz / kRates[rate_index])));
}

int16_t DtmfToneGenerator::InitialValue(int rate_index, double frequency_hz) {
  return static_cast<int16_t>(
      std::lround(16384.0 * std::sin(2.0 * kPi * frequency_hz / kRates[rate_index])));
}

int16_t DtmfToneGenerator::Amplitude(int attenuation) {
  return static_cast<int16_t>(std::lround(16141.0 * std::pow(10.0, -attenuation / 20.0)));
}

double DtmfToneGenerator::LowToneHz(int event) { return kLowHz[event & 15]; }
double DtmfToneGenerator::HighToneHz(int event) { return kHighHz[event & 15]; }

int DtmfToneGenerator::Init(int fs, int event, int attenuation) {
  initialized_ = false;
  int rate_index;
  switch (fs) {
    case 8000: rate_index = 0; break;
    case 16000: rate_index = 1; break;
    case 32000: rate_index = 2; break;
    case 48000: rate_index = 3; break;
    default: return kParameterError;
  }
  if (static_cast<unsigned>(event) > 15 || static_cast<unsigned>(attenuation) > 36) {
    return kParameterError;
  }
  const Tables& t = GetTables();
  coeff1_ = t.coeff_low[rate_index][event];
  coeff2_ = t.coeff_high[rate_index][event];
  amplitude_ = t.amplitude[attenuation];
  sample_history1_[0] = t.init_low[rate_index][event];
  sample_history1_[1] = 0;
  sample_history2_[0] = t.init_high[rate_index][event];
  sample_history2_[1] = 0;
  initialized_ = true;
  return 0;
}

void DtmfToneGenerator::Reset() { initialized_ = false; }

int DtmfToneGenerator::Generate(int num_samples, AudioMultiVector* output) {
  if (!initialized_) return kNotInitialized;
  if (num_samples < 0 || !output) return kParameterError;
  // A tone event on a stereo stream sounds in every channel.
  output->GrowToSize(static_cast<size_t>(num_samples));
  AudioVector& out = (*output)[0];
  for (int i = 0; i < num_samples; ++i) {
    const int16_t low = static_cast<int16_t>(
        ((coeff1_ * sample_history1_[1] + 8192) >> 14) - sample_history1_[0]);
    sample_history1_[0] = sample_history1_[1];
    sample_history1_[1] = low;
    const int16_t high = static_cast<int16_t>(
        ((coeff2_ * sample_history2_[1] + 8192) >> 14) - sample_history2_[0]);
    sample_history2_[0] = sample_history2_[1];
    sample_history2_[1] = high;
    const int32_t mix = (23171 * low + 32768 * high + 16384) >> 15;
    out[i] = static_cast<int16_t>((mix * amplitude_ + 8192) >> 14);
  }
  for (size_t ch = 1; ch < output->Channels() && num_samples > 0; ++ch) {
    (*output)[ch].OverwriteAt(&out[0], static_cast<size_t>(num_samples), 0);
  }
  return num_samples;
}

}  // namespace TavroRTC
