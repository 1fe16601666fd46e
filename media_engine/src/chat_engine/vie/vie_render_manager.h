// The video engine's registry of per-stream renderers, keyed by render id,
// with the render modules it created or was given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "chat_engine/vie/vie_manager_base.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "system_wrappers/interface/list_wrapper.h"

namespace TavroRTC {

class VideoRender;
class VideoRenderListener;
class ViERenderer;

class ViERenderManager : public ViEManagerRoot {
 public:
  explicit ViERenderManager(int32_t engine_id);
  ~ViERenderManager() override;

  int32_t RegisterVideoRenderModule(VideoRender* render_module);
  int32_t DeRegisterVideoRenderModule(VideoRender* render_module);
  ViERenderer* AddRenderStream(VideoRenderListener* listener, int32_t render_id, void* window,
                               uint32_t z_order, int32_t mode, float left, float top, float right,
                               float bottom, int32_t render_type);
  int32_t RemoveRenderStream(int32_t render_id);
  unsigned int NumRenderModules() const;

 private:
  friend class ViERenderManagerScoped;
  ViERenderer* ViERenderPtr(int32_t render_id) const;
  VideoRender* FindRenderModule(void* window) const;
  int32_t TraceId() const { return Trace::InstanceId(engine_id_, 0xFFFF); }

  std::unique_ptr<CriticalSectionWrapper> list_lock_;
  int32_t engine_id_;
  std::map<int32_t, ViERenderer*> renderers_;
  ListWrapper render_modules_;
  bool use_external_render_module_ = false;
};

// The video engine's reading accessor on the manager.
class ViERenderManagerScoped : public ViEManagerScopedBase {
 public:
  explicit ViERenderManagerScoped(const ViERenderManager& manager);
  ViERenderer* FindRenderer(int32_t render_id) const;
};

}  // namespace TavroRTC
