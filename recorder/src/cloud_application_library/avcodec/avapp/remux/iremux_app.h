// The MP4 repair application: rebuilds the unreadable MP4 files of a
// directory from the MPEG-TS files of the same stem.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <string>

#include "cloud_application_library/avcodec/avapp/iavapp.h"

namespace tavro {
namespace avcodec {

struct RemuxAppConfig {
  const char* src_file_name = nullptr;  // directory; read only during creation
  float speed_ratio = 0;                // ms of pause per packet; 0 or less: none
  // When set, only MP4 files it accepts (by path) are looked at: the
  // session's own, in a folder other sessions may share.
  std::function<bool(const std::string& path)> accept;
  // Files written at or after this time belong to a writer of this run and
  // are left alone; zero: the remuxer's creation.
  timespec written_before{};
};

class IRemuxApp : public IAVAPP {
 public:
  ~IRemuxApp() override = default;
};

// Scans the directory at once; never null, also when the scan failed.
IRemuxApp* CreateRemuxer(const RemuxAppConfig& config);
void DestoryRemuxer(IRemuxApp** remuxer);

}  // namespace avcodec
}  // namespace tavro
