#include "media_engine/coded_audio_payloads.h"

#include <algorithm>
#include <cmath>

#include "chat_engine/audio_engine/packet_assembler.h"
#include "modules/audio_coding/codecs/aac/aac_interface.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"

namespace tavro {
namespace me_test {
namespace {
constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> InterleavedTone(double hz, int rate, int channels, size_t frames,
                                     double amplitude) {
  std::vector<int16_t> out(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
    for (int ch = 0; ch < channels; ++ch) {
      out[i * channels + ch] = static_cast<int16_t>(std::lround(32767 * v));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> OpusTone(int rate, int channels, int frames, double hz, double amplitude,
                                  int bitrate_bps) {
  std::vector<std::string> out;
  TavroRtcOpusEncInst* enc = nullptr;
  if (TavroRtcOpus_EncoderCreate(&enc, rate, channels, 1) != 0) return out;
  TavroRtcOpus_SetBitRate(enc, bitrate_bps);
  const int frame = rate / 50;
  const std::vector<int16_t> pcm =
      InterleavedTone(hz, rate, channels, static_cast<size_t>(frame) * frames, amplitude);
  std::vector<uint8_t> packet(1500);
  for (int f = 0; f < frames; ++f) {
    const int16_t n = TavroRtcOpus_Encode(enc, &pcm[static_cast<size_t>(f) * frame * channels],
                                          static_cast<int16_t>(frame), 1500, packet.data());
    if (n <= 0) break;
    out.emplace_back(reinterpret_cast<const char*>(packet.data()), n);
  }
  TavroRtcOpus_EncoderFree(enc);
  return out;
}

std::vector<std::string> AacLcTone(int channels, int units, double hz, double amplitude) {
  std::vector<std::string> out;
  TavroRtcFDKAACEncInst* enc = nullptr;
  if (TavroRtcFDKAAC_CreateEncoder(&enc, 96000 * channels) != 0) return out;
  if (TavroRtcFDKAAC_EncoderInit(enc, 2, 48000, static_cast<int16_t>(channels)) != 0) {
    TavroRtcFDKAAC_FreeEncoder(enc);
    return out;
  }
  // The encoder holds back a few frames: code some more than asked for.
  const size_t step = 1024u * channels;
  const std::vector<int16_t> pcm =
      InterleavedTone(hz, 48000, channels, 1024u * (units + 8), amplitude);
  std::vector<uint8_t> au(2048);
  for (size_t pos = 0; out.size() < static_cast<size_t>(units) && pos + step <= pcm.size();
       pos += step) {
    const int16_t n =
        TavroRtcFDKAAC_Encode(enc, &pcm[pos], static_cast<int16_t>(step), 0, au.data());
    if (n < 0) break;
    if (n > 0) out.emplace_back(reinterpret_cast<const char*>(au.data()), n);
  }
  TavroRtcFDKAAC_FreeEncoder(enc);
  return out;
}

struct TonePayloads::State {
  TavroRtcOpusEncInst* encoder = nullptr;
  TavroRTC::PacketAssembler assembler;
  double hz = 0, amplitude = 0;
  int n = 0;
  uint32_t ts = 0;
};

TonePayloads::TonePayloads(double hz, double amplitude) : state_(new State) {
  state_->hz = hz;
  state_->amplitude = amplitude;
  if (TavroRtcOpus_EncoderCreate(&state_->encoder, kRate, 1, 0) != 0) state_->encoder = nullptr;
  state_->assembler.SetParameters(2, 2, 1);
}

TonePayloads::~TonePayloads() {
  if (state_->encoder) TavroRtcOpus_EncoderFree(state_->encoder);
}

bool TonePayloads::ok() const { return state_->encoder != nullptr; }

std::string TonePayloads::Next(uint32_t* timestamp) {
  State& s = *state_;
  if (!s.encoder) return {};
  for (int guard = 0; guard < 8; ++guard) {
    int16_t pcm[kFrameSamples];
    for (int i = 0; i < kFrameSamples; ++i, ++s.n)
      pcm[i] = static_cast<int16_t>(std::lround(s.amplitude * 32767 * std::sin(2 * kPi * s.hz * s.n / kRate)));
    uint8_t coded[400];
    const int16_t bytes = TavroRtcOpus_Encode(s.encoder, pcm, kFrameSamples, sizeof coded, coded);
    if (bytes <= 0) return {};
    s.assembler.InsertFrame(TavroRTC::kAudioFrameSpeech, kPayloadType, s.ts, coded, static_cast<uint16_t>(bytes));
    s.ts += kFrameSamples;
    uint8_t buffer[1024];
    uint8_t type = 0;
    int16_t frameType = 0;
    const int written = s.assembler.GetPacketToSend(buffer, sizeof buffer, type, frameType, *timestamp);
    if (written < 0) return {};
    if (written == 0) continue;
    std::string payload = {'\x00', '\x28', '\x20'};  // speech, level, two frames
    payload.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
    return payload;
  }
  return {};
}

double ToneLevelDb(const std::vector<int16_t>& s, int rate, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    re += s[i] / 32768.0 * std::cos(2 * kPi * hz * i / rate);
    im -= s[i] / 32768.0 * std::sin(2 * kPi * hz * i / rate);
  }
  if (s.empty()) return -200;
  return 20 * std::log10(2 * std::sqrt(re * re + im * im) / static_cast<double>(s.size()) + 1e-12);
}

std::vector<int16_t> StrongestToneStretch(const std::vector<int16_t>& s, size_t from, size_t length, int rate,
                                          double hz) {
  if (from + length > s.size()) return std::vector<int16_t>(s.begin() + std::min(from, s.size()), s.end());
  size_t best = from;
  double level = -1e9;
  for (size_t at = from; at + length <= s.size(); at += static_cast<size_t>(rate / 50)) {
    const double l = ToneLevelDb(std::vector<int16_t>(s.begin() + at, s.begin() + at + length), rate, hz);
    if (l > level) {
      level = l;
      best = at;
    }
  }
  return std::vector<int16_t>(s.begin() + best, s.begin() + best + length);
}

double TonePeakHz(const std::vector<int16_t>& s, int rate, double around) {
  double best = around, level = -1e9;
  for (double f = around - 20; f <= around + 20; f += 0.5) {
    const double db = ToneLevelDb(s, rate, f);
    if (db > level) level = db, best = f;
  }
  return best;
}

}  // namespace me_test
}  // namespace tavro
