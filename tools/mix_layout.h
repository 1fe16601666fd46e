// The picture layout record_channel keeps in mix mode, recomputed as users
// join and leave.
#pragma once

#include <string>
#include <vector>

#include "IRecordingEngine.h"

namespace record_channel {

enum class LayoutKind {
  kBestFit,   // a grid as square as the user count allows
  kVertical,  // the first user large on the left, the others in a column
  kNone,      // no layout: the service's black canvas
};

// "bestfit", "vertical" or "none"; false for anything else.
bool parse_layout_kind(const std::string& text, LayoutKind* kind);

// Regions for the users in join order, in canvas fractions.
std::vector<tavro::linuxsdk::VideoMixingLayout::Region> layout_regions(
    LayoutKind kind, const std::vector<tavro::linuxsdk::uid_t>& users);

}  // namespace record_channel
