// The platform renderer a render module draws through. The only one here is
// the external render implementation over the application's render factory.
#pragma once

#include <cstdint>

#include "modules/video_render/include/video_render_defines.h"

namespace TavroRTC {

class IVideoRender {
 public:
  virtual ~IVideoRender() = default;
  virtual int32_t Init() = 0;
  virtual int32_t ChangeId(int32_t id) = 0;
  virtual int32_t ChangeWindow(void* window) = 0;
  virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order,
                                                       int32_t mode, float left, float top,
                                                       float right, float bottom) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t stream_id) = 0;
  virtual int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order,
                                                    float& left, float& top, float& right,
                                                    float& bottom) const = 0;
  virtual int32_t StartRender() = 0;
  virtual int32_t StopRender() = 0;
  virtual int32_t RenderType() = 0;  // 0 external
  virtual int32_t PreferredVideoType() = 0;
  virtual bool IsFullScreen() = 0;
  virtual int32_t GetGraphicsMemory(uint64_t& total, uint64_t& available) const = 0;
  virtual int32_t GetScreenResolution(uint32_t& width, uint32_t& height) const = 0;
  virtual uint32_t RenderFrameRate(uint32_t stream_id) = 0;
  virtual int32_t SetStreamCropping(uint32_t stream_id, float left, float top, float right,
                                    float bottom) = 0;
  virtual int32_t ConfigureRenderer(uint32_t stream_id, uint32_t z_order, float left, float top,
                                    float right, float bottom) = 0;
  virtual int32_t SetTransparentBackground(bool enable) = 0;
  virtual int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                          uint32_t text_color, uint32_t background_color, float left, float top,
                          float right, float bottom) = 0;
  virtual int32_t SetBitmap(const void* bitmap, uint8_t picture_id, const void* color_key,
                            float left, float top, float right, float bottom) = 0;
  virtual int32_t SetRenderOverflowMode(uint32_t stream_id, int32_t mode) = 0;
  virtual int32_t SetViewOrientation(uint32_t stream_id, int32_t orientation) = 0;
  virtual int32_t SetRotateInfo(int32_t first, int32_t second) = 0;
  virtual int32_t SetCameraOrientation(int32_t first, int32_t second) = 0;
};

}  // namespace TavroRTC
