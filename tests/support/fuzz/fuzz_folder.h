// A private folder for the input files of the fuzz targets whose parsers
// read files: in memory when /dev/shm is there (every input is a file
// write), emptied and removed when the folder object goes.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tavro {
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

  // The whole content of a file ("" when there is none).
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
}  // namespace tavro
