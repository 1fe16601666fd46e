#include "chat_engine/vie/vie_renderer.h"

#include <string>

#include "chat_engine/vie/vie_render_manager.h"
#include "modules/video_render/include/video_render.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

int32_t ViEExternalRendererImpl::RenderFrame(uint32_t, I420VideoFrame& frame) {
  if (frame.texture_handle() == nullptr) {
    const VideoType type = RawVideoTypeToCommonVideoVideoType(external_renderer_format_);
    const size_t size = CalcBufferSize(type, frame.width(), frame.height());
    if (size < 1) AssertionFailed("false", __FILE__, __LINE__, __func__);
    if (converted_frame_.size() < size) converted_frame_.resize(size, 0);
    switch (external_renderer_format_) {
      case kVideoYV12:
      case kVideoYUY2:
      case kVideoUYVY:
      case kVideoARGB:
      case kVideoRGB24:
      case kVideoRGB565:
      case kVideoARGB4444:
      case kVideoARGB1555:
        if (ConvertFromI420(frame, type, 0, converted_frame_.data()) < 0) return -1;
        converted_length_ = size;
        break;
      case kVideoI420: {
        const int length = ExtractBuffer(frame, converted_frame_.size(), converted_frame_.data());
        if (length < 0) return -1;
        converted_length_ = static_cast<size_t>(length);
        break;
      }
      case kVideoIYUV:
        break;
      default:
        AssertionFailed("false", __FILE__, __LINE__, __func__);
    }
  }
  last_width_ = frame.width();
  last_height_ = frame.height();
  return 0;
}

int ViEExternalRendererImpl::SetViEExternalRenderer(ExternalRenderer* renderer,
                                                    RawVideoType format) {
  external_renderer_ = renderer;
  external_renderer_format_ = format;
  return 0;
}

ViERenderer* ViERenderer::CreateViERenderer(int32_t render_id, int32_t engine_id,
                                            VideoRender& render_module,
                                            ViERenderManager& render_manager, uint32_t z_order,
                                            int32_t mode, float left, float top, float right,
                                            float bottom) {
  auto* renderer = new ViERenderer(render_id, engine_id, render_module, render_manager);
  if (renderer->Init(z_order, mode, left, top, right, bottom) != 0) {
    delete renderer;
    return nullptr;
  }
  return renderer;
}

ViERenderer::ViERenderer(int32_t render_id, int32_t, VideoRender& render_module,
                         ViERenderManager& render_manager)
    : render_id_(render_id),
      render_module_(&render_module),
      render_manager_(&render_manager),
      external_renderer_(new ViEExternalRendererImpl()) {}

ViERenderer::~ViERenderer() {
  if (render_callback_ != nullptr) {
    render_module_->DeleteIncomingRenderStream(static_cast<uint32_t>(render_id_));
  }
}

int32_t ViERenderer::Init(uint32_t z_order, int32_t mode, float left, float top, float right,
                          float bottom) {
  render_callback_ = render_module_->AddIncomingRenderStream(
      static_cast<uint32_t>(render_id_), z_order, mode, left, top, right, bottom);
  return render_callback_ == nullptr ? -1 : 0;
}

void ViERenderer::DeliverFrame(int32_t id, I420VideoFrame* frame, int32_t, const uint32_t*) {
  if (id != render_id_) return;
  if (DataRecorder::IsEnabled()) {
    Token token = Lock();
    SetState(token, "iWidth", std::to_string(frame->width()));
    SetState(token, "iHeight", std::to_string(frame->height()));
    SetState(token, "iRotation", std::to_string(frame->rotation()));
    AddToCounter(token, "iFramesIn", 1);
    Unlock(token);
  }
  render_callback_->RenderFrame(static_cast<uint32_t>(render_id_), *frame);
}

void ViERenderer::ProviderDestroyed(int32_t) { render_manager_->RemoveRenderStream(render_id_); }

int32_t ViERenderer::StartRender() {
  return render_module_->StartRender(static_cast<uint32_t>(render_id_));
}
int32_t ViERenderer::StopRender() {
  return render_module_->StopRender(static_cast<uint32_t>(render_id_));
}
int32_t ViERenderer::GetLastRenderedFrame(int32_t render_id, I420VideoFrame& frame) {
  return render_module_->GetLastRenderedFrame(static_cast<uint32_t>(render_id), frame);
}
int32_t ViERenderer::SetExpectedRenderDelay(int32_t delay_ms) {
  return render_module_->SetExpectedRenderDelay(static_cast<uint32_t>(render_id_), delay_ms);
}
int32_t ViERenderer::GetExpectedRenderDelay() {
  return render_module_->GetExpectedRenderDelay(static_cast<uint32_t>(render_id_));
}
int32_t ViERenderer::ConfigureRenderer(uint32_t z_order, float left, float top, float right,
                                       float bottom) {
  return render_module_->ConfigureRenderer(static_cast<uint32_t>(render_id_), z_order, left, top,
                                           right, bottom);
}
int32_t ViERenderer::MirrorRenderStream(bool enable, bool mirror_x_axis, bool mirror_y_axis) {
  return render_module_->MirrorRenderStream(static_cast<uint32_t>(render_id_), enable,
                                            mirror_x_axis, mirror_y_axis);
}
int32_t ViERenderer::SetTimeoutImage(const I420VideoFrame& frame, uint32_t timeout_ms) {
  return render_module_->SetTimeoutImage(static_cast<uint32_t>(render_id_), frame, timeout_ms);
}
int32_t ViERenderer::SetStartImage(const I420VideoFrame& frame) {
  return render_module_->SetStartImage(static_cast<uint32_t>(render_id_), frame);
}
int32_t ViERenderer::SetRenderOverflowMode(int32_t mode) {
  return render_module_->SetRenderOverflowMode(static_cast<uint32_t>(render_id_), mode);
}
int32_t ViERenderer::SetViewOrientation(int32_t orientation) {
  return render_module_->SetViewOrientation(static_cast<uint32_t>(render_id_), orientation);
}
int32_t ViERenderer::SetCameraOrientation(int32_t first, int32_t second) {
  return render_module_->SetCameraOrientation(first, second);
}
void ViERenderer::ResetRenderStream() {
  render_module_->ResetRenderStream(static_cast<uint32_t>(render_id_));
}
int32_t ViERenderer::getRenderType() {
  return render_module_->getRenderType(static_cast<uint32_t>(render_id_));
}

int32_t ViERenderer::SetRotateInfo(int32_t first, int32_t second) {
  if (first == last_rotate_first_ && second == last_rotate_second_) return 0;
  last_rotate_first_ = first;
  last_rotate_second_ = second;
  return render_module_->SetRotateInfo(first, second);
}

int32_t ViERenderer::SetExternalRenderer(int32_t render_id, RawVideoType format,
                                         ExternalRenderer* renderer) {
  if (!external_renderer_) return -1;
  external_renderer_->SetViEExternalRenderer(renderer, format);
  return render_module_->AddExternalRenderCallback(static_cast<uint32_t>(render_id),
                                                   external_renderer_.get());
}

}  // namespace TavroRTC
