#include "mix_layout.h"

#include <cmath>

namespace record_channel {

using Region = tavro::linuxsdk::VideoMixingLayout::Region;

bool parse_layout_kind(const std::string& text, LayoutKind* kind) {
  if (text == "bestfit") {
    *kind = LayoutKind::kBestFit;
  } else if (text == "vertical") {
    *kind = LayoutKind::kVertical;
  } else if (text == "none") {
    *kind = LayoutKind::kNone;
  } else {
    return false;
  }
  return true;
}

namespace {

Region region(tavro::linuxsdk::uid_t uid, double x, double y, double w, double h) {
  Region r;
  r.uid = uid;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.renderMode = 0;  // crop: each picture covers its region
  return r;
}

}  // namespace

std::vector<Region> layout_regions(LayoutKind kind,
                                   const std::vector<tavro::linuxsdk::uid_t>& users) {
  std::vector<Region> out;
  const size_t n = users.size();
  if (kind == LayoutKind::kNone || n == 0) return out;
  if (kind == LayoutKind::kVertical && n > 1) {
    // Up to four small pictures share the column; more make it finer.
    const double small_h = 1.0 / static_cast<double>(n - 1 > 4 ? n - 1 : 4);
    out.push_back(region(users[0], 0, 0, 0.75, 1));
    for (size_t i = 1; i < n; ++i) {
      out.push_back(region(users[i], 0.75, small_h * static_cast<double>(i - 1), 0.25, small_h));
    }
    return out;
  }
  const size_t columns = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  const size_t rows = (n + columns - 1) / columns;
  const double w = 1.0 / static_cast<double>(columns);
  const double h = 1.0 / static_cast<double>(rows);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(region(users[i], w * static_cast<double>(i % columns),
                         h * static_cast<double>(i / columns), w, h));
  }
  return out;
}

}  // namespace record_channel
