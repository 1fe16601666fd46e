// The detector's public calls: instance lifetime, mode and rate dispatch.
#include "common_audio/vad/include/vad.h"

#include <initializer_list>
#include <new>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/vad/include/vad_core.h"

int TavroRtcVad_CreateInstance(TavroRtcVadInstance** handle) {
  if (handle == nullptr) return -1;
  *handle = nullptr;
  TavroRtcVadInstance* self = new (std::nothrow) TavroRtcVadInstance();
  if (self == nullptr) return -1;
  TavroRtcSpl_InitFunctionTable();
  self->init_flag = 0;
  self->frame_energy = 1.0f;
  *handle = self;
  return 0;
}

int TavroRtcVad_FreeInstance(TavroRtcVadInstance* handle) {
  if (handle == nullptr) return -1;
  delete handle;
  return 0;
}

int TavroRtcVad_InitInstance(TavroRtcVadInstance* handle) {
  return TavroRtcVad_InitDetectorState(handle);
}

int TavroRtcVad_SetAggressiveness(TavroRtcVadInstance* handle, int mode) {
  if (handle == nullptr || handle->init_flag != kTavroRtcVadInitMarker) return -1;
  return TavroRtcVad_SetModeTables(handle, mode);
}

int TavroRtcVad_ValidRateAndFrameLength(int rate_hz, size_t length) {
  if (rate_hz != 8000 && rate_hz != 16000 && rate_hz != 32000 && rate_hz != 48000) return -1;
  const size_t per_ms = static_cast<size_t>(rate_hz / 1000);
  for (size_t ms : {10u, 20u, 30u}) {
    if (length == per_ms * ms) return 0;
  }
  return -1;
}

int TavroRtcVad_ProcessFrame(TavroRtcVadInstance* handle, int rate_hz, const int16_t* frame,
                             size_t length) {
  if (handle == nullptr || handle->init_flag != kTavroRtcVadInitMarker || frame == nullptr) {
    return -1;
  }
  if (TavroRtcVad_ValidRateAndFrameLength(rate_hz, length) != 0) return -1;
  const int n = static_cast<int>(length);
  int result = 0;
  switch (rate_hz) {
    case 48000:
      result = TavroRtcVad_Decide48kHz(handle, frame, n);
      break;
    case 32000:
      result = TavroRtcVad_Decide32kHz(handle, frame, n);
      break;
    case 16000:
      result = TavroRtcVad_Decide16kHz(handle, frame, n);
      break;
    default:
      result = TavroRtcVad_Decide8kHz(handle, frame, n);
      break;
  }
  return result > 0 ? 1 : 0;
}
