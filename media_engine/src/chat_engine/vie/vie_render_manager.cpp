#include "chat_engine/vie/vie_render_manager.h"

#include "chat_engine/vie/vie_renderer.h"
#include "modules/video_render/include/video_render.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

ViERenderManager::ViERenderManager(int32_t engine_id)
    : list_lock_(CriticalSectionWrapper::CreateCriticalSection()), engine_id_(engine_id) {
  Trace::Add(kTraceMemory, kTraceVideo, TraceId(),
             "ViERenderManager::ViERenderManager(engine_id: %d) - Constructor", engine_id_);
}

ViERenderManager::~ViERenderManager() {
  Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
             "[DEBUGG] ViERenderManager Destructor, engine_id: %d", engine_id_);
  while (!renderers_.empty()) RemoveRenderStream(renderers_.begin()->first);
  while (render_modules_.PopFront() == 0) {
  }
}

VideoRender* ViERenderManager::FindRenderModule(void* window) const {
  for (ListItem* item = render_modules_.First(); item != nullptr;
       item = render_modules_.Next(item)) {
    auto* module = static_cast<VideoRender*>(item->GetItem());
    if (module != nullptr && module->Window() == window) return module;
  }
  return nullptr;
}

int32_t ViERenderManager::RegisterVideoRenderModule(VideoRender* render_module) {
  CriticalSectionScoped cs(list_lock_.get());
  VideoRender* current = FindRenderModule(render_module->Window());
  if (current != nullptr) {
    Trace::Add(kTraceError, kTraceVideo, TraceId(),
               "A module is already registered for this window (window=%p, current module=%p, "
               "registrant module=%p.",
               render_module->Window(), static_cast<void*>(current),
               static_cast<void*>(render_module));
    return -1;
  }
  render_modules_.PushBack(render_module);
  use_external_render_module_ = true;
  return 0;
}

int32_t ViERenderManager::DeRegisterVideoRenderModule(VideoRender* render_module) {
  CriticalSectionScoped cs(list_lock_.get());
  const uint32_t streams = render_module->GetNumIncomingRenderStreams();
  if (streams != 0) {
    Trace::Add(kTraceError, kTraceVideo, TraceId(),
               "There are still %d streams in this module, cannot de-register",
               static_cast<int>(streams));
    return -1;
  }
  for (ListItem* item = render_modules_.First(); item != nullptr;
       item = render_modules_.Next(item)) {
    if (item->GetItem() == render_module) {
      render_modules_.Erase(item);
      return 0;
    }
  }
  Trace::Add(kTraceError, kTraceVideo, TraceId(), "Module not registered");
  return -1;
}

ViERenderer* ViERenderManager::AddRenderStream(VideoRenderListener* listener, int32_t render_id,
                                               void* window, uint32_t z_order, int32_t mode,
                                               float left, float top, float right, float bottom,
                                               int32_t render_type) {
  CriticalSectionScoped cs(list_lock_.get());
  if (renderers_.count(render_id) != 0) {
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "Render stream already exists");
    return nullptr;
  }
  VideoRender* module = VideoRender::CreateVideoRender(TraceId(), window, false, render_type);
  if (module == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "Could not create new render module");
    return nullptr;
  }
  module->SetRenderListener(listener);
  render_modules_.PushBack(module);
  ViERenderer* renderer = ViERenderer::CreateViERenderer(
      render_id, engine_id_, *module, *this, z_order, mode, left, top, right, bottom);
  if (renderer == nullptr) {
    const int32_t trace_id = Trace::InstanceId(engine_id_, render_id == -1 ? 0xFFFF : render_id);
    Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not create new render stream");
    // The module was made for this stream alone: it would be left over.
    render_modules_.PopBack();
    VideoRender::DestroyVideoRender(module);
    return nullptr;
  }
  renderers_[render_id] = renderer;
  return renderer;
}

int32_t ViERenderManager::RemoveRenderStream(int32_t render_id) {
  ViEManagerWriteScope scope(this);
  CriticalSectionScoped cs(list_lock_.get());
  auto found = renderers_.find(render_id);
  if (found == renderers_.end()) {
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(),
               "No renderer for this stream found, channel_id");
    return 0;
  }
  VideoRender& module = found->second->RenderModule();
  delete found->second;
  renderers_.erase(found);
  if (!use_external_render_module_ && module.GetNumIncomingRenderStreams() == 0) {
    for (ListItem* item = render_modules_.First(); item != nullptr;
         item = render_modules_.Next(item)) {
      if (item->GetItem() == &module) {
        render_modules_.Erase(item);
        break;
      }
    }
    VideoRender::DestroyVideoRender(&module);
  }
  return 0;
}

unsigned int ViERenderManager::NumRenderModules() const {
  CriticalSectionScoped cs(list_lock_.get());
  return render_modules_.GetSize();
}

ViERenderer* ViERenderManager::ViERenderPtr(int32_t render_id) const {
  auto found = renderers_.find(render_id);
  return found == renderers_.end() ? nullptr : found->second;
}

ViERenderManagerScoped::ViERenderManagerScoped(const ViERenderManager& manager)
    : ViEManagerScopedBase(manager) {}

ViERenderer* ViERenderManagerScoped::FindRenderer(int32_t render_id) const {
  return static_cast<const ViERenderManager*>(vie_manager_)->ViERenderPtr(render_id);
}

}  // namespace TavroRTC
