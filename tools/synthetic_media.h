// What a synthetic sender sends: a tone in 10 ms blocks and a moving
// pattern with the sender's uid and a frame counter drawn in, and a
// marker (a white picture and a loud beep at the same sender time) that
// a recording's audio/video sync is measured by.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {
namespace tools {

// Counter and uid are rows of 16 blocks of 16x16 luma samples: row 0 the
// frame counter (the test kit's frame number), row 1 the uid's low 16 bits.
constexpr int kMarkBlock = 16;
constexpr int kMarkBits = 16;
// Narrower or lower pictures carry no readable counter.
constexpr int kMinMarkedWidth = kMarkBits * kMarkBlock;
constexpr int kMinMarkedHeight = 4 * kMarkBlock;
// Luma of the marker picture; the pattern's mean stays far below.
constexpr uint8_t kMarkerLuma = 235;
// The tone's amplitude during the beep, of full scale.
constexpr double kBeepAmplitude = 0.9;

class ToneSource {
 public:
  // amplitude: of full scale; markerAtMs < 0: no beep.
  ToneSource(int rate, double hz, double amplitude, int64_t markerAtMs, int markerMs, int blockMs = 10);
  // The next block (rate * blockMs / 1000 samples, mono).
  const std::vector<int16_t>& next();
  int64_t positionMs() const { return samples_ * 1000 / rate_; }

 private:
  int rate_;
  double hz_, amplitude_;
  int64_t markerFrom_, markerTo_;  // in samples
  int64_t samples_ = 0;
  std::vector<int16_t> block_;
  // One period of a whole-hertz tone at its level (a second at most): a
  // sender's sound costs a copy, not a sine per sample. Empty otherwise.
  std::vector<int16_t> period_;
};

// I420 pictures of the moving pattern, one per call.
class PatternSource {
 public:
  // markerFrame < 0: no white picture.
  PatternSource(int width, int height, uint32_t uid, int64_t markerFrame);
  // Picture `index` into the planes' one buffer (Y, then U, then V).
  // `whole` false changes only its counter (an encoder that reads no more
  // than that), except for the marker picture.
  const std::vector<uint8_t>& draw(int index, bool whole = true);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  uint32_t uid_;
  int64_t markerFrame_;
  std::vector<uint8_t> buffer_;
  bool drawn_ = false;
};

// The uid drawn into a luma plane by PatternSource; -1 when unreadable.
int ReadDrawnUid(const uint8_t* luma, int stride, int width, int height);

}  // namespace tools
}  // namespace tavro
