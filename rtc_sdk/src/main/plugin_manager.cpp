#include "rtc_sdk/src/main/plugin_manager.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/plugin_manager/plugin_encryption.h"

namespace tavro {
namespace base {

using commons::log;

// ---- engine plug-in ----------------------------------------------------

RtcEnginePluginItem::RtcEnginePluginItem(rtc::IRtcEngine* engine, const std::string& path) : engine_(engine) {
  handle_ = PluginManager::loadLibrary(path.c_str());
  if (!handle_) return;
  // Looked up in the library itself, never through the external loader.
  load_ = reinterpret_cast<rtc_engine_plugin_entry>(dlsym(handle_, "loadTavroRtcEnginePlugin"));
  unload_ = reinterpret_cast<rtc_engine_plugin_entry>(dlsym(handle_, "unloadTavroRtcEnginePlugin"));
  if (!isValid()) {
    log(commons::LOG_FILTER_INFO, "error loading plugin %s", path.c_str());
    load_ = unload_ = nullptr;
    return;
  }
  const int r = load_(engine_);
  if (r == 0) {
    log(commons::LOG_FILTER_INFO, "plugin %s has been loaded successfully", path.c_str());
  } else {
    log(commons::LOG_FILTER_WARN, "%s!loadTavroRtcEnginePlugin() returns %d", path.c_str(), r);
    load_ = unload_ = nullptr;
  }
}

RtcEnginePluginItem::RtcEnginePluginItem(RtcEnginePluginItem&& other) noexcept
    : handle_(other.handle_), engine_(other.engine_), load_(other.load_), unload_(other.unload_) {
  other.handle_ = nullptr;
  other.load_ = other.unload_ = nullptr;
}

RtcEnginePluginItem::~RtcEnginePluginItem() {
  if (unload_) unload_(engine_);
  if (handle_) PluginManager::unloadLibrary(handle_);
}

// ---- manager -------------------------------------------------------------

PluginManager::PluginManager(const std::string& pluginDir) : plugin_dir_(pluginDir) {
  log(commons::LOG_FILTER_INFO, "initialize plugin manager");
  encryption_ = loadEncryption();
}

PluginManager::~PluginManager() {
  plugin_dir_.clear();
  encryption_.reset();
  // First loaded, first unloaded.
  for (auto& item : engine_plugins_) {
    RtcEnginePluginItem gone(std::move(item));
  }
  engine_plugins_.clear();
}

bool PluginManager::isTrustedPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;  // nothing there to load anyway
  const bool writable_by_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool foreign = st.st_uid != 0 && st.st_uid != ::geteuid();
  if (!writable_by_others && !foreign) return true;
  log(commons::LOG_FILTER_WARN, "[pm] refusing '%s': %s", path.c_str(),
      writable_by_others ? "writable by group or others" : "owned by another user");
  return false;
}

std::unique_ptr<plugin::PluginEncryption> PluginManager::loadEncryption() {
  const std::string path = plugin_dir_ + kCryptoLibrary;
  // With the program's loader the file is never opened.
  if (!plugin::externalSymbolLoader() && (!isTrustedPath(plugin_dir_) || !isTrustedPath(path))) return nullptr;
  std::unique_ptr<plugin::PluginEncryption> p(new plugin::PluginEncryption(path));
  if (!p->ready()) p.reset();
  return p;
}

plugin::PluginEncryption* PluginManager::getEncryptionPlugin() {
  if (!encryption_wanted_) return nullptr;
  if (encryption_) return encryption_.get();
  encryption_ = loadEncryption();
  if (!encryption_) encryption_wanted_ = false;
  return encryption_.get();
}

int PluginManager::loadRtcEnginePlugins(rtc::IRtcEngine* engine) {
  if (plugin_dir_.empty()) return -1;
  if (!isTrustedPath(plugin_dir_)) return 0;
  DIR* dir = ::opendir(plugin_dir_.c_str());
  if (!dir) return 0;
  const size_t prefix = std::strlen(kEnginePluginPrefix);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
      log(commons::LOG_FILTER_DEBUG, "[pm] checking candidate: '%s'", name.c_str());
    const size_t dot = name.rfind('.');
    if (name.compare(0, prefix, kEnginePluginPrefix) != 0 || dot == std::string::npos ||
        name.compare(dot, std::string::npos, kEnginePluginExtension) != 0)
      continue;
    const std::string path = plugin_dir_ + "/" + name;
    if (!isTrustedPath(path)) continue;
    RtcEnginePluginItem item(engine, path);
    if (item.isValid()) engine_plugins_.push_back(std::move(item));
  }
  ::closedir(dir);
  return 0;
}

std::string PluginManager::getDefaultPluginDir() {
  Dl_info info;
  if (!::dladdr(reinterpret_cast<void*>(&plugin::loadLibrary), &info) || !info.dli_fname) return std::string();
  // The fixed buffer of the lookup: a longer path is not cut, it is refused.
  if (std::strlen(info.dli_fname) >= kModulePathLimit) return std::string();
  std::string path = info.dli_fname;
  // The program itself is named as it was started (a relative path when
  // started as ./name); its own link names it whatever the working folder.
  if (path[0] != '/') {
    char self[kModulePathLimit] = {0};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) path.assign(self, static_cast<size_t>(n));
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  path.resize(slash);
  log(commons::LOG_FILTER_INFO, "use default plugin directory: '%s'", path.c_str());
  return path;
}

}  // namespace base
}  // namespace tavro
