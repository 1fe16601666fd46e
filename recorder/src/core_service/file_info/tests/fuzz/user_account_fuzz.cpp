// User accounts are chosen by other participants: any bytes. A safe account
// is a plain file name of bounded length; with a plain name it always makes
// a plain name; a rename for it never leaves the folder nor replaces a file.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core_service/file_info/user_account_names.h"

namespace {

using namespace tavro::recording;

std::string g_dir;

// Names of the folder's entries other than "." and "..".
int entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) std::abort();
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  ::closedir(d);
  return n;
}

void remove_dir() { ::rmdir(g_dir.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char shm[] = "/dev/shm/account_fuzz_XXXXXX";
  char tmp[] = "/tmp/account_fuzz_XXXXXX";
  const char* dir = ::mkdtemp(shm);
  if (dir == nullptr) dir = ::mkdtemp(tmp);
  if (dir == nullptr) std::abort();
  g_dir = std::string(dir) + "/";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: where the account ends and the file name begins.
  const size_t split = data[0] % size;
  const std::string account(reinterpret_cast<const char*>(data + 1), split);
  const std::string name(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);

  const bool safe = isSafeUserAccount(account);
  if (safe && (!isPlainFileName(account) || account.size() > kMaxUserAccountLength)) std::abort();
  if (!safe || !isPlainFileName(name)) return 0;
  const std::string renamed = userAccountPrefixName(name, account);
  if (!isPlainFileName(renamed)) std::abort();

  const std::string from = g_dir + name;
  {
    std::ofstream out(from, std::ios::binary);
    if (!out) return 0;  // a name the file system refuses (too long)
    out << "x";
  }
  const RenameResult r = renameInFolderNoReplace(g_dir, name, renamed);
  // Exactly the one file, still in the folder, under one of its two names.
  if (entries(g_dir) != 1) std::abort();
  const std::string kept = r == RenameResult::kRenamed ? g_dir + renamed : from;
  if (::access(kept.c_str(), F_OK) != 0) std::abort();
  std::remove(kept.c_str());
  return 0;
}
