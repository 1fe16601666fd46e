// The interfaces through which render streams hand pictures on and report
// what they see.
#pragma once

#include <cstdint>

#include "common_video/interface/i420_video_frame.h"

namespace TavroRTC {

class RenderStatsDumper;

// Render stream ids: 4097 is the local picture, reported as user 0.
constexpr uint32_t kLocalRenderStreamId = 4097;

// Receives a render stream's notifications (user = stream id, 0 for 4097).
class VideoRenderListener {
 public:
  virtual ~VideoRenderListener() = default;
  // Two leading slots that render streams never call.
  virtual void OnRenderEventReserved0() {}
  virtual void OnRenderEventReserved1() {}
  virtual void OnFirstFrameRendered(uint32_t stream_id, int width, int height) = 0;
  virtual void OnFrameRendered(uint32_t stream_id, int width, int height, int frame_delay_ms,
                               int64_t buffered_bytes) = 0;
  virtual void OnViewSizeChanged(uint32_t user, int width, int height) = 0;
  virtual void OnFrameSize(uint32_t user, int width, int height) = 0;
  virtual void OnFrameIncoming(uint32_t stream_id) = 0;
  virtual void OnRendererReset(uint32_t user, int value) = 0;
  virtual void OnStreamFrozen(uint32_t stream_id, bool frozen) = 0;
};

// Takes pictures for one output stream.
class VideoRenderCallback {
 public:
  virtual int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) = 0;
  virtual bool QueryViewSizeChange(int* width, int* height) = 0;
  virtual bool QueryRendererReset(int* value) = 0;
  virtual int32_t getRenderType() = 0;
  virtual void setRenderListener(VideoRenderListener* listener) = 0;
  virtual void SetStatisticsDump(RenderStatsDumper* dump) = 0;
  virtual ~VideoRenderCallback() = default;
};

// A picture counts as empty only when it holds plane memory and none is used:
// a texture picture never is.
inline bool IsEmptyPicture(const I420VideoFrame& frame) {
  return frame.texture_handle() == nullptr && frame.IsZeroSize();
}

}  // namespace TavroRTC
