#include "core_service/session_temp_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "base/log.h"

namespace tavro {
namespace recording {
namespace {

using base::NOTICE_LOG;
using base::TAVRO_LOG_MODULE_COMMON;

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& registry() {
  static std::vector<std::string> files;
  return files;
}

bool ends_with_ts(const std::string& name) {
  return name.size() >= 3 && name.compare(name.size() - 3, 3, ".ts") == 0;
}

// "dir//a.ts" and "dir/a.ts" name one file.
std::string squeezed(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

}  // namespace

void note_session_temp_file_renamed(const std::string& from, const std::string& to) {
  const std::string key = squeezed(from);
  std::lock_guard<std::mutex> guard(registry_lock());
  for (std::string& path : registry()) {
    if (squeezed(path) == key) path = to;
  }
}

void note_session_temp_file(const std::string& path) {
  std::lock_guard<std::mutex> guard(registry_lock());
  registry().push_back(path);
}

std::vector<std::string> noted_session_temp_files() {
  std::lock_guard<std::mutex> guard(registry_lock());
  return registry();
}

void forget_session_temp_files() {
  std::lock_guard<std::mutex> guard(registry_lock());
  registry().clear();
}

bool clear_temp_files(base::ConfigManager* cfg_mgr, const std::string& dir) {
  TAVRO_LOG(cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "%s directory :%s ", "clearTempFiles",
            dir.c_str());
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    TAVRO_LOG(cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "%s directory :%s not exist!",
              "clearTempFiles", dir.c_str());
    return true;
  }
  const char* keep = std::getenv("TAVRO_KEEP_TEMP_FILES");
  TAVRO_LOG(cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "env str:%s", keep ? keep : "");
  if (keep != nullptr && ::strcasecmp(keep, "true") == 0) {
    TAVRO_LOG(cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "Keep all ts files recoriding dir:%s",
              dir.c_str());
    ::closedir(d);
    return true;
  }

  // Files are matched by identity, so a noted path written differently
  // ("dir//a.ts", a relative path) still counts, and a foreign file with
  // the same name in another folder does not.
  std::set<std::pair<dev_t, ino_t>> own;
  for (const std::string& path : noted_session_temp_files()) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) own.emplace(st.st_dev, st.st_ino);
  }

  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  bool all_removed = true;
  while (struct dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || !ends_with_ts(name)) continue;
    const std::string path = base + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (own.count({st.st_dev, st.st_ino}) == 0) continue;
    if (::unlink(path.c_str()) != 0) all_removed = false;
  }
  ::closedir(d);
  if (all_removed) {
    TAVRO_LOG(cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "remove recording temp files success %s",
              dir.c_str());
  } else {
    TAVRO_LOG(cfg_mgr, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "remove recording temp files failed %s",
              dir.c_str());
  }
  return all_removed;
}

}  // namespace recording
}  // namespace tavro
