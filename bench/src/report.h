// The comparison table as files: JSON for machines, a PNG bar chart of the
// ratios for people.
#pragma once

#include <string>
#include <vector>

namespace tavro {
namespace bench {

struct TableRow {
  std::string case_id;
  std::string figure;
  std::string metric;
  double ours;    // NaN: not measured
  double ffmpeg;  // NaN: not measured
  double ratio;   // ours / ffmpeg; NaN when either is missing
  std::string target;
  std::string met;  // "met", "MISSED", "not measured", "" without a target
  // The figure the target limits, as a share of its limit (ours / FFmpeg
  // over the ratio allowed, or ours over the absolute limit); NaN when the
  // row has no such target or was not measured.
  double of_target;
};

bool writeJson(const std::string& path, const std::vector<TableRow>& rows, int reps);

// One bar per row with a limit (of_target), left to right in table order:
// green met, red missed; the black line is the limit. Each bar is named
// below and carries its share of the limit above.
bool writeRatioChart(const std::string& path, const std::vector<TableRow>& rows);

}  // namespace bench
}  // namespace tavro
