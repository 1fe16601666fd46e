#include "core_service/session_temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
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

using Identity = std::pair<dev_t, ino_t>;

std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& registry() {
  static std::vector<std::string> files;
  return files;
}

// The session's files: this run's, and those the manifest lists.
struct SessionFiles {
  std::string manifest;
  std::set<Identity> own;
};

SessionFiles& session_files() {
  static SessionFiles files;
  return files;
}

bool identity_of(const std::string& path, Identity* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *out = Identity(st.st_dev, st.st_ino);
  return true;
}

bool is_session_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void read_manifest(const std::string& path, std::set<Identity>* out) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  while (std::fscanf(f, "%llu %llu", &dev, &ino) == 2) {
    out->emplace(static_cast<dev_t>(dev), static_cast<ino_t>(ino));
  }
  std::fclose(f);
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

void set_session_manifest(const std::string& dir, const std::string& session_id) {
  std::lock_guard<std::mutex> guard(registry_lock());
  SessionFiles& files = session_files();
  files.manifest.clear();
  if (!is_session_id(session_id)) return;
  std::string base = dir.empty() ? std::string("./") : dir;
  if (base.back() != '/') base += '/';
  files.manifest = base + ".session_" + session_id;
  read_manifest(files.manifest, &files.own);
}

void remove_session_manifest() {
  std::lock_guard<std::mutex> guard(registry_lock());
  SessionFiles& files = session_files();
  if (!files.manifest.empty()) ::unlink(files.manifest.c_str());
  files.manifest.clear();
}

void note_session_file(const std::string& path) {
  Identity id;
  if (!identity_of(path, &id)) return;
  std::lock_guard<std::mutex> guard(registry_lock());
  SessionFiles& files = session_files();
  if (!files.own.insert(id).second || files.manifest.empty()) return;
  const int fd = ::open(files.manifest.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::to_string(static_cast<unsigned long long>(id.first)) + " " +
                           std::to_string(static_cast<unsigned long long>(id.second)) + "\n";
  // One write: lines of two processes never mix.
  const ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

bool is_session_file(const std::string& path) {
  Identity id;
  if (!identity_of(path, &id)) return false;
  std::lock_guard<std::mutex> guard(registry_lock());
  return session_files().own.count(id) != 0;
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
  session_files() = SessionFiles();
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
  std::set<Identity> own;
  for (const std::string& path : noted_session_temp_files()) {
    Identity id;
    if (identity_of(path, &id)) own.insert(id);
  }
  {
    std::lock_guard<std::mutex> guard(registry_lock());
    const std::set<Identity>& session = session_files().own;
    own.insert(session.begin(), session.end());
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
