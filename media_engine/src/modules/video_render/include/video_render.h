// The render module of one output window: one incoming render stream per
// stream id, drawn through the platform renderer (the external render
// implementation for render type 0; other types have none).
#pragma once

#include <cstdint>

#include "modules/utility/interface/module.h"
#include "modules/video_render/include/video_render_defines.h"

namespace TavroRTC {

class VideoRender : public Module {
 public:
  // Type 0 when an application render factory is registered or the type is -1.
  static VideoRender* CreateVideoRender(int32_t id, void* window, bool full_screen,
                                        int32_t render_type);
  static void DestroyVideoRender(VideoRender* module);

  ~VideoRender() override = default;
  virtual void SetRenderListener(VideoRenderListener* listener) = 0;
  // A null name is an empty one (the dump then writes below "/").
  virtual void EnableStatisticsDump(bool enabled, const char* name) = 0;
  virtual int32_t SetRenderOverflowMode(uint32_t stream_id, int32_t mode) = 0;
  virtual int32_t SetViewOrientation(uint32_t stream_id, int32_t orientation) = 0;
  virtual int32_t SetRotateInfo(int32_t first, int32_t second) = 0;
  virtual int32_t SetCameraOrientation(int32_t first, int32_t second) = 0;
  virtual void* Window() = 0;
  virtual int32_t ChangeWindow(void* window) = 0;
  virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order,
                                                       int32_t mode, float left, float top,
                                                       float right, float bottom) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t stream_id) = 0;
  virtual int32_t AddExternalRenderCallback(uint32_t stream_id,
                                            VideoRenderCallback* callback) = 0;
  virtual int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order,
                                                    float& left, float& top, float& right,
                                                    float& bottom) const = 0;
  virtual uint32_t GetIncomingFrameRate(uint32_t stream_id) = 0;
  virtual uint32_t GetNumIncomingRenderStreams() const = 0;
  virtual bool HasIncomingRenderStream(uint32_t stream_id) const = 0;
  virtual int32_t RegisterRawFrameCallback(uint32_t stream_id,
                                           VideoRenderCallback* callback) = 0;
  virtual int32_t GetLastRenderedFrame(uint32_t stream_id, I420VideoFrame& frame) const = 0;
  virtual int32_t StartRender(uint32_t stream_id) = 0;
  virtual int32_t StopRender(uint32_t stream_id) = 0;
  virtual int32_t ResetRender() = 0;
  virtual int32_t PreferredVideoType() const = 0;
  virtual bool IsFullScreen() = 0;
  virtual int32_t GetScreenResolution(uint32_t& width, uint32_t& height) const = 0;
  virtual uint32_t RenderFrameRate(uint32_t stream_id) = 0;
  virtual int32_t SetStreamCropping(uint32_t stream_id, float left, float top, float right,
                                    float bottom) = 0;
  virtual int32_t SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms) = 0;
  virtual int32_t GetExpectedRenderDelay(uint32_t stream_id) = 0;
  virtual int32_t EnableTraceFirstKeyFrame(uint32_t stream_id, bool enable) = 0;
  virtual void ResetRenderStream(uint32_t stream_id) = 0;
  virtual int32_t ConfigureRenderer(uint32_t stream_id, uint32_t z_order, float left, float top,
                                    float right, float bottom) = 0;
  virtual int32_t SetTransparentBackground(bool enable) = 0;
  virtual int32_t FullScreenRender(void* window, bool enable) = 0;
  virtual int32_t SetBitmap(const void* bitmap, uint8_t picture_id, const void* color_key,
                            float left, float top, float right, float bottom) = 0;
  virtual int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                          uint32_t text_color, uint32_t background_color, float left, float top,
                          float right, float bottom) = 0;
  virtual int32_t SetStartImage(uint32_t stream_id, const I420VideoFrame& frame) = 0;
  virtual int32_t SetTimeoutImage(uint32_t stream_id, const I420VideoFrame& frame,
                                  uint32_t timeout_ms) = 0;
  virtual int32_t MirrorRenderStream(uint32_t stream_id, bool enable, bool mirror_x_axis,
                                     bool mirror_y_axis) = 0;
  virtual int32_t getRenderType(uint32_t stream_id) = 0;
};

}  // namespace TavroRTC
