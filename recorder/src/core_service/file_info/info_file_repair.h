// The information files of a run that was killed. Their lines only reached
// the hidden copies (the visible file gets them when the session closes
// it); the repair writes each such visible file from its hidden copy, in
// time order, and gives every media file that was created and never closed
// its close line: at its create time plus the time the file holds (an MP4
// that cannot be read: the time its TS twin holds).
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

struct InfoFileRepairConfig {
  std::string dir;  // the recording folder, ending in "/"
  // Only the files it accepts (by path) are looked at; null takes all.
  std::function<bool(const std::string& path)> accept;
  // How long a media file of the folder is (ms), from its packets; -1 when
  // it cannot be read.
  std::function<int64_t(const std::string& path)> media_duration_ms;
  // A hidden copy written at or after this time belongs to a writer of this
  // run and is left alone; zero: none is.
  timespec written_before{};
};

// The number of visible files written. Files that hold lines of their own
// (the session closed them) are left alone; the hidden copies stay.
int repairInfoFiles(base::ConfigManager* cfg, const InfoFileRepairConfig& config);

}  // namespace recording
}  // namespace tavro
