#include "aecm/echo_control_mobile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aecm/aecm_core.h"
#include "common_audio/signal_processing/include/ring_buffer.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

using TavroRTC::kAecmFrameLen;
using TavroRTC::kAecmPartLen1;
using TavroRTC::TavroRtcAecmCore;

namespace {

constexpr int16_t kInitCheck = 42;
constexpr int kBufSizeFrames = 50;
constexpr int kFarBufSamples = kBufSizeFrames * kAecmFrameLen;  // 4000

}  // namespace

struct TavroRtcAecmInstance {
  int32_t sample_rate;
  int16_t start_frames;
  int16_t last_far[2][kAecmFrameLen];
  int16_t last_far_high[2][kAecmFrameLen];
  int16_t init_flag;
  int16_t stable_count;
  int16_t delay_sum;
  int16_t first_delay;
  int16_t check_calls;
  int16_t delay_ms;
  int32_t startup;
  int32_t checking_delay;
  int16_t routing_mode;
  TavroRtc_RingBuffer* far_fifo;
  TavroRtc_RingBuffer* far_fifo_high;
  int32_t last_error;
  TavroRtcAecmCore* core;
};

int TavroRtcAecm_CreateInstance(TavroRtcAecmInstance** aecm_inst) {
  if (aecm_inst == nullptr) return -1;
  auto* self = new (std::nothrow) TavroRtcAecmInstance;
  *aecm_inst = self;
  if (self == nullptr) return -1;
  std::memset(self, 0, sizeof(*self));
  TavroRtcSpl_InitFunctionTable();
  if (TavroRTC::TavroRtcAecm_CreateCore(&self->core) == -1 ||
      (self->far_fifo = TavroRtc_RingBufferCreate(kFarBufSamples, sizeof(int16_t))) == nullptr ||
      (self->far_fifo_high = TavroRtc_RingBufferCreate(kFarBufSamples, sizeof(int16_t))) ==
          nullptr) {
    TavroRtcAecm_FreeInstance(self);
    *aecm_inst = nullptr;
    return -1;
  }
  self->init_flag = 0;
  self->last_error = 0;
  return 0;
}

int TavroRtcAecm_FreeInstance(TavroRtcAecmInstance* self) {
  if (self == nullptr) return -1;
  if (self->core) TavroRTC::TavroRtcAecm_FreeCore(self->core);
  TavroRtc_RingBufferFree(self->far_fifo);
  TavroRtc_RingBufferFree(self->far_fifo_high);
  delete self;
  return 0;
}

int TavroRtcAecm_InitInstance(TavroRtcAecmInstance* self, int32_t sample_rate) {
  if (self == nullptr) return -1;
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) {
    self->last_error = kAecmBadParameterError;
    return -1;
  }
  const int core_rate = sample_rate == 8000 ? 8000 : 16000;
  self->sample_rate = core_rate;
  if (TavroRTC::TavroRtcAecm_InitCore(self->core, core_rate) == -1) {
    self->last_error = kAecmUnspecifiedError;
    return -1;
  }
  if (TavroRtc_RingBufferInit(self->far_fifo) == -1 ||
      TavroRtc_RingBufferInit(self->far_fifo_high) == -1) {
    self->last_error = kAecmUnspecifiedError;
    return -1;
  }
  std::memset(self->last_far, 0, sizeof(self->last_far));
  std::memset(self->last_far_high, 0, sizeof(self->last_far_high));
  self->init_flag = kInitCheck;
  self->startup = 1;
  self->checking_delay = 1;
  self->stable_count = self->delay_sum = self->first_delay = self->check_calls = 0;
  self->start_frames = 0;
  TavroRtcAecmSettings defaults = {1, 3, 0, 0};
  if (TavroRtcAecm_SetSettings(self, defaults) == -1) {
    self->last_error = kAecmUnspecifiedError;
    return -1;
  }
  return 0;
}

int TavroRtcAecm_PushFarend(TavroRtcAecmInstance* self, const int16_t* farend, int16_t samples,
                            const int16_t* farend_high) {
  if (self == nullptr) return -1;
  if (farend == nullptr) {
    self->last_error = kAecmNullPointerError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecmUninitializedError;
    return -1;
  }
  if (samples != 80 && samples != 160) {
    self->last_error = kAecmBadParameterError;
    return -1;
  }
  TavroRtc_RingBufferWrite(self->far_fifo, farend, samples);
  if (farend_high) TavroRtc_RingBufferWrite(self->far_fifo_high, farend_high, samples);
  return 0;
}

