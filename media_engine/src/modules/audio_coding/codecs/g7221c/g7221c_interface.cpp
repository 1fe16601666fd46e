#include "modules/audio_coding/codecs/g7221c/g7221c_interface.h"

#include "system_wrappers/interface/trace.h"

namespace {

void traceUnavailable() {
  TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceAudioCoding, -1,
                       "G.722.1 Annex C codec not available");
}

}  // namespace

extern "C" {

int16_t TavroRtcG7221C_CreateEncoder(TavroRtcG7221CEncInst** inst) {
  if (inst) *inst = nullptr;
  traceUnavailable();
  return -1;
}

int16_t TavroRtcG7221C_EncoderInit(TavroRtcG7221CEncInst*, int32_t) { return -1; }
int16_t TavroRtcG7221C_FreeEncoder(TavroRtcG7221CEncInst*) { return -1; }
int16_t TavroRtcG7221C_Encode(TavroRtcG7221CEncInst*, const int16_t*, int16_t, int16_t*) {
  return -1;
}

int16_t TavroRtcG7221C_CreateDecoder(TavroRtcG7221CDecInst** inst) {
  if (inst) *inst = nullptr;
  traceUnavailable();
  return -1;
}

int16_t TavroRtcG7221C_DecoderInit(TavroRtcG7221CDecInst*, int32_t) { return -1; }
int16_t TavroRtcG7221C_DecoderInit24(TavroRtcG7221CDecInst*) { return -1; }
int16_t TavroRtcG7221C_DecoderInit32(TavroRtcG7221CDecInst*) { return -1; }
int16_t TavroRtcG7221C_DecoderInit48(TavroRtcG7221CDecInst*) { return -1; }
int16_t TavroRtcG7221C_FreeDecoder(TavroRtcG7221CDecInst*) { return -1; }
int16_t TavroRtcG7221C_Decode(TavroRtcG7221CDecInst*, const int16_t*, int16_t, int16_t*) {
  return -1;
}

}  // extern "C"
