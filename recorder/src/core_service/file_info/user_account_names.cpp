#include "core_service/file_info/user_account_names.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace recording {

bool isSafeUserAccount(const std::string& account) {
  if (account.empty() || account.size() > kMaxUserAccountLength) return false;
  if (account == "." || account == "..") return false;
  for (unsigned char c : account) {
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

std::string userAccountPrefixName(const std::string& name,
                                  const std::string& account) {
  const std::string::size_type pos = name.find('_');
  if (pos == std::string::npos) return account + name;
  return account + name.substr(pos);
}

namespace {

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

RenameResult renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return RenameResult::kRenamed;
  }
  if (errno == EEXIST) return RenameResult::kTargetExists;
  if (errno == ENOENT && !pathExists(from)) return RenameResult::kSourceMissing;
  if (errno != EINVAL && errno != ENOSYS) return RenameResult::kFailed;
  // File systems without the no-replace flag: a hard link fails on an
  // existing target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return RenameResult::kTargetExists;
    if (errno == ENOENT) return RenameResult::kSourceMissing;
    return RenameResult::kFailed;
  }
  if (::unlink(from.c_str()) != 0) return RenameResult::kFailed;
  return RenameResult::kRenamed;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

RenameResult renameInFolderNoReplace(const std::string& dir,
                                     const std::string& from_name,
                                     const std::string& to_name) {
  if (!isPlainFileName(from_name) || !isPlainFileName(to_name)) {
    return RenameResult::kRefused;
  }
  return renameNoReplace(dir + from_name, dir + to_name);
}

RenameResult appendInFolderAndRemove(const std::string& dir,
                                     const std::string& from_name,
                                     const std::string& to_name) {
  if (!isPlainFileName(from_name) || !isPlainFileName(to_name)) {
    return RenameResult::kRefused;
  }
  const std::string from = dir + from_name;
  const std::string to = dir + to_name;
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    return errno == ENOENT ? RenameResult::kSourceMissing
                           : RenameResult::kFailed;
  }
  const int out =
      ::open(to.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return RenameResult::kFailed;
  }
  bool ok = true;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof(buf));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (!writeAll(out, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) return RenameResult::kFailed;
  if (::unlink(from.c_str()) != 0) return RenameResult::kFailed;
  return RenameResult::kRenamed;
}

const char* renameResultName(RenameResult result) {
  switch (result) {
    case RenameResult::kRenamed: return "renamed";
    case RenameResult::kSourceMissing: return "source missing";
    case RenameResult::kTargetExists: return "target exists";
    case RenameResult::kRefused: return "refused name";
    case RenameResult::kFailed: return "failed";
  }
  return "unknown";
}

}  // namespace recording
}  // namespace tavro
