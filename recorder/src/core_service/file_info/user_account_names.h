// User accounts are chosen by other participants of the channel, so they are
// checked before they become part of a file name or of an information line,
// and renames done on their behalf never leave the recording folder nor
// replace a file that is already there.
#pragma once

#include <cstddef>
#include <string>

namespace tavro {
namespace recording {

// Longest account accepted for file names; keeps "uid_<account>_<time>.txt"
// and "<account>_<time>__uid_..." well below the 255-byte name limit.
constexpr std::size_t kMaxUserAccountLength = 128;

// True when the account may stand in a file name and a text line: not empty,
// at most kMaxUserAccountLength bytes, no "/", no NUL or other control
// character (DEL included), and neither "." nor "..".
bool isSafeUserAccount(const std::string& account);

// True for a single path component: not empty, no "/", no NUL, not "." or "..".
bool isPlainFileName(const std::string& name);

// name with everything before its first "_" replaced by account; account
// followed by name when name holds no "_".
std::string userAccountPrefixName(const std::string& name,
                                  const std::string& account);

// Outcome of a rename done for a user account.
enum class RenameResult {
  kRenamed,        // the file now has its new name
  kSourceMissing,  // nothing to rename
  kTargetExists,   // left alone: a file of the new name is already there
  kRefused,        // a name was not a plain file name
  kFailed,         // the system refused (errno kept by the caller's log)
};

// Renames dir + from_name to dir + to_name without replacing an existing
// file. Both names must be plain file names, so the file stays in dir.
// dir is used as given ("" or a prefix ending in "/").
RenameResult renameInFolderNoReplace(const std::string& dir,
                                     const std::string& from_name,
                                     const std::string& to_name);

// Appends the whole content of dir + from_name to dir + to_name and removes
// the source once every byte was written; the source stays on any failure.
// Used to join later lines to a file that was already renamed.
RenameResult appendInFolderAndRemove(const std::string& dir,
                                     const std::string& from_name,
                                     const std::string& to_name);

const char* renameResultName(RenameResult result);

}  // namespace recording
}  // namespace tavro
