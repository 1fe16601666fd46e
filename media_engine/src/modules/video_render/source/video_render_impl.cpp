#include "modules/video_render/source/video_render_impl.h"

#include "modules/video_render/include/video_render_hooks.h"
#include "modules/video_render/source/external/video_render_external_impl.h"
#include "modules/video_render/source/incoming_video_stream.h"
#include "modules/video_render/source/render_stats_dumper.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VideoRender* VideoRender::CreateVideoRender(int32_t id, void* window, bool full_screen,
                                            int32_t render_type) {
  int32_t type = render_type;
  if (tavro::media::getVideoRenderFactory() != nullptr || render_type == -1) type = 0;
  return new ModuleVideoRenderImpl(id, type, window, full_screen);
}

void VideoRender::DestroyVideoRender(VideoRender* module) { delete module; }

ModuleVideoRenderImpl::ModuleVideoRenderImpl(int32_t id, int32_t render_type, void* window,
                                             bool full_screen)
    : id_(id),
      module_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      window_(window),
      full_screen_(full_screen),
      render_type_(render_type) {
  if ((render_type_ & 0xFFFF) == 0) {
    renderer_ = new ExternalVideoRenderImpl(id_, render_type_, window_, full_screen_);
    renderer_->Init();  // kept even when it fails: no stream can be added then
  }
}

ModuleVideoRenderImpl::~ModuleVideoRenderImpl() {
  CriticalSectionScoped cs(module_lock_.get());
  for (auto& entry : streams_) delete entry.second;
  streams_.clear();
  statistics_name_.clear();
  if (renderer_ != nullptr && renderer_->RenderType() == 0) delete renderer_;
  renderer_ = nullptr;
}

IncomingVideoStream* ModuleVideoRenderImpl::Find(uint32_t stream_id, const char* assertion) const {
  auto found = streams_.find(static_cast<int32_t>(stream_id));
  if (found == streams_.end()) return nullptr;
  if (found->second == nullptr) AssertionFailed(assertion, __FILE__, __LINE__, __func__);
  return found->second;
}

void ModuleVideoRenderImpl::NoRenderer(const char* operation) const {
  Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: No renderer", operation);
}

void ModuleVideoRenderImpl::NoStream(const char* operation) const {
  Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist", operation);
}

int32_t ModuleVideoRenderImpl::ChangeId(int32_t id) {
  CriticalSectionScoped cs(module_lock_.get());
  id_ = id;
  if (renderer_ != nullptr) renderer_->ChangeId(id);
  return 0;
}

void ModuleVideoRenderImpl::SetRenderListener(VideoRenderListener* listener) {
  CriticalSectionScoped cs(module_lock_.get());
  render_listener_ = listener;
}

void ModuleVideoRenderImpl::EnableStatisticsDump(bool enabled, const char* name) {
  CriticalSectionScoped cs(module_lock_.get());
  statistics_enabled_ = enabled;
  statistics_name_ = name != nullptr ? name : "";
}

int32_t ModuleVideoRenderImpl::SetRenderOverflowMode(uint32_t stream_id, int32_t mode) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetRenderOverflowMode");
    return -2;
  }
  if (Find(stream_id) == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream does NOT exist",
               "SetRenderOverflowMode");
    return -3;
  }
  return renderer_->SetRenderOverflowMode(stream_id, mode);
}

int32_t ModuleVideoRenderImpl::SetViewOrientation(uint32_t stream_id, int32_t orientation) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetViewOrientation");
    return -2;
  }
  if (Find(stream_id) == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream does NOT exist",
               "SetViewOrientation");
    return -3;
  }
  return renderer_->SetViewOrientation(stream_id, orientation);
}

int32_t ModuleVideoRenderImpl::SetRotateInfo(int32_t first, int32_t second) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetRotateInfo");
    return -1;
  }
  return renderer_->SetRotateInfo(first, second);
}

int32_t ModuleVideoRenderImpl::SetCameraOrientation(int32_t first, int32_t second) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetCameraOrientation");
    return -1;
  }
  return renderer_->SetCameraOrientation(first, second);
}

void* ModuleVideoRenderImpl::Window() {
  CriticalSectionScoped cs(module_lock_.get());
  return window_;
}

