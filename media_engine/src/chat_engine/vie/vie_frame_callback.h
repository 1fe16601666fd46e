// A consumer of a frame provider's pictures.
#pragma once

#include <cstdint>

#include "common_video/interface/i420_video_frame.h"

namespace TavroRTC {

class ViEFrameCallback {
 public:
  ViEFrameCallback() = default;
  // id: the provider's id, or the target observer id of a targeted delivery.
  virtual void DeliverFrame(int32_t id, I420VideoFrame* frame, int32_t num_csrcs = 0,
                            const uint32_t* csrcs = nullptr) = 0;
  // False makes the provider skip an untargeted picture.
  virtual bool IsTextureSupported(I420VideoFrame* frame) = 0;
  virtual void DelayChanged(int32_t id, int32_t delay_ms) = 0;
  // 0 when the three values are valid.
  virtual int32_t GetPreferedFrameSettings(int32_t* width, int32_t* height,
                                           int32_t* frame_rate) = 0;
  virtual void ProviderDestroyed(int32_t id) = 0;
  virtual ~ViEFrameCallback() = default;

  // Written by the provider when the consumer registers.
  int32_t observer_id = -1;
};

}  // namespace TavroRTC
