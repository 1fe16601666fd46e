// The RTC log written to a file of a temporary folder while a test runs, so
// the test can count the lines it caused.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rtc_sdk/src/base/log.h"

namespace call_engine_test {

class LogLines {
 public:
  explicit LogLines(uint32_t filters = 0x000F) {
    char tmpl[] = "/tmp/call_engine_log_XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    path_ = dir_ + "/tavrosdk.log";
    tavro::commons::log_config::set_log_filters(filters);
    tavro::commons::open_log(path_.c_str(), 524288);
  }
  ~LogLines() {
    tavro::commons::close_log();
    tavro::commons::log_config::set_log_filters(0x000F);
    unlink(path_.c_str());
    unlink((dir_ + "/tavrosdk_1.log").c_str());
    rmdir(dir_.c_str());
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Lines written so far whose text (after the trace's "...; " head)
  // holds `text`.
  size_t count(const std::string& text) const {
    tavro::commons::flush_log();
    std::ifstream in(path_);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) {
      const size_t head = l.find("; ");
      if (head != std::string::npos && l.find(text, head + 2) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace call_engine_test