VideoRenderCallback* ModuleVideoRenderImpl::AddIncomingRenderStream(uint32_t stream_id,
                                                                    uint32_t z_order, int32_t mode,
                                                                    float left, float top,
                                                                    float right, float bottom) {
  static const char kOperation[] = "AddIncomingRenderStream";
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer(kOperation);
    return nullptr;
  }
  if (streams_.count(static_cast<int32_t>(stream_id)) != 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream already exists", kOperation);
    return nullptr;
  }
  VideoRenderCallback* platform =
      renderer_->AddIncomingRenderStream(stream_id, z_order, mode, left, top, right, bottom);
  if (platform == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "%s: Can't create incoming stream in renderer", kOperation);
    return nullptr;
  }
  auto* stream = new (std::nothrow) IncomingVideoStream(id_, stream_id);
  if (stream == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: Can't create incoming stream",
               kOperation);
    return nullptr;
  }
  stream->setRenderListener(render_listener_);
  if (statistics_enabled_) {
    stream->SetStatisticsDump(new RenderStatsDumper(
        stream_id, true, statistics_name_.empty() ? nullptr : statistics_name_.c_str()));
  }
  if (stream->SetRenderCallback(platform) == -1) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: Can't set render callback", kOperation);
    delete stream;
    renderer_->DeleteIncomingRenderStream(stream_id);
    return nullptr;
  }
  streams_[static_cast<int32_t>(stream_id)] = stream;
  return stream->ModuleCallback();
}

int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("DeleteIncomingRenderStream");
    return -1;
  }
  auto found = streams_.find(static_cast<int32_t>(stream_id));
  if (found == streams_.end()) {
    NoStream("DeleteIncomingRenderStream");
    return -1;
  }
  delete found->second;
  renderer_->DeleteIncomingRenderStream(stream_id);
  streams_.erase(found);
  return 0;
}

int32_t ModuleVideoRenderImpl::AddExternalRenderCallback(uint32_t stream_id,
                                                         VideoRenderCallback* callback) {
  CriticalSectionScoped cs(module_lock_.get());
  auto found = streams_.find(static_cast<int32_t>(stream_id));
  if (found == streams_.end()) {
    NoStream("AddExternalRenderCallback");
    return -1;
  }
  if (found->second == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: could not get stream",
               "AddExternalRenderCallback");
    return -1;
  }
  return found->second->SetExternalCallback(callback);
}

int32_t ModuleVideoRenderImpl::GetIncomingRenderStreamProperties(uint32_t stream_id,
                                                                 uint32_t& z_order, float& left,
                                                                 float& top, float& right,
                                                                 float& bottom) const {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("GetIncomingRenderStreamProperties");
    return -1;
  }
  return renderer_->GetIncomingRenderStreamProperties(stream_id, z_order, left, top, right,
                                                      bottom);
}

uint32_t ModuleVideoRenderImpl::GetIncomingFrameRate(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  IncomingVideoStream* stream = Find(stream_id, "it->second != __null");
  if (stream == nullptr) {
    NoStream("GetIncomingFrameRate");
    return 0;
  }
  return stream->IncomingRate();
}

uint32_t ModuleVideoRenderImpl::GetNumIncomingRenderStreams() const {
  CriticalSectionScoped cs(module_lock_.get());
  return static_cast<uint32_t>(streams_.size());
}

bool ModuleVideoRenderImpl::HasIncomingRenderStream(uint32_t stream_id) const {
  CriticalSectionScoped cs(module_lock_.get());
  return streams_.count(static_cast<int32_t>(stream_id)) != 0;
}

int32_t ModuleVideoRenderImpl::GetLastRenderedFrame(uint32_t stream_id,
                                                    I420VideoFrame& frame) const {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("GetLastRenderedFrame");
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    NoStream("GetLastRenderedFrame");
    return 0;
  }
  return stream->GetLastRenderedFrame(frame);
}

int32_t ModuleVideoRenderImpl::StartRender(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("StartRender");
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) return -1;
  if (stream->Start() == -1) return -1;
  if (renderer_->StartRender() == -1) return -1;
  return 0;
}

int32_t ModuleVideoRenderImpl::StopRender(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%d): No renderer", "StopRender",
               static_cast<int>(stream_id));
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) return -1;
  stream->Stop();
  return 0;
}

int32_t ModuleVideoRenderImpl::ResetRender() {
  CriticalSectionScoped cs(module_lock_.get());
  for (auto& entry : streams_) entry.second->Reset();
  return 0;
}

