#include "modules/audio_coding/codecs/zela/interface/zela_interface.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace {

void traceUnavailable() {
  TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceAudioCoding, -1,
                       "ZELA codec not available");
}

}  // namespace

extern "C" {

int16_t TavroRtcZela_CreateEncoder(TavroRtcZelaEncInst** inst, int16_t, int32_t) {
  if (inst) *inst = nullptr;
  traceUnavailable();
  return -1;
}

int16_t TavroRtcZela_EncoderInit(TavroRtcZelaEncInst*, int16_t) { return -1; }
int16_t TavroRtcZela_FreeEncoder(TavroRtcZelaEncInst*) { return -1; }
int16_t TavroRtcZela_Encode(TavroRtcZelaEncInst*, const int16_t*, int16_t, int16_t, uint8_t*,
                            int16_t*) {
  return -1;
}

int16_t TavroRtcZela_CreateDecoder(TavroRtcZelaDecInst** inst, int16_t) {
  if (inst) *inst = nullptr;
  traceUnavailable();
  return -1;
}

int16_t TavroRtcZela_DecoderInit(TavroRtcZelaDecInst*) { return -1; }
int16_t TavroRtcZela_FreeDecoder(TavroRtcZelaDecInst*) { return -1; }
int16_t TavroRtcZela_Decode(TavroRtcZelaDecInst*, const uint8_t*, int16_t, int16_t*, int16_t*) {
  return -1;
}

int16_t TavroRtcZela_Version(char* version, int16_t len) {
  static const char kText[] = "1.0.0\n";
  const size_t n = sizeof kText - 1;
  if (!version || len <= 0 || n >= static_cast<size_t>(len)) return -1;
  std::memcpy(version, kText, n + 1);
  return 0;
}

}  // extern "C"
