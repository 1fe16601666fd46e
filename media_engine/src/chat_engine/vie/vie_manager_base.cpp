#include "chat_engine/vie/vie_manager_base.h"

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

ViEManagerRoot::ViEManagerRoot() : instance_lock_(RWLockWrapper::CreateRWLock()) {}
ViEManagerRoot::~ViEManagerRoot() = default;

ViEManagerScopedBase::ViEManagerScopedBase(const ViEManagerRoot& manager)
    : vie_manager_(&manager) {
  vie_manager_->ReadLockManager();
}

ViEManagerScopedBase::~ViEManagerScopedBase() {
  if (ref_count_ != 0) AssertionFailed("ref_count_ == 0", __FILE__, __LINE__, __func__);
  vie_manager_->ReleaseLockManager();
}

ViEManagerWriteScope::ViEManagerWriteScope(ViEManagerRoot* manager) : vie_manager_(manager) {
  vie_manager_->WriteLockManager();
}

ViEManagerWriteScope::~ViEManagerWriteScope() { vie_manager_->ReleaseWriteLockManager(); }

ViEManagedItemScope::ViEManagedItemScope(ViEManagerScopedBase* accessor) : accessor_(accessor) {
  ++accessor_->ref_count_;
}

ViEManagedItemScope::~ViEManagedItemScope() { --accessor_->ref_count_; }

}  // namespace TavroRTC
