#include "modules/audio_coding/codecs/silk/silk_interface.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "silk_sdk/silk_sdk.h"
#include "system_wrappers/interface/trace.h"

struct TavroRtcSilkEncInst {
  void* state = nullptr;
  SilkSdkEncControl control{};
};

struct TavroRtcSilkDecInst {
  void* state = nullptr;
  SilkSdkDecControl control{};
};

namespace {

void traceUnavailable() {
  TavroRTC::Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceAudioCoding, -1,
                       "SILK SDK not available");
}

}  // namespace

extern "C" {

int16_t TavroRtcSilk_CreateEncoder(TavroRtcSilkEncInst** inst, int16_t samp_rate,
                                   int16_t bit_rate) {
  if (!inst) return -1;
  *inst = nullptr;
  int32_t size = 0;
  if (SKP_Silk_SDK_Get_Encoder_Size(&size) != 0 || size <= 0) {
    traceUnavailable();
    return -1;
  }
  auto* e = new (std::nothrow) TavroRtcSilkEncInst;
  if (!e) return -1;
  e->state = std::calloc(1, static_cast<size_t>(size));
  if (!e->state || SKP_Silk_SDK_InitEncoder(e->state, &e->control) != 0) {
    if (e->state) traceUnavailable();
    std::free(e->state);
    delete e;
    return -1;
  }
  e->control.API_sampleRate = samp_rate;
  e->control.maxInternalSampleRate = samp_rate;
  e->control.packetSize = samp_rate / 1000 * 20;
  e->control.bitRate = bit_rate;
  e->control.complexity = 0;
  *inst = e;
  return 0;
}

int16_t TavroRtcSilk_EncoderInit(TavroRtcSilkEncInst* inst) { return inst ? 0 : -1; }

int16_t TavroRtcSilk_FreeEncoder(TavroRtcSilkEncInst* inst) {
  if (!inst) return -1;
  std::free(inst->state);
  delete inst;
  return 0;
}

int16_t TavroRtcSilk_Encode(TavroRtcSilkEncInst* inst, const int16_t* speech_in, int16_t len,
                            int16_t max_bytes, int16_t* primary_len, uint8_t* encoded) {
  if (!inst) return -1;
  int16_t bytes = max_bytes;
  int16_t primary = 0;
  if (SKP_Silk_SDK_Encode(inst->state, &inst->control, speech_in, len, encoded, &bytes,
                          &primary) != 0) {
    return -1;
  }
  if (primary_len) *primary_len = primary;
  return bytes;
}

int16_t TavroRtcSilk_CreateDecoder(TavroRtcSilkDecInst** inst, int16_t samp_rate) {
  if (!inst) return -1;
  *inst = nullptr;
  int32_t size = 0;
  if (SKP_Silk_SDK_Get_Decoder_Size(&size) != 0 || size <= 0) {
    traceUnavailable();
    return -1;
  }
  auto* d = new (std::nothrow) TavroRtcSilkDecInst;
  if (!d) return -1;
  d->state = std::calloc(1, static_cast<size_t>(size));
  if (!d->state || SKP_Silk_SDK_InitDecoder(d->state) != 0) {
    if (d->state) traceUnavailable();
    std::free(d->state);
    delete d;
    return -1;
  }
  d->control.API_sampleRate = samp_rate;
  *inst = d;
  return 0;
}

int16_t TavroRtcSilk_DecoderInit(TavroRtcSilkDecInst* inst) { return inst ? 0 : -1; }

int16_t TavroRtcSilk_FreeDecoder(TavroRtcSilkDecInst* inst) {
  if (!inst) return -1;
  std::free(inst->state);
  delete inst;
  return 0;
}

int16_t TavroRtcSilk_Decode(TavroRtcSilkDecInst* inst, const uint8_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type) {
  if (speech_type) *speech_type = 0;
  if (!inst) return -1;
  int16_t samples = 0;
  if (SKP_Silk_SDK_Decode(inst->state, &inst->control, 0, encoded, len, decoded, &samples) != 0) {
    return -1;
  }
  return samples;
}

int16_t TavroRtcSilk_DecodePLC(TavroRtcSilkDecInst* inst, int16_t* decoded, int16_t) {
  if (!inst) return -1;
  int16_t samples = 0;
  if (SKP_Silk_SDK_Decode(inst->state, &inst->control, 1, nullptr, 0, decoded, &samples) != 0) {
    return -1;
  }
  return samples;
}

int16_t TavroRtcSilk_Version(char* version, int16_t len) {
  static const char kText[] = "1.0.9\n";
  const size_t n = sizeof kText - 1;
  if (!version || len <= 0 || n >= static_cast<size_t>(len)) return -1;
  std::memcpy(version, kText, n + 1);
  return 0;
}

}  // extern "C"
