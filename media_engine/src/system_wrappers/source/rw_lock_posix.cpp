#include <pthread.h>

#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavroRTC {
namespace {

class RWLockPosix : public RWLockWrapper {
 public:
  bool Init() { return pthread_rwlock_init(&lock_, nullptr) == 0; }
  ~RWLockPosix() override {
    if (initialised_) pthread_rwlock_destroy(&lock_);
  }
  void LockExclusive() override { pthread_rwlock_wrlock(&lock_); }
  void UnlockExclusive() override { pthread_rwlock_unlock(&lock_); }
  void LockShared() override { pthread_rwlock_rdlock(&lock_); }
  void UnlockShared() override { pthread_rwlock_unlock(&lock_); }

  bool initialised_ = false;

 private:
  pthread_rwlock_t lock_;
};

}  // namespace

RWLockWrapper* RWLockWrapper::CreateRWLock() {
  auto* lock = new RWLockPosix();
  if (!lock->Init()) {
    delete lock;
    return nullptr;
  }
  lock->initialised_ = true;
  return lock;
}

}  // namespace TavroRTC
