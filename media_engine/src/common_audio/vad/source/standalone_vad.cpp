#include "common_audio/vad/include/standalone_vad.h"

#include <algorithm>

#include "common_audio/vad/include/vad.h"

namespace TavroRTC {

std::unique_ptr<StandaloneVad> StandaloneVad::Create() {
  TavroRtcVadInstance* vad = nullptr;
  if (TavroRtcVad_CreateInstance(&vad) != 0) return nullptr;
  if (TavroRtcVad_InitInstance(vad) != 0 || TavroRtcVad_SetAggressiveness(vad, 3) != 0) {
    TavroRtcVad_FreeInstance(vad);
    return nullptr;
  }
  return std::unique_ptr<StandaloneVad>(new StandaloneVad(vad));
}

StandaloneVad::StandaloneVad(TavroRtcVadInstance* vad) : vad_(vad) {}

StandaloneVad::~StandaloneVad() { TavroRtcVad_FreeInstance(vad_); }

int StandaloneVad::AddAudio(const int16_t* data, size_t length) {
  if (length != kChunk || data == nullptr) return -1;
  if (index_ + kChunk > kCapacity) index_ = 0;
  std::copy(data, data + kChunk, buffer_ + index_);
  index_ += kChunk;
  return 0;
}

int StandaloneVad::GetActivity(double* p, size_t length_p) {
  if (index_ == 0) return -1;
  const size_t chunks = index_ / kChunk;
  if (length_p < chunks || p == nullptr) return -1;
  const int decision = TavroRtcVad_ProcessFrame(vad_, 16000, buffer_, index_);
  if (decision < 0) return -1;
  p[0] = decision == 1 ? 0.5 : 0.01;
  for (size_t i = 1; i < chunks; ++i) p[i] = p[0];
  index_ = 0;
  return decision;
}

}  // namespace TavroRTC
