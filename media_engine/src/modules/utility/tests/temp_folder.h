// A scratch folder under /tmp, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace TavroRTC {
namespace test {

class TempFolder {
 public:
  explicit TempFolder(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    const char* made = mkdtemp(&tmpl[0]);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempFolder() {
    int ignored = std::system(("rm -rf '" + path_ + "'").c_str());
    (void)ignored;
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace test
}  // namespace TavroRTC