int32_t ModuleVideoRenderImpl::PreferredVideoType() const {
  CriticalSectionScoped cs(module_lock_.get());
  return renderer_ != nullptr ? renderer_->PreferredVideoType() : 0;
}

bool ModuleVideoRenderImpl::IsFullScreen() {
  CriticalSectionScoped cs(module_lock_.get());
  return renderer_ != nullptr ? renderer_->IsFullScreen() : false;
}

int32_t ModuleVideoRenderImpl::GetScreenResolution(uint32_t& width, uint32_t& height) const {
  CriticalSectionScoped cs(module_lock_.get());
  return renderer_ != nullptr ? renderer_->GetScreenResolution(width, height) : 0;
}

uint32_t ModuleVideoRenderImpl::RenderFrameRate(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  return renderer_ != nullptr ? renderer_->RenderFrameRate(stream_id) : 0;
}

int32_t ModuleVideoRenderImpl::SetStreamCropping(uint32_t stream_id, float left, float top,
                                                 float right, float bottom) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) return 0;
  return renderer_->SetStreamCropping(stream_id, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) return 0;
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%u, %d): stream doesn't exist",
               "SetExpectedRenderDelay", stream_id, delay_ms);
    return -1;
  }
  return stream->SetExpectedRenderDelay(delay_ms);
}

int32_t ModuleVideoRenderImpl::GetExpectedRenderDelay(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) return 0;
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%u): stream doesn't exist",
               "GetExpectedRenderDelay", stream_id);
    return -1;
  }
  return stream->GetExpectedRenderDelay();
}

int32_t ModuleVideoRenderImpl::EnableTraceFirstKeyFrame(uint32_t stream_id, bool enable) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("EnableTraceFirstKeyFrame");
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%u, %d): stream doesn't exist",
               "EnableTraceFirstKeyFrame", stream_id, enable ? 1 : 0);
    return -1;
  }
  return stream->EnableTraceFirstKeyFrame(enable);
}

void ModuleVideoRenderImpl::ResetRenderStream(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  IncomingVideoStream* stream = Find(stream_id);
  if (stream != nullptr) stream->Reset();
}

int32_t ModuleVideoRenderImpl::ConfigureRenderer(uint32_t stream_id, uint32_t z_order, float left,
                                                 float top, float right, float bottom) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) return 0;
  return renderer_->ConfigureRenderer(stream_id, z_order, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetTransparentBackground(bool enable) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) return 0;
  return renderer_->SetTransparentBackground(enable);
}

int32_t ModuleVideoRenderImpl::SetBitmap(const void* bitmap, uint8_t picture_id,
                                         const void* color_key, float left, float top, float right,
                                         float bottom) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetBitmap");
    return -1;
  }
  return renderer_->SetBitmap(bitmap, picture_id, color_key, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                                       uint32_t text_color, uint32_t background_color, float left,
                                       float top, float right, float bottom) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetText");
    return -1;
  }
  return renderer_->SetText(text_id, text, text_length, text_color, background_color, left, top,
                            right, bottom);
}

int32_t ModuleVideoRenderImpl::SetStartImage(uint32_t stream_id, const I420VideoFrame& frame) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetStartImage");
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    NoStream("SetStartImage");
    return -1;
  }
  return stream->SetStartImage(frame);
}

int32_t ModuleVideoRenderImpl::SetTimeoutImage(uint32_t stream_id, const I420VideoFrame& frame,
                                               uint32_t timeout_ms) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("SetTimeoutImage");
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    NoStream("SetTimeoutImage");
    return -1;
  }
  return stream->SetTimeoutImage(frame, timeout_ms);
}

int32_t ModuleVideoRenderImpl::MirrorRenderStream(uint32_t stream_id, bool enable,
                                                  bool mirror_x_axis, bool mirror_y_axis) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("MirrorRenderStream");
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    NoStream("MirrorRenderStream");
    return 0;
  }
  return stream->EnableMirroring(enable, mirror_x_axis, mirror_y_axis);
}

int32_t ModuleVideoRenderImpl::getRenderType(uint32_t stream_id) {
  CriticalSectionScoped cs(module_lock_.get());
  if (renderer_ == nullptr) {
    NoRenderer("getRenderType");
    return -1;
  }
  IncomingVideoStream* stream = Find(stream_id);
  if (stream == nullptr) {
    NoStream("getRenderType");
    return 0;
  }
  return stream->getRenderType();
}

}  // namespace TavroRTC
