// A temporary folder for the dump files of one test, removed afterwards.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace TavroRTC {
namespace render_test {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/render_dump_XXXXXX";
    const char* dir = mkdtemp(pattern);
    path_ = dir != nullptr ? std::string(dir) + "/" : std::string();
  }
  ~TempDir() {
    DIR* dir = opendir(path_.c_str());
    if (dir != nullptr) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path_ + name).c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  int FileCount() const {
    int count = 0;
    DIR* dir = opendir(path_.c_str());
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ++count;
    }
    closedir(dir);
    return count;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return access((path_ + name).c_str(), F_OK) == 0; }

 private:
  std::string path_;
};

}  // namespace render_test
}  // namespace TavroRTC
