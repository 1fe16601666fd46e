#include "post_decode_vad.h"

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/vad/include/vad.h"

namespace TavroRTC {

PostDecodeVad::~PostDecodeVad() {
  if (vad_instance_) TavroRtcVad_FreeInstance(vad_instance_);
}

void PostDecodeVad::Enable() {
  if (!vad_instance_) {
    if (TavroRtcVad_CreateInstance(&vad_instance_) != 0 || !vad_instance_) {
      vad_instance_ = nullptr;
      enabled_ = false;
      running_ = false;
      return;
    }
  }
  Restart(sample_rate_hz_);
  enabled_ = true;
}

void PostDecodeVad::Disable() {
  enabled_ = false;
  running_ = false;
}

void PostDecodeVad::Restart(int sample_rate_hz) {
  running_ = false;
  sample_rate_hz_ = sample_rate_hz;
  if (vad_instance_) {
    TavroRtcVad_InitInstance(vad_instance_);
    TavroRtcVad_SetAggressiveness(vad_instance_, 2);
    running_ = true;
  }
}

void PostDecodeVad::Analyse(const int16_t* signal, int length, int speech_type, bool sid_frame,
                            int fs_hz) {
  if (!vad_instance_ || !enabled_) return;
  if (speech_type == 2 || sid_frame) {
    active_speech_ = true;
    sid_counter_ = 0;
  } else {
    if (!running_) ++sid_counter_;
    if (sid_counter_ >= kVadAutoEnable) Restart(sample_rate_hz_);
  }
  if (length < 0) return;
  if (length == 0) {
    passive_frame_count_ = 0;
    return;
  }
  if (running_) {
    active_speech_ = false;
    int offset = 0;
    for (int ms = 30; ms >= 10; ms -= 10) {
      const int frame = fs_hz * ms / 1000;
      if (frame <= 0) continue;
      while (length - offset >= frame) {
        if (TavroRtcVad_ProcessFrame(vad_instance_, fs_hz, signal + offset,
                                     static_cast<size_t>(frame)) == 1) {
          active_speech_ = true;
        }
        offset += frame;
      }
    }
  }
  if (!sid_frame) {
    TavroRtcSpl_InitFunctionTable();
    const int32_t energy = TavroRtcSpl_ScaledDotProduct(signal, signal, length, 10);
    const int16_t peak = TavroRtcSpl_PeakAbsW16(signal, length);
    if (!active_speech_) {
      passive_frame_count_ = 2;
    } else if (peak <= 324 && static_cast<float>(energy) / static_cast<float>(length) < 1.049f) {
      passive_frame_count_ = 1;
    } else {
      passive_frame_count_ = 0;
    }
  }
}

}  // namespace TavroRTC
