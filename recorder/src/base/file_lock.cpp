#include "base/file_lock.h"

#include <cstring>

namespace tavro {
namespace base {

FileLock::FileLock(int fd) : fd_(fd) {
  std::memset(&file_lock_, 0, sizeof file_lock_);
  file_lock_.l_whence = SEEK_SET;
  file_lock_.l_start = 0;
  file_lock_.l_len = 8;
}

bool FileLock::lock() {
  lock_.lock();
  struct flock fl = file_lock_;
  fl.l_type = F_WRLCK;
  if (fcntl(fd_, F_SETLK, &fl) != 0) {
    lock_.unlock();
    return false;
  }
  held_ = true;
  return true;
}

void FileLock::unlock() {
  // Unlocking what this thread does not hold would be undefined.
  if (!held_) return;
  struct flock fl = file_lock_;
  fl.l_type = F_UNLCK;
  fcntl(fd_, F_SETLK, &fl);
  held_ = false;
  lock_.unlock();
}

}  // namespace base
}  // namespace tavro
