// A per-stream renderer of the video engine: takes pictures from a frame
// provider, records picture statistics and hands each picture to its render
// module stream; forwards the stream's render settings to the module.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chat_engine/vie/vie_frame_callback.h"
#include "common_video/libyuv/include/video_conversion.h"
#include "modules/utility/interface/data_recorder.h"
#include "modules/video_render/include/video_render_defines.h"

namespace TavroRTC {

class ExternalRenderer;  // the application's renderer; only kept here
class VideoRender;
class ViERenderManager;

// Converts each picture into the application's pixel format.
class ViEExternalRendererImpl : public VideoRenderCallback {
 public:
  ViEExternalRendererImpl() = default;
  ~ViEExternalRendererImpl() override = default;
  ViEExternalRendererImpl(const ViEExternalRendererImpl&) = delete;
  ViEExternalRendererImpl& operator=(const ViEExternalRendererImpl&) = delete;

  int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) override;
  bool QueryViewSizeChange(int*, int*) override { return false; }
  bool QueryRendererReset(int*) override { return false; }
  int32_t getRenderType() override { return 0; }
  void setRenderListener(VideoRenderListener*) override {}
  void SetStatisticsDump(RenderStatsDumper*) override {}

  int SetViEExternalRenderer(ExternalRenderer* renderer, RawVideoType format);
  const std::vector<uint8_t>& converted_frame() const { return converted_frame_; }
  size_t converted_length() const { return converted_length_; }
  int32_t last_width() const { return last_width_; }
  int32_t last_height() const { return last_height_; }

 private:
  ExternalRenderer* external_renderer_ = nullptr;
  RawVideoType external_renderer_format_ = kVideoUnknown;
  int32_t last_width_ = 0;
  int32_t last_height_ = 0;
  std::vector<uint8_t> converted_frame_;
  size_t converted_length_ = 0;
};

class ViERenderer : public ViEFrameCallback, public DataRecorder {
 public:
  // Null when the module refuses the stream.
  static ViERenderer* CreateViERenderer(int32_t render_id, int32_t engine_id,
                                        VideoRender& render_module,
                                        ViERenderManager& render_manager, uint32_t z_order,
                                        int32_t mode, float left, float top, float right,
                                        float bottom);
  ~ViERenderer() override;

  void DeliverFrame(int32_t id, I420VideoFrame* frame, int32_t num_csrcs = 0,
                    const uint32_t* csrcs = nullptr) override;
  bool IsTextureSupported(I420VideoFrame*) override { return true; }
  void DelayChanged(int32_t, int32_t) override {}
  int32_t GetPreferedFrameSettings(int32_t*, int32_t*, int32_t*) override { return -1; }
  void ProviderDestroyed(int32_t id) override;

  int32_t StartRender();
  int32_t StopRender();
  int32_t GetLastRenderedFrame(int32_t render_id, I420VideoFrame& frame);
  int32_t SetExpectedRenderDelay(int32_t delay_ms);
  int32_t GetExpectedRenderDelay();
  int32_t ConfigureRenderer(uint32_t z_order, float left, float top, float right, float bottom);
  int32_t MirrorRenderStream(bool enable, bool mirror_x_axis, bool mirror_y_axis);
  int32_t SetTimeoutImage(const I420VideoFrame& frame, uint32_t timeout_ms);
  int32_t SetStartImage(const I420VideoFrame& frame);
  int32_t SetRenderOverflowMode(int32_t mode);
  int32_t SetViewOrientation(int32_t orientation);
  int32_t SetRotateInfo(int32_t first, int32_t second);
  int32_t SetCameraOrientation(int32_t first, int32_t second);
  void ResetRenderStream();
  int32_t getRenderType();
  int32_t SetExternalRenderer(int32_t render_id, RawVideoType format, ExternalRenderer* renderer);
  VideoRender& RenderModule() { return *render_module_; }

 private:
  ViERenderer(int32_t render_id, int32_t engine_id, VideoRender& render_module,
              ViERenderManager& render_manager);
  int32_t Init(uint32_t z_order, int32_t mode, float left, float top, float right, float bottom);

  int32_t render_id_;
  VideoRender* render_module_;
  ViERenderManager* render_manager_;
  VideoRenderCallback* render_callback_ = nullptr;
  std::unique_ptr<ViEExternalRendererImpl> external_renderer_;
  int32_t last_rotate_first_ = -1;
  int32_t last_rotate_second_ = -1;
};

}  // namespace TavroRTC
