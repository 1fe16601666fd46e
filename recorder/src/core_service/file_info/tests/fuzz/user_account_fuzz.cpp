// User accounts are chosen by other participants: any bytes. A safe account
// is a plain file name of bounded length; with a plain name it always makes
// a plain name; a rename for it never leaves the folder nor replaces a file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core_service/file_info/user_account_names.h"
#include "tests/support/fuzz/fuzz_folder.h"

namespace {

using namespace tavro::recording;

tavro::fuzz::Folder* g_folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new tavro::fuzz::Folder("account_fuzz");
  std::atexit([] { delete g_folder; });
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

  const std::string& dir = g_folder->path();
  const std::string from = dir + name;
  {
    std::ofstream out(from, std::ios::binary);
    if (!out) return 0;  // a name the file system refuses (too long)
    out << "x";
  }
  const RenameResult r = renameInFolderNoReplace(dir, name, renamed);
  // Exactly the one file, still in the folder, under one of its two names.
  const std::string kept = r == RenameResult::kRenamed ? dir + renamed : from;
  if (::access(kept.c_str(), F_OK) != 0) std::abort();
  if (g_folder->clear() != 1) std::abort();
  return 0;
}
