// Reader/writer lock (not recursive).
#pragma once

namespace TavroRTC {

class RWLockWrapper {
 public:
  // Null when the lock cannot be initialised.
  static RWLockWrapper* CreateRWLock();
  virtual ~RWLockWrapper() = default;
  virtual void LockExclusive() = 0;
  virtual void UnlockExclusive() = 0;
  virtual void LockShared() = 0;
  virtual void UnlockShared() = 0;
};

class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.LockShared(); }
  ~ReadLockScoped() { lock_.UnlockShared(); }
  ReadLockScoped(const ReadLockScoped&) = delete;
  ReadLockScoped& operator=(const ReadLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

class WriteLockScoped {
 public:
  explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.LockExclusive(); }
  ~WriteLockScoped() { lock_.UnlockExclusive(); }
  WriteLockScoped(const WriteLockScoped&) = delete;
  WriteLockScoped& operator=(const WriteLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

}  // namespace TavroRTC
