#include "processing_component.h"

#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

ProcessingComponent::ProcessingComponent(const AudioProcessingImpl* apm)
    : apm_(apm),
      initialized_(false),
      enabled_(false),
      active_(false),
      num_handles_(0),
      handle_count_(0) {}

ProcessingComponent::~ProcessingComponent() { TAVRO_CHECK(initialized_ == false); }

int ProcessingComponent::Destroy() {
  while (!handles_.empty()) {
    DestroyHandle(handles_.back());
    handles_.pop_back();
  }
  initialized_ = false;
  return kNoError;
}

int ProcessingComponent::EnableComponent(bool enable) {
  if (enable && !enabled_) {
    enabled_ = true;
    const int err = Initialize();
    if (err != kNoError) {
      enabled_ = false;
      return err;
    }
  } else {
    enabled_ = enable;
  }
  active_ = enabled_;
  return kNoError;
}

ProcessingComponent::Handle ProcessingComponent::handle(int index) const {
  TAVRO_CHECK(index < num_handles_);
  return handles_[index];
}

int ProcessingComponent::Initialize() {
  if (!enabled_) return kNoError;
  num_handles_ = handles_needed();
  if (num_handles_ > static_cast<int>(handles_.size())) handles_.resize(num_handles_, nullptr);
  TAVRO_CHECK(static_cast<int>(handles_.size()) >= num_handles_);
  for (int i = 0; i < num_handles_; ++i) {
    if (handles_[i] == nullptr) {
      handles_[i] = CreateHandle();
      if (handles_[i] == nullptr) return kCreationFailedError;
    }
    if (InitializeHandle(handles_[i]) != 0) return GetHandleError(handles_[i]);
  }
  handle_count_ = num_handles_;
  initialized_ = true;
  return Configure();
}

int ProcessingComponent::Configure() {
  if (!initialized_) return kNoError;
  TAVRO_CHECK(static_cast<int>(handles_.size()) >= num_handles_);
  for (int i = 0; i < num_handles_; ++i) {
    if (ConfigureHandle(handles_[i]) != 0) return GetHandleError(handles_[i]);
  }
  return kNoError;
}

}  // namespace TavroRTC
