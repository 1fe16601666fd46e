// Write lock on bytes 0..7 of a file: a mutex between this process's
// threads and a record lock between processes. The descriptor is borrowed.
#pragma once

#include <fcntl.h>

#include <mutex>

namespace tavro {
namespace base {

class FileLock {
 public:
  explicit FileLock(int fd);
  ~FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Does not wait: false when another process holds the record lock.
  bool lock();
  void unlock();

 private:
  int fd_;
  struct flock file_lock_;
  std::mutex lock_;
  bool held_ = false;
};

}  // namespace base
}  // namespace tavro
