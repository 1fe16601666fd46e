// Speech/music classifier over whole 20 ms frames of 16-bit mono audio: per
// call a music probability and an activity probability in 0..1.
#pragma once

#include <cstdint>

struct MusicDetector;

// -1 for a null out or a failed allocation (nothing left allocated).
int MusicDetector_Create(MusicDetector** out);
// -1 for null.
int MusicDetector_Free(MusicDetector* inst);
// 16000, 32000 or 48000, else -1. The same rate again keeps the history.
int MusicDetector_Init(MusicDetector* inst, int32_t sample_rate);
// Whole 20 ms frames of `samples`; -1 (outputs unwritten) before init.
int MusicDetector_Process(MusicDetector* inst, const int16_t* pcm, int16_t samples,
                          float* music_prob, float* activity_prob);
