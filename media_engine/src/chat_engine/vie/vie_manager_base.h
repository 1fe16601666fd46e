// The shared base of the video engine's managers: a reader/writer lock that
// callers hold through scoped accessors while they use owned objects.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavroRTC {

class ViEManagerRoot {
 public:
  ViEManagerRoot();
  virtual ~ViEManagerRoot();
  ViEManagerRoot(const ViEManagerRoot&) = delete;
  ViEManagerRoot& operator=(const ViEManagerRoot&) = delete;

 private:
  friend class ViEManagerScopedBase;
  friend class ViEManagerWriteScope;
  void ReadLockManager() const { instance_lock_->LockShared(); }
  void ReleaseLockManager() const { instance_lock_->UnlockShared(); }
  void WriteLockManager() { instance_lock_->LockExclusive(); }
  void ReleaseWriteLockManager() { instance_lock_->UnlockExclusive(); }

  std::unique_ptr<RWLockWrapper> instance_lock_;
};

// A reading accessor; item scopes opened on it must close first.
class ViEManagerScopedBase {
 public:
  explicit ViEManagerScopedBase(const ViEManagerRoot& manager);
  ~ViEManagerScopedBase();
  ViEManagerScopedBase(const ViEManagerScopedBase&) = delete;
  ViEManagerScopedBase& operator=(const ViEManagerScopedBase&) = delete;

 protected:
  friend class ViEManagedItemScope;
  const ViEManagerRoot* vie_manager_;
  int32_t ref_count_ = 0;
};

class ViEManagerWriteScope {
 public:
  explicit ViEManagerWriteScope(ViEManagerRoot* manager);
  ~ViEManagerWriteScope();
  ViEManagerWriteScope(const ViEManagerWriteScope&) = delete;
  ViEManagerWriteScope& operator=(const ViEManagerWriteScope&) = delete;

 private:
  ViEManagerRoot* vie_manager_;
};

class ViEManagedItemScope {
 public:
  explicit ViEManagedItemScope(ViEManagerScopedBase* accessor);
  ~ViEManagedItemScope();
  ViEManagedItemScope(const ViEManagedItemScope&) = delete;
  ViEManagedItemScope& operator=(const ViEManagedItemScope&) = delete;

 private:
  ViEManagerScopedBase* accessor_;
};

}  // namespace TavroRTC
