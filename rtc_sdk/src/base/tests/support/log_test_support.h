// Test-only helpers shared by the SDK's thread and plugin tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace commons {
namespace testing {

// Blocks whoever calls block() until the test opens it.
class Gate {
 public:
  void block() {
    std::unique_lock<std::mutex> lock(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
};

// Fixture that sends the SDK log to a fresh directory for each test, so a
// case can count the lines the code under test wrote.
class LogFileTest : public ::testing::Test {
 protected:
  explicit LogFileTest(const char* dir_prefix) : dir_prefix_(dir_prefix) {}

  void SetUp() override {
    std::string tmpl = "/tmp/" + dir_prefix_ + "_XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/tavrosdk.log";
    open_log(path_.c_str(), 524288);
  }
  void TearDown() override {
    close_log();
    unlink(path_.c_str());
    unlink((dir_ + "/tavrosdk_1.log").c_str());
    rmdir(dir_.c_str());
  }
  int log_count(const std::string& text) {
    flush_log();
    std::ifstream in(path_);
    int n = 0;
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

  std::string dir_, path_;

 private:
  std::string dir_prefix_;
};

}  // namespace testing
}  // namespace commons
}  // namespace tavro
