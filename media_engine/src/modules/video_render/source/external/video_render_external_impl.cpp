#include "modules/video_render/source/external/video_render_external_impl.h"

#include "common_video/libyuv/include/video_conversion.h"
#include "modules/video_render/include/video_render_hooks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

PlaneType PlaneOf(int plane) {
  return plane == 1 ? kUPlane : (plane == 2 ? kVPlane : kYPlane);
}

}  // namespace

ExternalVideoFrame::~ExternalVideoFrame() {
  if (owns_frame_) delete frame_;
}

void ExternalVideoFrame::release() { delete this; }

unsigned char* ExternalVideoFrame::buffer(int plane) { return frame_->buffer(PlaneOf(plane)); }

int ExternalVideoFrame::copyFrame(tavro::media::IExternalVideoRenderFrame** destination) {
  if (destination == nullptr) return -1;
  if (*destination == nullptr) *destination = new ExternalVideoFrame(new I420VideoFrame(), true);
  // Copies only into adapters of this kind: the only ones handed out.
  auto* target = static_cast<ExternalVideoFrame*>(*destination);
  return target->frame_->CopyFrame(*frame_);
}

int ExternalVideoFrame::convertFrame(int video_type, int sample_size, unsigned char* buffer) {
  return ConvertFromI420(*frame_, static_cast<VideoType>(video_type), sample_size, buffer);
}

int ExternalVideoFrame::allocated_size(int plane) const {
  return frame_->allocated_size(PlaneOf(plane));
}
int ExternalVideoFrame::stride(int plane) const { return frame_->stride(PlaneOf(plane)); }
int ExternalVideoFrame::width() const { return frame_->width(); }
int ExternalVideoFrame::height() const { return frame_->height(); }
unsigned int ExternalVideoFrame::timestamp() const { return frame_->timestamp(); }
long long ExternalVideoFrame::render_time_ms() const { return frame_->render_time_ms(); }
bool ExternalVideoFrame::IsZeroSize() const { return frame_->IsZeroSize(); }

VideoRenderCallbackHelper::~VideoRenderCallbackHelper() {
  if (renderer_ != nullptr) renderer_->release();
}

int32_t VideoRenderCallbackHelper::RenderFrame(uint32_t stream_id, I420VideoFrame& frame) {
  if (frame_count_ == 100) {
    frame_count_ = 0;
    Trace::Add(kTraceStateInfo, kTraceVideoRenderer, 0, "%s :uid:%d,width %d, height %d,ystride:%d",
               "printFrameLog", static_cast<int>(stream_id), frame.width(), frame.height(),
               frame.texture_handle() == nullptr ? frame.stride(kYPlane) : 0);
  } else {
    ++frame_count_;
  }
  if (renderer_ == nullptr) return -1;
  ExternalVideoFrame adapter(&frame, false);
  rotation_ = frame.rotation();
  return renderer_->renderFrame(&adapter, rotation_ - rotation_offset_, mirror_);
}

bool VideoRenderCallbackHelper::QueryViewSizeChange(int* width, int* height) {
  if (!view_size_changed_) return false;
  *width = view_width_;
  *height = view_height_;
  view_size_changed_ = false;
  return true;
}

bool VideoRenderCallbackHelper::QueryRendererReset(int*) { return false; }

void VideoRenderCallbackHelper::OnViewSizeChanged(int width, int height) {
  if (width == view_width_ && height == view_height_) return;
  view_width_ = width;
  view_height_ = height;
  view_size_changed_ = true;
}

void VideoRenderCallbackHelper::OnWindowReleased() { owner_->ChangeWindow(nullptr); }

ExternalVideoRenderImpl::ExternalVideoRenderImpl(int32_t id, int32_t, void* window,
                                                 bool full_screen)
    : id_(id),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      full_screen_(full_screen ? 1 : 0),
      window_(window) {}

ExternalVideoRenderImpl::~ExternalVideoRenderImpl() {
  for (auto& entry : helpers_) delete entry.second;
  helpers_.clear();
}

int32_t ExternalVideoRenderImpl::Init() {
  if (tavro::media::getVideoRenderFactory() != nullptr) return 0;
  Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
             "External video renderer creator is not specified");
  return -1;
}

int32_t ExternalVideoRenderImpl::ChangeId(int32_t id) {
  CriticalSectionScoped cs(lock_.get());
  id_ = id;
  return 0;
}

int32_t ExternalVideoRenderImpl::ChangeWindow(void* window) {
  CriticalSectionScoped cs(lock_.get());
  window_ = window;
  return 0;
}

VideoRenderCallback* ExternalVideoRenderImpl::AddIncomingRenderStream(
    uint32_t stream_id, uint32_t z_order, int32_t mode, float left, float top, float right,
    float bottom) {
  tavro::media::IExternalVideoRenderFactory* factory = tavro::media::getVideoRenderFactory();
  if (factory == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
               "External video renderer factory is not specified");
    return nullptr;
  }
  CriticalSectionScoped cs(lock_.get());
  if (window_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
               "window of External video renderer is not specified");
    return nullptr;
  }
  const int32_t key = static_cast<int32_t>(stream_id);
  auto found = helpers_.find(key);
  if (found != helpers_.end()) return found->second;

  auto* helper = new VideoRenderCallbackHelper(this);
  const tavro::media::ExternalVideoRenderContext context{
      helper, window_, mode, static_cast<int>(z_order), left, top, right, bottom};
  tavro::media::IExternalVideoRenderer* renderer = factory->createRenderer(context);
  if (renderer == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "Render channel creation failed for stream id: %d", key);
    delete helper;
    return nullptr;
  }
  if (renderer->initialize() != 0) {
    renderer->release();
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "Render channel initialization failed for stream id: %d", key);
    delete helper;
    return nullptr;
  }
  helper->SetRenderer(renderer);
  helper->SetMirror(left > right);
  helpers_[key] = helper;
  return helper;
}

int32_t ExternalVideoRenderImpl::DeleteIncomingRenderStream(uint32_t stream_id) {
  CriticalSectionScoped cs(lock_.get());
  auto found = helpers_.find(static_cast<int32_t>(stream_id));
  if (found == helpers_.end()) return -1;
  delete found->second;
  helpers_.erase(found);
  return 0;
}

int32_t ExternalVideoRenderImpl::GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t&,
                                                                   float&, float&, float&,
                                                                   float&) const {
  Trace::Add(kTraceError, kTraceVideoRenderer, id_,
             "No VideoRenderCallbackHelper object exists for stream id: %d",
             static_cast<int>(stream_id));
  return -1;
}

int32_t ExternalVideoRenderImpl::GetGraphicsMemory(uint64_t& total, uint64_t& available) const {
  total = 0;
  available = 0;
  return -1;
}

int32_t ExternalVideoRenderImpl::SetRotateInfo(int32_t, int32_t second) {
  CriticalSectionScoped cs(lock_.get());
  if (helpers_.empty()) return -1;
  helpers_.begin()->second->SetRotationOffset(second);
  return 0;
}

size_t ExternalVideoRenderImpl::HelperCount() const {
  CriticalSectionScoped cs(lock_.get());
  return helpers_.size();
}

}  // namespace TavroRTC
