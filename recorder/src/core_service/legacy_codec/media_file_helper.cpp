#include "core_service/legacy_codec/media_file_helper.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "base/config_manager.h"
#include "base/log.h"
#include "core_service/file_info/user_account_names.h"
#include "core_service/legacy_codec/media_file_clock.h"
#include "core_service/legacy_codec/media_file_helper_testing.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kModule = tavro::base::TAVRO_LOG_MODULE_MEDIA_FILE;

std::mutex g_names_lock;

// One rename line; kept out of line so the macro's null check sees a plain
// pointer.
__attribute__((noinline)) void logLine(tavro::base::ConfigManager* cfg, int level,
                                       const std::string& text) {
  TAVRO_SLOG(cfg, level, kModule) << text;
}
std::unordered_map<unsigned int, int64_t>& lastNameMs() {
  static std::unordered_map<unsigned int, int64_t> last;
  return last;
}

}  // namespace

void resetRecordingFileNamesForTesting() {
  std::lock_guard<std::mutex> lock(g_names_lock);
  lastNameMs().clear();
}

std::string getRecordingFileName(unsigned int uid, int64_t utc_ms) {
  {
    std::lock_guard<std::mutex> lock(g_names_lock);
    auto it = lastNameMs().find(uid);
    if (it != lastNameMs().end() && utc_ms <= it->second) utc_ms = it->second + 1;
    lastNameMs()[uid] = utc_ms;
  }
  char prefix[65];
  std::snprintf(prefix, sizeof(prefix), "%u_", uid);
  return prefix + utcStampOf(utc_ms);
}

std::string getRecordingFileName(unsigned int uid) {
  return getRecordingFileName(uid, systemMediaFileClock()->utcMs());
}

std::string getUserAccountUidFileName(const std::string& name, const std::string& account) {
  const std::string::size_type pos = name.rfind('_');
  if (pos == std::string::npos) return account + name;
  return "uid_" + account + name.substr(pos);
}

std::string getUserAccountPrefixString(const std::string& name, const std::string& account) {
  return userAccountPrefixName(name, account);
}

std::string safeUserAccountOf(tavro::base::ConfigManager& config, unsigned int uid) {
  std::string account = config.getUserAccountByUid(uid);
  if (account.empty() || isSafeUserAccount(account)) return account;
  std::ostringstream line;
  line << "uid " << uid << " user account refused for file names (length " << account.size()
       << "), uid names kept";
  logLine(&config, tavro::base::WARN_LOG, line.str());
  return std::string();
}

void renameRecordingUidFileName(tavro::base::ConfigManager& config, const std::string& dir,
                                unsigned int uid, const std::string& path) {
  if (uid == 0) return;
  const std::string account = safeUserAccountOf(config, uid);
  if (account.empty()) return;
  if (path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return;
  const std::string name = path.substr(dir.size());
  const std::string new_name = getUserAccountUidFileName(name, account);
  RenameResult r = renameInFolderNoReplace(dir, name, new_name);
  if (r == RenameResult::kTargetExists) {
    // An earlier publication of this join already renamed it: join the lines.
    r = appendInFolderAndRemove(dir, name, new_name);
  }
  std::ostringstream line;
  line << "renameRecordingUidFileName: " << path;
  if (r == RenameResult::kRenamed || r == RenameResult::kSourceMissing) {
    line << "==>" << dir << new_name;
    logLine(&config, tavro::base::NOTICE_LOG, line.str());
  } else {
    line << " not renamed: " << renameResultName(r);
    logLine(&config, tavro::base::WARN_LOG, line.str());
  }
}

bool renameRecordingFileName(tavro::base::ConfigManager& config, const std::string& dir,
                             unsigned int uid, const std::string& name) {
  if (uid == 0) return false;
  const std::string account = safeUserAccountOf(config, uid);
  if (account.empty()) return false;
  const std::string new_name = getUserAccountPrefixString(name, account);
  RenameResult r = renameInFolderNoReplace(dir, name, new_name);
  std::ostringstream line;
  line << "renameRecordingFileName: " << dir << name;
  if (r == RenameResult::kRenamed || r == RenameResult::kSourceMissing) {
    line << "==>" << dir << new_name;
    logLine(&config, tavro::base::NOTICE_LOG, line.str());
  } else {
    line << " not renamed: " << renameResultName(r);
    logLine(&config, tavro::base::WARN_LOG, line.str());
  }
  const std::string::size_type mp4 = name.rfind(".mp4");
  if (mp4 != std::string::npos) {
    const std::string ts_name = name.substr(0, mp4) + ".ts";
    r = renameInFolderNoReplace(dir, ts_name, getUserAccountPrefixString(ts_name, account));
    if (r != RenameResult::kRenamed && r != RenameResult::kSourceMissing) {
      std::ostringstream ts_line;
      ts_line << "renameRecordingFileName: " << dir << ts_name
              << " not renamed: " << renameResultName(r);
      logLine(&config, tavro::base::WARN_LOG, ts_line.str());
    }
  }
  return true;
}

}  // namespace recording
}  // namespace tavro
