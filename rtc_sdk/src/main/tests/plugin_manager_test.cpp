#include "rtc_sdk/src/main/plugin_manager.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/plugin_manager/program_symbols.h"

namespace fs = std::filesystem;
using tavro::base::PluginManager;

namespace {

class PluginManagerTest : public tavro::commons::testing::LogFileTest {
 protected:
  PluginManagerTest() : LogFileTest("rtc_plugin_manager") {}
  void SetUp() override {
    LogFileTest::SetUp();
    tavro::commons::log_config::set_log_filters(0x080F);
    plugins_ = dir_ + "/plugins";
    fs::create_directory(plugins_);
    fs::permissions(plugins_, fs::perms::owner_all);
    events_ = dir_ + "/events.txt";
    setenv("TAVRO_TEST_PLUGIN_LOG", events_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVRO_TEST_PLUGIN_LOG");
    tavro::commons::log_config::set_log_filters(0x000F);
    fs::remove_all(plugins_);
    std::remove(events_.c_str());
    LogFileTest::TearDown();
  }
  void add(const char* built, const std::string& as) {
    fs::copy_file(std::string(TEST_ENGINE_PLUGINS) + "/" + built, plugins_ + "/" + as);
    fs::permissions(plugins_ + "/" + as, fs::perms::owner_all);
  }
  std::string line_with(const std::string& text) {
    tavro::commons::flush_log();
    std::ifstream in(path_);
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) return l;
    return std::string();
  }
  std::vector<std::string> events() {
    std::ifstream in(events_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::string plugins_, events_;
};

TEST_F(PluginManagerTest, OnlyLibapmDotSoIsOpened) {
  add("libapm-ok.so", "libapm-ok.so");
  add("libapm-ok.so", "libapm-x.so.1");
  add("libapm-ok.so", "LIBAPM-y.so");
  add("libapm-ok.so", "other.so");
  {
    PluginManager pm(plugins_);
    EXPECT_EQ(pm.loadRtcEnginePlugins(nullptr), 0);
    EXPECT_EQ(pm.loadedEnginePlugins(), 1u);
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"load libapm-ok.so", "unload libapm-ok.so"}));
  EXPECT_EQ(log_count("loaded lib '"), 1);
  EXPECT_EQ(log_count("[pm] checking candidate: 'other.so'"), 1);
}

TEST_F(PluginManagerTest, RefusedLoadIsClosedWithoutUnloadAndValidOnesUnloadInLoadOrder) {
  add("libapm-three.so", "libapm-three.so");
  add("libapm-empty.so", "libapm-empty.so");
  add("libapm-ok.so", "libapm-a.so");
  add("libapm-ok.so", "libapm-b.so");
  std::vector<std::string> loads;
  {
    PluginManager pm(plugins_);
    EXPECT_EQ(pm.loadRtcEnginePlugins(nullptr), 0);
    EXPECT_EQ(pm.loadedEnginePlugins(), 2u);
    loads = events();
  }
  EXPECT_EQ(line_with("libapm-three.so!loadTavroRtcEnginePlugin() returns 3").rfind("WARN", 0), 0u);
  EXPECT_EQ(log_count("error loading plugin " + plugins_ + "/libapm-empty.so"), 1);
  std::vector<std::string> valid_loads, unloads;
  for (const auto& e : events()) {
    if (e.rfind("load libapm-three", 0) == 0) continue;
    if (e.rfind("load ", 0) == 0) valid_loads.push_back(e.substr(5));
    if (e.rfind("unload ", 0) == 0) unloads.push_back(e.substr(7));
  }
  ASSERT_EQ(valid_loads.size(), 2u);
  EXPECT_EQ(unloads, valid_loads) << "unloaded in load order, the refused one never";
  for (const auto& e : events()) EXPECT_NE(e, "unload libapm-three.so");
}

TEST_F(PluginManagerTest, DirectoriesOthersCanWriteAreRefused) {
  add("libapm-ok.so", "libapm-ok.so");
  fs::permissions(plugins_, fs::perms::owner_all | fs::perms::group_all);
  {
    PluginManager pm(plugins_);
    EXPECT_EQ(pm.loadRtcEnginePlugins(nullptr), 0);
    EXPECT_EQ(pm.loadedEnginePlugins(), 0u);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log_count("writable by group or others"), 2) << "refused for the crypto and the engine plug-ins";
  // A group-writable candidate in a sound directory is refused too.
  fs::permissions(plugins_, fs::perms::owner_all);
  fs::permissions(plugins_ + "/libapm-ok.so", fs::perms::owner_all | fs::perms::group_write);
  PluginManager pm(plugins_);
  pm.loadRtcEnginePlugins(nullptr);
  EXPECT_EQ(pm.loadedEnginePlugins(), 0u);
}

TEST_F(PluginManagerTest, NoDirectoryNoPlugins) {
  PluginManager none("");
  EXPECT_EQ(none.loadRtcEnginePlugins(nullptr), -1);
  PluginManager missing(plugins_ + "/nope");
  EXPECT_EQ(missing.loadRtcEnginePlugins(nullptr), 0);
}

TEST_F(PluginManagerTest, CryptoPluginIsTriedTwiceThenNever) {
  PluginManager pm(plugins_);  // no libtavro-crypto.so here, no loader installed
  EXPECT_EQ(log_count("failed to load lib '" + plugins_ + "/libtavro-crypto.so'"), 1);
  EXPECT_EQ(pm.getEncryptionPlugin(), nullptr);
  EXPECT_EQ(pm.getEncryptionPlugin(), nullptr);
  EXPECT_EQ(log_count("failed to load lib '" + plugins_ + "/libtavro-crypto.so'"), 2);

  PluginManager::setExternalSymbolLoader(&get_symbol_address);
  PluginManager with_loader(plugins_);
  EXPECT_NE(with_loader.getEncryptionPlugin(), nullptr);
  EXPECT_EQ(PluginManager::getSymbolAddress(nullptr, "RSA_size"), reinterpret_cast<void*>(&RSA_size));
  EXPECT_EQ(PluginManager::getSymbolAddress(nullptr, "no_such_function"), nullptr);
  PluginManager::setExternalSymbolLoader(nullptr);
  EXPECT_EQ(PluginManager::getSymbolAddress(nullptr, "RSA_size"), nullptr);
}

TEST_F(PluginManagerTest, DefaultDirectoryIsThisProgramsOwn) {
  char self[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const std::string exe = self;
  EXPECT_EQ(PluginManager::getDefaultPluginDir(), exe.substr(0, exe.rfind('/')));
}

}  // namespace
