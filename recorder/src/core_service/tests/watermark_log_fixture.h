// A configuration manager whose log lines land in a temporary folder, so a
// test can read what a processor reported.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"

namespace tavro {
namespace recording {
namespace testing {

class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/watermark_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    base::log_config::set_enabled_level(base::INFO_LOG);
    base::log_config::set_enabled_modules(base::TAVRO_LOG_MODULE_ANY);
    cfg_.setLogDir(dir_);
  }
  void TearDown() override {
    cfg_.setLogDir("");
    for (const std::string& f : files_) std::remove(f.c_str());
    std::remove((dir_ + "/recording_sys.log").c_str());
    rmdir(dir_.c_str());
  }

  // A path in the test folder, removed at the end.
  std::string file(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  std::string log_text() const {
    std::ifstream in(dir_ + "/recording_sys.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t log_count(const std::string& needle) const {
    const std::string text = log_text();
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos;
         p = text.find(needle, p + 1)) {
      ++n;
    }
    return n;
  }

  std::string dir_;
  std::vector<std::string> files_;
  base::ConfigManager cfg_;
};

}  // namespace testing
}  // namespace recording
}  // namespace tavro
