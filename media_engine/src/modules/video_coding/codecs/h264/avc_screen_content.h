// Screen-content analysis of the input luma: each macroblock is text-like
// (0), flat (1) or natural (2) from its colour count and AC energy, and the
// frame gets a class (1 flat, 2 mixed, 3 natural) from the count of natural
// macroblocks.
#pragma once

#include <cstdint>
#include <vector>

namespace TavroRTC {
namespace avc_enc {

struct ScreenAnalysis {
  int mb_width = 0;
  int mb_height = 0;
  std::vector<uint32_t> energy;   // sum p^2 - (sum p)^2 / 256 per macroblock
  std::vector<int32_t> colours;   // luma values held by 3 or more pixels
  std::vector<int32_t> group_colours;
  std::vector<int32_t> mb_class;
  int natural = 0;  // macroblocks of class 2
};

// Pixels beyond the picture repeat its last row and column, as the encoder
// pads its frames.
void AnalyseScreenContent(const uint8_t* luma, int stride, int width, int height,
                          ScreenAnalysis* out);

// 3 when natural >= d / 4, 1 when natural < d / 10, else 2; d = (width / 16)
// x (height / 16).
int FrameContentClass(int natural, int width, int height);

}  // namespace avc_enc
}  // namespace TavroRTC
