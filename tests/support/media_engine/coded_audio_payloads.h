// A remote sender's audio in the engine's payload format: a tone coded as
// Opus frames (16 kHz, 20 ms) by the engine's Opus wrapper and packed by the
// engine's packet assembler, two frames per packet behind the flags, level
// and frame-count bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace me_test {

class TonePayloads {
 public:
  static constexpr uint8_t kPayloadType = 120;  // OPUS, 16 kHz
  static constexpr int kRate = 16000;
  static constexpr int kFrameSamples = 320;
  static constexpr int kPacketMs = 40;

  // amplitude: of full scale (0.25 is -12 dBFS).
  TonePayloads(double hz, double amplitude);
  ~TonePayloads();
  TonePayloads(const TonePayloads&) = delete;
  TonePayloads& operator=(const TonePayloads&) = delete;

  bool ok() const;
  // The next packet's payload and its first frame's time stamp; empty when
  // the encoder failed.
  std::string Next(uint32_t* timestamp);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A tone (the same in every channel) coded by the engine's codec wrappers,
// one payload per packet: Opus frames of 20 ms at `rate`, or AAC-LC access
// units of 1024 samples at 48 kHz. Empty when the encoder cannot be opened.
std::vector<std::string> OpusTone(int rate, int channels, int frames, double hz, double amplitude,
                                  int bitrate_bps);
std::vector<std::string> AacLcTone(int channels, int units, double hz, double amplitude);

// Level (dBFS of a full-scale sine) of `hz` in mono samples, single-bin DFT.
double ToneLevelDb(const std::vector<int16_t>& samples, int rate, double hz);
// The strongest frequency within ±20 Hz of `around`, in 0.5 Hz steps.
double TonePeakHz(const std::vector<int16_t>& samples, int rate, double around);
// The `length` samples from `from` on (in 20 ms steps) where `hz` is
// strongest: received audio's longest undisturbed stretch, where a busy
// machine's late packets left gaps elsewhere. Shorter when there is less.
std::vector<int16_t> StrongestToneStretch(const std::vector<int16_t>& samples, size_t from, size_t length,
                                          int rate, double hz);

}  // namespace me_test
}  // namespace tavro
