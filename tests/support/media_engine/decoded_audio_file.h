// An audio file read back through libavformat/libavcodec: its container,
// rate, channels and the first channel's samples; and the strongest tone
// near a frequency.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavro {
namespace me_test {

struct Decoded {
  std::string format;
  int rate = 0;
  int channels = 0;
  std::vector<double> samples;  // first channel, full scale 1.0
};

// Opens the file with libavformat and decodes its first audio stream.
Decoded DecodeFile(const std::string& path);

// The strongest component within 10 Hz of center_hz, in 0.5 Hz steps.
double PeakFrequency(const std::vector<double>& s, int rate, size_t start, size_t length,
                     double center_hz = 1000.0);

}  // namespace me_test
}  // namespace tavro
