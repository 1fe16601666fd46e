// Checks of the information files of a recording folder against the media
// files they name, read back with libavformat.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "media_probe.h"

namespace service_test {

// The longest stream of a file, by its packets.
inline double packet_duration_s(const ProbedFile& file) {
  double longest = 0;
  for (const ProbedStream& s : file.streams) longest = std::max(longest, s.duration_s);
  return longest;
}

// Every information file of the folder holds lines, and each media file
// named in them has a create and a close line whose distance is what the
// file holds. Returns the media files named.
inline std::set<std::string> check_info_files(const std::string& folder) {
  std::set<std::string> named;
  for (const std::string& info : files_in(folder, "uid_", ".txt")) {
    SCOPED_TRACE(info);
    std::ifstream in(folder + info);
    std::map<std::string, double> created;
    std::map<std::string, double> closed;
    std::string line;
    int timed = 0;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      double t = 0;
      std::string name, kind;
      if (!(words >> t >> name >> kind)) continue;
      ++timed;
      if (kind == "create") created[name] = t;
      if (kind == "close") closed[name] = t;
    }
    EXPECT_GT(timed, 0) << "no lines";
    for (const auto& c : created) {
      SCOPED_TRACE(c.first);
      named.insert(c.first);
      const auto close = closed.find(c.first);
      const ProbedFile file = probe_media(folder + c.first);
      EXPECT_TRUE(file.opened) << file.error;
      if (close == closed.end() || !file.opened) {
        ADD_FAILURE() << "no close line, or the file does not open";
        continue;
      }
      EXPECT_NEAR(close->second - c.second, packet_duration_s(file), 0.25)
          << file.streams.size() << " streams, header " << file.header_duration_s << " s";
    }
  }
  return named;
}

}  // namespace service_test
