// Synthetic media of the scripted remote users.
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_SYNTH_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_SYNTH_H

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace scripted {

// "#rrggbb" to limited-range BT.601 YUV.
bool ParseRgbColor(const std::string& text, uint8_t* y, uint8_t* u, uint8_t* v);

// A tightly packed I420 picture.
struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;
  uint8_t* y() { return data.data(); }
  uint8_t* u() { return data.data() + width * height; }
  uint8_t* v() { return u() + chromaWidth() * chromaHeight(); }
  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }
  void resize(int w, int h);
};

// pattern "solid": the colour; "box": the colour with a white square of a
// quarter of the shorter side moving right by 4 pixels per frame; "bars":
// eight vertical bars white, yellow, cyan, green, magenta, red, blue, black.
void DrawPicture(I420Picture* picture, const std::string& pattern, uint8_t y, uint8_t u,
                 uint8_t v, int64_t frameIndex);

// Interleaved 16-bit samples of a sine tone, continuing from sample
// firstSample of the tone (so consecutive calls join without a click).
void AddTone(int16_t* out, int samplesPerChannel, int channels, int sampleRate, int toneHz,
             int volume, int64_t firstSample);

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_SYNTH_H
