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

// The encoder library's own adaptive-quantisation offsets of a 4:2:0
// picture, one per macroblock in raster order: its variance (1) and
// auto-variance (2) modes from each macroblock's AC energy over luma and both
// chroma planes, edges repeated; zeros for other modes or strength 0. The
// library keeps its offsets to itself, so its formula is redone here (the
// variance mode with an exact log2 where the library uses a table).
void LibraryAqOffsets(const uint8_t* const planes[3], const int strides[3], int width, int height,
                      int aq_mode, float strength, std::vector<float>* out);

// What the mixed scenario adds per macroblock to the library's offsets `own`
// so that they become its own: a class 1 frame gets 0 everywhere; a class 2
// frame gives flat macroblocks 0, natural ones (o + b) x 1.5 and text-like
// ones (o - a) x c x 1.5 (a the text-like maximum, b and c from the sums of
// both classes), each limited to the quantiser range. False for a class 3
// frame, whose offsets stay as the library made them.
bool MixedQuantOffsets(const ScreenAnalysis& analysis, int frame_class, const std::vector<float>& own,
                       std::vector<float>* add);

}  // namespace avc_enc
}  // namespace TavroRTC
