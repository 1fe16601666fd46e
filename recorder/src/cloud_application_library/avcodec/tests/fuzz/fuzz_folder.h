// A private folder for the container fuzz targets' input files, in memory
// when /dev/shm is there, removed at exit.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tavro {
namespace avcodec {
namespace fuzz {

class Folder {
 public:
  explicit Folder(const std::string& name) {
    std::string shm = "/dev/shm/" + name + "_XXXXXX";
    std::string tmp = "/tmp/" + name + "_XXXXXX";
    const char* dir = ::mkdtemp(&shm[0]);
    if (dir == nullptr) dir = ::mkdtemp(&tmp[0]);
    if (dir == nullptr) std::abort();
    path_ = std::string(dir) + "/";
  }
  ~Folder() {
    clear();
    ::rmdir(path_.c_str());
  }

  const std::string& path() const { return path_; }

  std::string write(const std::string& name, const uint8_t* data, size_t size) const {
    const std::string file = path_ + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
  }

  // Removes every file; returns how many there were.
  int clear() const {
    int n = 0;
    DIR* d = ::opendir(path_.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::remove((path_ + name).c_str());
      ++n;
    }
    ::closedir(d);
    return n;
  }

 private:
  std::string path_;
};

}  // namespace fuzz
}  // namespace avcodec
}  // namespace tavro
