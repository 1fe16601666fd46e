// The comparison table as files: JSON for machines, a PNG bar chart of the
// ratios for people.
#pragma once

#include <cmath>
#include <cstdint>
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

// A line chart of figures against a few settings (users, loss), one panel
// per figure side by side; the settings are evenly spaced, not to scale.
struct ChartSeries {
  std::string name;
  std::vector<double> y;  // one per x; NaN: not measured
  uint8_t rgb[3];
};
struct ChartPanel {
  std::string title;
  std::vector<double> x;
  std::vector<ChartSeries> series;
  double limit = NAN;  // a black line at this figure, when set
};
bool writeLineChart(const std::string& path, const std::string& x_label, const std::vector<ChartPanel>& panels);

}  // namespace bench
}  // namespace tavro
