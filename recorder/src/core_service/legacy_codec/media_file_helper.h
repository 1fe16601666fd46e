// Names of the per-user recording files, and their renames from the uid to
// the user's account once a session is over.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace base {
class ConfigManager;
}  // namespace base

namespace recording {

// "<uid>_" and the UTC time as YYYYMMDDhhmmssmmm, without extension. Names
// given to one uid never repeat within the process: a file opened in the
// same millisecond as the previous one gets the next millisecond.
std::string getRecordingFileName(unsigned int uid);
std::string getRecordingFileName(unsigned int uid, int64_t utc_ms);

// Information-file name in account form: "uid_" + account + the part of the
// name from its last "_" (directory dropped); account + name without "_".
std::string getUserAccountUidFileName(const std::string& name, const std::string& account);

// Media-file name in account form: account + the part from the first "_".
std::string getUserAccountPrefixString(const std::string& name, const std::string& account);

// The uid's account when it may stand in a file name, else "" (logged).
std::string safeUserAccountOf(tavro::base::ConfigManager& config, unsigned int uid);

// Renames the information file at path (dir + name) to its account form. An
// account-form file already there is not replaced: the lines are appended
// to it. Nothing happens for uid 0, a uid without a usable account, or a
// path outside dir.
void renameRecordingUidFileName(tavro::base::ConfigManager& config, const std::string& dir,
                                unsigned int uid, const std::string& path);

// Renames dir + name (and its ".ts" twin for an MP4 name) to the account
// form, never replacing a file. True when the uid has a usable account and
// the renames were attempted.
bool renameRecordingFileName(tavro::base::ConfigManager& config, const std::string& dir,
                             unsigned int uid, const std::string& name);

}  // namespace recording
}  // namespace tavro