namespace {

void StartupPhase(TavroRtcAecmInstance* self, int16_t samples, bool high) {
  const int multiple = self->core->mult;
  const int frames = samples / kAecmFrameLen;
  const int blocks = frames / multiple;
  const int filled =
      static_cast<int>(TavroRtc_RingBufferAvailableRead(self->far_fifo)) / kAecmFrameLen;
  if (self->checking_delay) {
    self->check_calls++;
    if (self->stable_count == 0) {
      self->first_delay = self->delay_ms;
      self->delay_sum = 0;
    }
    const double limit = std::fmax(0.2 * self->delay_ms, 8.0);
    if (std::fabs(static_cast<double>(self->first_delay - self->delay_ms)) < limit) {
      self->stable_count++;
      self->delay_sum = static_cast<int16_t>(self->delay_sum + self->delay_ms);
      if (blocks * self->stable_count > 5) {
        const int v = 3 * self->delay_sum * multiple / (self->stable_count * 40);
        self->start_frames = static_cast<int16_t>(v < kBufSizeFrames ? v : kBufSizeFrames);
        self->checking_delay = 0;
      }
    } else {
      self->stable_count = 0;
    }
    if (self->checking_delay && blocks * self->check_calls > 50) {
      const int v = 3 * self->delay_ms * multiple / 40;
      self->start_frames = static_cast<int16_t>(v < kBufSizeFrames ? v : kBufSizeFrames);
      self->checking_delay = 0;
    }
    if (self->checking_delay) return;
  }
  if (filled == self->start_frames) {
    self->startup = 0;
  } else if (filled > self->start_frames) {
    const int drop =
        (filled - self->start_frames) * kAecmFrameLen +
        static_cast<int>(TavroRtc_RingBufferAvailableRead(self->far_fifo)) % kAecmFrameLen;
    TavroRtc_RingBufferMoveReadPos(self->far_fifo, drop);
    if (high) {
      const int avail_h = static_cast<int>(TavroRtc_RingBufferAvailableRead(self->far_fifo_high));
      const int keep = self->start_frames * kAecmFrameLen;
      if (avail_h > keep) TavroRtc_RingBufferMoveReadPos(self->far_fifo_high, avail_h - keep);
    }
    self->startup = 0;
  }
}

}  // namespace

int TavroRtcAecm_ProcessNearend(TavroRtcAecmInstance* self, const int16_t* nearend_noisy,
                                const int16_t* nearend_clean, int16_t* out, int16_t samples,
                                int16_t delay_ms, const int16_t* nearend_high, int16_t* out_high) {
  if (self == nullptr) return -1;
  if (nearend_noisy == nullptr || out == nullptr) {
    self->last_error = kAecmNullPointerError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecmUninitializedError;
    return -1;
  }
  if (samples != 80 && samples != 160) {
    self->last_error = kAecmBadParameterError;
    return -1;
  }
  const bool high = nearend_high != nullptr && out_high != nullptr;
  int retval = 0;
  int delay = delay_ms;
  if (delay < 0) {
    delay = 0;
    self->last_error = kAecmBadParameterWarning;
    retval = -1;
  } else if (delay > 500) {
    delay = 500;
    self->last_error = kAecmBadParameterWarning;
    retval = -1;
  }
  self->delay_ms = static_cast<int16_t>(delay + 10);

  if (self->startup) {
    const int16_t* src = nearend_clean ? nearend_clean : nearend_noisy;
    if (src != out) std::memmove(out, src, sizeof(int16_t) * samples);
    if (high && nearend_high != out_high) {
      std::memmove(out_high, nearend_high, sizeof(int16_t) * samples);
    }
    StartupPhase(self, samples, high);
    return retval;
  }

  const int frames = samples / kAecmFrameLen;
  for (int i = 0; i < frames; ++i) {
    const int16_t* far_ptr = self->last_far[i];
    const int16_t* far_high_ptr = nullptr;
    if (TavroRtc_RingBufferAvailableRead(self->far_fifo) >= static_cast<size_t>(kAecmFrameLen)) {
      TavroRtc_RingBufferRead(self->far_fifo, nullptr, self->last_far[i], kAecmFrameLen);
      if (high) {
        TavroRtc_RingBufferRead(self->far_fifo_high, nullptr, self->last_far_high[i],
                                kAecmFrameLen);
      }
    }
    if (high) far_high_ptr = self->last_far_high[i];
    const int off = i * kAecmFrameLen;
    if (TavroRTC::TavroRtcAecm_ProcessFrame(self->core, far_ptr, far_high_ptr, nearend_noisy + off,
                                            out + off, high ? nearend_high + off : nullptr,
                                            high ? out_high + off : nullptr) == -1) {
      return -1;
    }
  }
  return retval;
}

