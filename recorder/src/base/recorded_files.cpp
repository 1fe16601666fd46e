#include "base/recorded_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace tavro {
namespace base {
namespace {

struct Registry {
  std::mutex lock;
  WriteFailureListener listener;
  FileCreatedListener created;
  std::set<std::string> failed;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void set_write_failure_listener(WriteFailureListener listener) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.listener = std::move(listener);
}

void set_file_created_listener(FileCreatedListener listener) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.created = std::move(listener);
}

void report_file_created(const std::string& path) {
  Registry& r = registry();
  FileCreatedListener listener;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    listener = r.created;
  }
  if (listener) listener(path);
}

void report_write_failure(const std::string& path, int error) {
  Registry& r = registry();
  WriteFailureListener listener;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.failed.insert(path).second) return;
    listener = r.listener;
  }
  if (listener) listener(path, error);
}

bool write_failure_reported() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return !r.failed.empty();
}

void reset_write_failures() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.failed.clear();
}

int folder_write_error(const std::string& dir) {
  const std::string base = dir.empty() ? std::string(".") : dir;
  struct stat st;
  if (::stat(base.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  std::string probe = base + (base.back() == '/' ? "" : "/") + ".write_check_XXXXXX";
  const int fd = ::mkostemp(&probe[0], O_CLOEXEC);
  if (fd < 0) return errno;
  // A full disk still lets an empty file be made: one byte must fit too.
  int error = 0;
  if (::write(fd, "", 1) != 1) error = errno != 0 ? errno : EIO;
  ::close(fd);
  ::unlink(probe.c_str());
  return error;
}

}  // namespace base
}  // namespace tavro
