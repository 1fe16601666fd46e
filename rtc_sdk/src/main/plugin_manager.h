// Finds and loads the libraries that extend the RTC core: the crypto plug-in
// behind the encryption layer and the engine plug-ins ("libapm-*.so"), which
// get the engine when loaded. Also the face of the process-wide symbol
// loader. No lock: built and used on the engine's API thread, the encryption
// plug-in asked for on the default worker.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/plugin_manager/library_loader.h"

namespace tavro {
namespace rtc {
class IRtcEngine;
}
namespace base {
namespace plugin {
class PluginEncryption;
}

typedef int (*rtc_engine_plugin_entry)(rtc::IRtcEngine* engine);

// One engine plug-in; destroying it unloads the plug-in and closes the library.
class RtcEnginePluginItem {
 public:
  RtcEnginePluginItem(rtc::IRtcEngine* engine, const std::string& path);
  RtcEnginePluginItem(RtcEnginePluginItem&& other) noexcept;
  RtcEnginePluginItem& operator=(RtcEnginePluginItem&&) = delete;
  RtcEnginePluginItem(const RtcEnginePluginItem&) = delete;
  ~RtcEnginePluginItem();

  bool isValid() const { return handle_ && load_; }

 private:
  void* handle_ = nullptr;
  rtc::IRtcEngine* engine_ = nullptr;
  rtc_engine_plugin_entry load_ = nullptr;
  rtc_engine_plugin_entry unload_ = nullptr;
};

class PluginManager {
 public:
  static constexpr const char* kCryptoLibrary = "/libtavro-crypto.so";
  static constexpr const char* kEnginePluginPrefix = "libapm-";
  static constexpr const char* kEnginePluginExtension = ".so";
  static constexpr size_t kModulePathLimit = 512;

  explicit PluginManager(const std::string& pluginDir);
  ~PluginManager();
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Tried at construction and once more on the first call, then never again.
  plugin::PluginEncryption* getEncryptionPlugin();
  // 0, or -1 without a plug-in directory.
  int loadRtcEnginePlugins(rtc::IRtcEngine* engine);
  size_t loadedEnginePlugins() const { return engine_plugins_.size(); }

  // The directory of the module holding the plug-in manager; empty when it
  // cannot be told (or its path is 512 bytes or longer).
  static std::string getDefaultPluginDir();
  static void* loadLibrary(const char* path) { return plugin::loadLibrary(path); }
  static int unloadLibrary(void* handle) { return plugin::unloadLibrary(handle); }
  static void* getSymbolAddress(void* handle, const char* name) { return plugin::getSymbolAddress(handle, name); }
  static void setExternalSymbolLoader(plugin::external_symbol_loader loader) {
    plugin::setExternalSymbolLoader(loader);
  }

  // Code is loaded only from a path no one but root or this user can change:
  // not group- or world-writable, owned by root or the effective user.
  static bool isTrustedPath(const std::string& path);

 private:
  std::unique_ptr<plugin::PluginEncryption> loadEncryption();

  // Destroyed last to first by member order: engine plug-ins go after the
  // encryption plug-in, in load order.
  std::vector<RtcEnginePluginItem> engine_plugins_;
  std::unique_ptr<plugin::PluginEncryption> encryption_;
  bool encryption_wanted_ = true;
  std::string plugin_dir_;
};

}  // namespace base
}  // namespace tavro
