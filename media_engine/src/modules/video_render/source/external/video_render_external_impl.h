// The platform renderer over the application's render factory: one
// application renderer per stream, handed every due picture through a
// read-only picture adapter with its rotation and a mirror flag.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "media_engine_api.h"
#include "modules/video_render/include/i_video_render.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class ExternalVideoRenderImpl;

// The application's view of one picture; owns the frame only for copies.
class ExternalVideoFrame : public tavro::media::IExternalVideoRenderFrame {
 public:
  ExternalVideoFrame(I420VideoFrame* frame, bool owns_frame)
      : frame_(frame), owns_frame_(owns_frame) {}
  virtual ~ExternalVideoFrame();
  ExternalVideoFrame(const ExternalVideoFrame&) = delete;
  ExternalVideoFrame& operator=(const ExternalVideoFrame&) = delete;

  void release() override;
  unsigned char* buffer(int plane) override;
  int copyFrame(tavro::media::IExternalVideoRenderFrame** destination) override;
  int convertFrame(int video_type, int sample_size, unsigned char* buffer) override;
  int allocated_size(int plane) const override;
  int stride(int plane) const override;
  int width() const override;
  int height() const override;
  unsigned int timestamp() const override;
  long long render_time_ms() const override;
  bool IsZeroSize() const override;
  I420VideoFrame* frame() const { return frame_; }

 private:
  I420VideoFrame* frame_;
  bool owns_frame_;
};

class VideoRenderCallbackHelper : public VideoRenderCallback,
                                  public tavro::media::IExternalVideoRenderCallback {
 public:
  explicit VideoRenderCallbackHelper(ExternalVideoRenderImpl* owner) : owner_(owner) {}
  ~VideoRenderCallbackHelper() override;
  VideoRenderCallbackHelper(const VideoRenderCallbackHelper&) = delete;
  VideoRenderCallbackHelper& operator=(const VideoRenderCallbackHelper&) = delete;

  int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) override;
  bool QueryViewSizeChange(int* width, int* height) override;
  bool QueryRendererReset(int* value) override;
  int32_t getRenderType() override { return 0; }
  void setRenderListener(VideoRenderListener*) override {}
  void SetStatisticsDump(RenderStatsDumper*) override {}

  void OnViewSizeChanged(int width, int height) override;
  void OnWindowReleased() override;

  void SetRenderer(tavro::media::IExternalVideoRenderer* renderer) { renderer_ = renderer; }
  void SetMirror(bool mirror) { mirror_ = mirror; }
  void SetRotationOffset(int32_t offset) { rotation_offset_ = offset; }

 private:
  ExternalVideoRenderImpl* owner_;
  tavro::media::IExternalVideoRenderer* renderer_ = nullptr;
  int32_t rotation_ = 0;
  int32_t rotation_offset_ = 0;
  bool mirror_ = false;
  int32_t view_width_ = 640;
  int32_t view_height_ = 480;
  bool view_size_changed_ = true;
  int32_t frame_count_ = 0;
};

class ExternalVideoRenderImpl : public IVideoRender {
 public:
  ExternalVideoRenderImpl(int32_t id, int32_t render_type, void* window, bool full_screen);
  // Deletes the helpers still listed, releasing their application renderers.
  ~ExternalVideoRenderImpl() override;

  int32_t Init() override;
  int32_t ChangeId(int32_t id) override;
  int32_t ChangeWindow(void* window) override;
  VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order,
                                               int32_t mode, float left, float top, float right,
                                               float bottom) override;
  int32_t DeleteIncomingRenderStream(uint32_t stream_id) override;
  int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order, float& left,
                                            float& top, float& right,
                                            float& bottom) const override;
  int32_t StartRender() override { return 0; }
  int32_t StopRender() override { return 0; }
  int32_t RenderType() override { return 0; }
  int32_t PreferredVideoType() override { return 0; }
  bool IsFullScreen() override { return full_screen_ != 0; }
  int32_t GetGraphicsMemory(uint64_t& total, uint64_t& available) const override;
  int32_t GetScreenResolution(uint32_t&, uint32_t&) const override { return -1; }
  uint32_t RenderFrameRate(uint32_t) override { return static_cast<uint32_t>(-1); }
  int32_t SetStreamCropping(uint32_t, float, float, float, float) override { return -1; }
  int32_t ConfigureRenderer(uint32_t, uint32_t, float, float, float, float) override { return -1; }
  int32_t SetTransparentBackground(bool) override { return -1; }
  int32_t SetText(uint8_t, const uint8_t*, int32_t, uint32_t, uint32_t, float, float, float,
                  float) override {
    return -1;
  }
  int32_t SetBitmap(const void*, uint8_t, const void*, float, float, float, float) override {
    return -1;
  }
  int32_t SetRenderOverflowMode(uint32_t, int32_t) override { return 0; }
  int32_t SetViewOrientation(uint32_t, int32_t) override { return 0; }
  int32_t SetRotateInfo(int32_t first, int32_t second) override;
  int32_t SetCameraOrientation(int32_t, int32_t) override { return 0; }

  size_t HelperCount() const;

 private:
  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  int32_t full_screen_;
  void* window_;
  std::map<int32_t, VideoRenderCallbackHelper*> helpers_;
};

}  // namespace TavroRTC
