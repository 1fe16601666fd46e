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
};

bool writeJson(const std::string& path, const std::vector<TableRow>& rows, int reps);

// One bar per row with a ratio, left to right in table order: green met,
// red missed, grey without a ratio target; a black line marks 1.0x.
bool writeRatioChart(const std::string& path, const std::vector<TableRow>& rows);

}  // namespace bench
}  // namespace tavro
