// The RTC log written to a file of the test's own, read back whole.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc_test {

class LogFile {
 public:
  LogFile() : path_("/tmp/che_test_" + std::to_string(getpid()) + ".log") {
    std::remove(path_.c_str());
    commons::open_log(path_.c_str(), 1 << 24);
  }
  ~LogFile() {
    commons::close_log();
    std::remove(path_.c_str());
  }
  int Count(const std::string& text) {
    commons::flush_log();
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    const std::string body = all.str();
    int n = 0;
    for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
};

}  // namespace rtc_test
}  // namespace tavro
