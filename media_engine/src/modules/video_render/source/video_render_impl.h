// The render module: owns one incoming render stream per stream id and the
// platform renderer; every operation holds the module lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "modules/video_render/include/i_video_render.h"
#include "modules/video_render/include/video_render.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class IncomingVideoStream;

class ModuleVideoRenderImpl : public VideoRender {
 public:
  ModuleVideoRenderImpl(int32_t id, int32_t render_type, void* window, bool full_screen);
  ~ModuleVideoRenderImpl() override;

  int32_t ChangeId(int32_t id) override;
  int32_t TimeUntilNextProcess() override { return 50; }
  int32_t Process() override { return 0; }

  void SetRenderListener(VideoRenderListener* listener) override;
  void EnableStatisticsDump(bool enabled, const char* name) override;
  int32_t SetRenderOverflowMode(uint32_t stream_id, int32_t mode) override;
  int32_t SetViewOrientation(uint32_t stream_id, int32_t orientation) override;
  int32_t SetRotateInfo(int32_t first, int32_t second) override;
  int32_t SetCameraOrientation(int32_t first, int32_t second) override;
  void* Window() override;
  int32_t ChangeWindow(void*) override { return -1; }
  VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, int32_t mode,
                                               float left, float top, float right,
                                               float bottom) override;
  int32_t DeleteIncomingRenderStream(uint32_t stream_id) override;
  int32_t AddExternalRenderCallback(uint32_t stream_id, VideoRenderCallback* callback) override;
  int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order, float& left,
                                            float& top, float& right,
                                            float& bottom) const override;
  uint32_t GetIncomingFrameRate(uint32_t stream_id) override;
  uint32_t GetNumIncomingRenderStreams() const override;
  bool HasIncomingRenderStream(uint32_t stream_id) const override;
  int32_t RegisterRawFrameCallback(uint32_t, VideoRenderCallback*) override { return -1; }
  int32_t GetLastRenderedFrame(uint32_t stream_id, I420VideoFrame& frame) const override;
  int32_t StartRender(uint32_t stream_id) override;
  int32_t StopRender(uint32_t stream_id) override;
  int32_t ResetRender() override;
  int32_t PreferredVideoType() const override;
  bool IsFullScreen() override;
  int32_t GetScreenResolution(uint32_t& width, uint32_t& height) const override;
  uint32_t RenderFrameRate(uint32_t stream_id) override;
  int32_t SetStreamCropping(uint32_t stream_id, float left, float top, float right,
                            float bottom) override;
  int32_t SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms) override;
  int32_t GetExpectedRenderDelay(uint32_t stream_id) override;
  int32_t EnableTraceFirstKeyFrame(uint32_t stream_id, bool enable) override;
  void ResetRenderStream(uint32_t stream_id) override;
  int32_t ConfigureRenderer(uint32_t stream_id, uint32_t z_order, float left, float top,
                            float right, float bottom) override;
  int32_t SetTransparentBackground(bool enable) override;
  int32_t FullScreenRender(void*, bool) override { return -1; }
  int32_t SetBitmap(const void* bitmap, uint8_t picture_id, const void* color_key, float left,
                    float top, float right, float bottom) override;
  int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length, uint32_t text_color,
                  uint32_t background_color, float left, float top, float right,
                  float bottom) override;
  int32_t SetStartImage(uint32_t stream_id, const I420VideoFrame& frame) override;
  int32_t SetTimeoutImage(uint32_t stream_id, const I420VideoFrame& frame,
                          uint32_t timeout_ms) override;
  int32_t MirrorRenderStream(uint32_t stream_id, bool enable, bool mirror_x_axis,
                             bool mirror_y_axis) override;
  int32_t getRenderType(uint32_t stream_id) override;

  bool HasRenderer() const { return renderer_ != nullptr; }

 private:
  // The stream of an id, or null; an entry without stream is fatal.
  IncomingVideoStream* Find(uint32_t stream_id, const char* assertion = "item->second != __null") const;
  void NoRenderer(const char* operation) const;
  void NoStream(const char* operation) const;

  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> module_lock_;
  void* window_;
  bool full_screen_;
  int32_t render_type_;
  IVideoRender* renderer_ = nullptr;
  std::map<int32_t, IncomingVideoStream*> streams_;
  VideoRenderListener* render_listener_ = nullptr;
  bool statistics_enabled_ = false;
  std::string statistics_name_;
};

}  // namespace TavroRTC
