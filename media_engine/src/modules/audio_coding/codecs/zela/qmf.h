// The 64-tap quadrature mirror filter bank that splits the ZELA
// super-wideband frame into two half-rate bands and merges them again (part
// of a speech codec not available here).
#pragma once

#include <cstdint>

namespace TavroRTC {

constexpr int kZelaQmfAnalysisMemory = 63;
constexpr int kZelaQmfSynthesisMemory = 64;  // only the odd entries carry state
constexpr int kZelaQmfMaxFrame = 640;          // 20 ms at 32 kHz; larger frames do nothing

// N input samples (even, at most 640) into N/2 low and N/2 high samples; M must be 64.
// `memory` holds the last 63 halved inputs, newest first.
void qmf_decomp(const int16_t* input, const int16_t* prototype, int16_t* low, int16_t* high,
                int N, int M, int16_t* memory);
// N/2 samples of each band into N output samples (N a multiple of 4); M must be 64.
void qmf_synth(const int16_t* low, const int16_t* high, const int16_t* prototype, int16_t* out,
               int N, int M, int16_t* low_memory, int16_t* high_memory);

}  // namespace TavroRTC