int TavroRtcAecm_SetSettings(TavroRtcAecmInstance* self, TavroRtcAecmSettings settings) {
  if (self == nullptr) return -1;
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecmUninitializedError;
    return -1;
  }
  if (static_cast<uint16_t>(settings.comfortNoise) > 1) {
    self->last_error = kAecmBadParameterError;
    return -1;
  }
  self->core->cng_mode = settings.comfortNoise;
  if (static_cast<uint16_t>(settings.echoCheck) > 1) {
    self->last_error = kAecmBadParameterError;
    return -1;
  }
  self->core->echo_check_enabled = settings.echoCheck;
  TavroRTC::TavroRtcAecm_ResetEchoCheck(self->core);
  self->core->magic_id = settings.magicId;
  if (static_cast<uint16_t>(settings.routingMode) > 4) {
    self->last_error = kAecmBadParameterError;
    return -1;
  }
  self->routing_mode = settings.routingMode;
  self->core->routing_mode = settings.routingMode;
  return 0;
}

int TavroRtcAecm_GetSettings(TavroRtcAecmInstance* self, TavroRtcAecmSettings* settings) {
  if (self == nullptr) return -1;
  if (settings == nullptr) {
    self->last_error = kAecmNullPointerError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecmUninitializedError;
    return -1;
  }
  settings->comfortNoise = self->core->cng_mode;
  settings->routingMode = self->routing_mode;
  settings->echoCheck = self->core->echo_check_enabled;
  return 0;
}

namespace {

int CheckEchoPathCall(TavroRtcAecmInstance* self, const void* path, size_t bytes) {
  if (self == nullptr) return -1;
  if (path == nullptr) {
    self->last_error = kAecmNullPointerError;
    return -1;
  }
  if (bytes != TavroRtcAecm_EchoPathBytes()) {
    self->last_error = kAecmBadParameterError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecmUninitializedError;
    return -1;
  }
  return 0;
}

}  // namespace

int TavroRtcAecm_LoadEchoPath(TavroRtcAecmInstance* self, const void* echo_path,
                              size_t size_bytes) {
  if (CheckEchoPathCall(self, echo_path, size_bytes) != 0) return -1;
  int16_t path[kAecmPartLen1];
  std::memcpy(path, echo_path, sizeof(path));
  TavroRTC::TavroRtcAecm_InitEchoPathCore(self->core, path);
  return 0;
}

int TavroRtcAecm_SaveEchoPath(TavroRtcAecmInstance* self, void* echo_path, size_t size_bytes) {
  if (CheckEchoPathCall(self, echo_path, size_bytes) != 0) return -1;
  std::memcpy(echo_path, self->core->channel_stored, sizeof(self->core->channel_stored));
  return 0;
}

size_t TavroRtcAecm_EchoPathBytes() { return sizeof(int16_t) * kAecmPartLen1; }

int TavroRtcAecm_GetEchoState(TavroRtcAecmInstance* self, int32_t* state) {
  if (self == nullptr || state == nullptr) return -1;
  *state = TavroRTC::TavroRtcAecm_echo_state(self->core);
  return 0;
}

int TavroRtcAecm_SuppressionLevel(TavroRtcAecmInstance* self) {
  if (self == nullptr) return -1;
  const float a = self->core->supp_avg_before;
  const float d = self->core->supp_avg_after;
  if (!(a > 0) || !(d > 0)) return 0;
  const int before = static_cast<int>(10 * std::log10(std::sqrt(a / 40)));
  const int after = static_cast<int>(10 * std::log10(std::sqrt(d / 40)));
  return before - after;
}

int TavroRtcAecm_GetLastError(TavroRtcAecmInstance* self) {
  return self == nullptr ? -1 : self->last_error;
}

TavroRTC::TavroRtcAecmCore* TavroRtcAecm_GetCore(TavroRtcAecmInstance* self) {
  return self == nullptr ? nullptr : self->core;
}
