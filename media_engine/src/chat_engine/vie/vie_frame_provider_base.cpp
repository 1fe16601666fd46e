#include "chat_engine/vie/vie_frame_provider_base.h"

#include <algorithm>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

ViEFrameProviderBase::ViEFrameProviderBase(int32_t id, int32_t engine_id)
    : id_(id), engine_id_(engine_id),
      provider_lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

ViEFrameProviderBase::~ViEFrameProviderBase() {
  CriticalSectionScoped cs(provider_lock_.get());
  if (!frame_callbacks_.empty()) {
    Trace::Add(kTraceError, kTraceVideo, TraceId(),
               "FrameCallbacks still exist when Provider deleted %d",
               static_cast<int>(frame_callbacks_.size()));
  }
  frame_callbacks_.clear();  // not told
}

int32_t ViEFrameProviderBase::TraceId() const {
  return Trace::InstanceId(engine_id_, id_ == -1 ? 0xFFFF : id_);
}

void ViEFrameProviderBase::DeliverFrame(I420VideoFrame* frame, int32_t target, int32_t num_csrcs,
                                        const uint32_t* csrcs) {
  CriticalSectionScoped cs(provider_lock_.get());
  if (frame_callbacks_.empty()) return;
  if (frame_callbacks_.size() == 1 && frame->texture_handle() != nullptr) {
    ViEFrameCallback* only = frame_callbacks_.front();
    if (target != -1) {
      only->DeliverFrame(target, frame, num_csrcs, csrcs);
    } else if (only->IsTextureSupported(frame)) {
      only->DeliverFrame(id_, frame, num_csrcs, csrcs);
    }
    return;
  }
  if (target != -1) {
    for (ViEFrameCallback* callback : frame_callbacks_) {
      if (callback->observer_id == target) callback->DeliverFrame(target, frame, num_csrcs, csrcs);
    }
    return;
  }
  for (ViEFrameCallback* callback : frame_callbacks_) {
    if (callback->observer_id != 0) continue;
    if (!callback->IsTextureSupported(frame)) return;
    break;
  }
  if (!extra_frame_) extra_frame_.reset(new I420VideoFrame());
  extra_frame_->CopyFrame(*frame);
  for (ViEFrameCallback* callback : frame_callbacks_) {
    if (callback->observer_id == 0) {
      callback->DeliverFrame(id_, extra_frame_.get(), num_csrcs, csrcs);
    } else if (callback->observer_id == -1) {
      callback->DeliverFrame(id_, frame, num_csrcs, csrcs);
    }
  }
}

void ViEFrameProviderBase::SetFrameDelay(int32_t delay_ms) {
  CriticalSectionScoped cs(provider_lock_.get());
  frame_delay_ = delay_ms;
  for (ViEFrameCallback* callback : frame_callbacks_) callback->DelayChanged(id_, delay_ms);
}

int32_t ViEFrameProviderBase::GetBestFormat(int32_t* width, int32_t* height,
                                            int32_t* frame_rate) {
  int32_t best_width = 0, best_height = 0, best_frame_rate = 0;
  CriticalSectionScoped cs(provider_lock_.get());
  for (ViEFrameCallback* callback : frame_callbacks_) {
    int32_t w = 0, h = 0, f = 0;
    if (callback->GetPreferedFrameSettings(&w, &h, &f) == 0) {
      best_width = std::max(best_width, w);
      best_height = std::max(best_height, h);
      best_frame_rate = std::max(best_frame_rate, f);
    }
  }
  *width = best_width;
  *height = best_height;
  *frame_rate = best_frame_rate;
  return 0;
}

int32_t ViEFrameProviderBase::RegisterFrameCallback(int32_t observer_id,
                                                    ViEFrameCallback* callback) {
  TAVRO_ASSERT_AT(callback != nullptr, "callback_object", __FILE__, __LINE__);
  {
    CriticalSectionScoped cs(provider_lock_.get());
    if (std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) !=
        frame_callbacks_.end()) {
      Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s 0x%p already registered",
                 "RegisterFrameCallback", static_cast<void*>(callback));
      return -1;
    }
    frame_callbacks_.push_back(callback);
  }
  callback->observer_id = observer_id;
  callback->DelayChanged(id_, frame_delay_);
  OnCallbacksChanged();
  return 0;
}

int32_t ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* callback) {
  TAVRO_ASSERT_AT(callback != nullptr, "callback_object", __FILE__, __LINE__);
  CriticalSectionScoped cs(provider_lock_.get());
  auto it = std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback);
  if (it == frame_callbacks_.end()) {
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s 0x%p not found",
               "DeregisterFrameCallback", static_cast<const void*>(callback));
    return -1;
  }
  frame_callbacks_.erase(it);
  OnCallbacksChanged();
  return 0;
}

bool ViEFrameProviderBase::IsFrameCallbackRegistered(const ViEFrameCallback* callback) {
  TAVRO_ASSERT_AT(callback != nullptr, "callback_object", __FILE__, __LINE__);
  CriticalSectionScoped cs(provider_lock_.get());
  return std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) !=
         frame_callbacks_.end();
}

int ViEFrameProviderBase::NumberOfRegisteredFrameCallbacks() {
  CriticalSectionScoped cs(provider_lock_.get());
  return static_cast<int>(frame_callbacks_.size());
}

}  // namespace TavroRTC
