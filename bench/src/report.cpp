#include "report.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>

namespace tavro {
namespace bench {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string value(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a);
}

}  // namespace

bool writeJson(const std::string& path, const std::vector<TableRow>& rows, int reps) {
  std::ofstream out(path);
  if (!out) return false;
  out << "{\"runs_per_side\":" << reps << ",\"rows\":[\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const TableRow& r = rows[i];
    out << "  {\"case\":" << quoted(r.case_id) << ",\"figure\":" << quoted(trimmed(r.figure))
        << ",\"metric\":" << quoted(r.metric) << ",\"ours\":" << value(r.ours)
        << ",\"ffmpeg\":" << value(r.ffmpeg) << ",\"ratio\":" << value(r.ratio)
        << ",\"target\":" << quoted(r.target) << ",\"met\":" << quoted(r.met)
        << ",\"of_target\":" << value(r.of_target) << "}"
        << (i + 1 < rows.size() ? ",\n" : "\n");
  }
  out << "]}\n";
  return static_cast<bool>(out.flush());
}

bool writeRatioChart(const std::string& path, const std::vector<TableRow>& rows) {
  std::vector<const TableRow*> bars;
  for (const TableRow& r : rows) {
    if (!std::isnan(r.of_target) && !std::isinf(r.of_target)) bars.push_back(&r);
  }
  constexpr int kBar = 28;
  constexpr int kGap = 12;
  constexpr int kHeight = 300;
  constexpr int kMargin = 10;
  const int width = kMargin * 2 + static_cast<int>(std::max<size_t>(bars.size(), 1)) * (kBar + kGap);
  double top = 2.0;
  for (const TableRow* r : bars) top = std::max(top, r->of_target * 1.1);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * kHeight * 3, 255);
  auto fill = [&](int x0, int y0, int x1, int y1, uint8_t cr, uint8_t cg, uint8_t cb) {
    for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = cr;
        p[1] = cg;
        p[2] = cb;
      }
    }
  };
  const int plot = kHeight - 2 * kMargin;
  auto yOf = [&](double ratio) {
    return kHeight - kMargin - static_cast<int>(std::lround(ratio / top * plot));
  };
  for (size_t i = 0; i < bars.size(); ++i) {
    const TableRow& r = *bars[i];
    const int x = kMargin + static_cast<int>(i) * (kBar + kGap) + kGap / 2;
    if (r.met == "met") {
      fill(x, yOf(r.of_target), x + kBar, kHeight - kMargin, 40, 160, 60);
    } else {
      fill(x, yOf(r.of_target), x + kBar, kHeight - kMargin, 200, 40, 40);
    }
  }
  fill(0, yOf(1.0), width, yOf(1.0) + 1, 0, 0, 0);
  fill(0, kHeight - kMargin, width, kHeight - kMargin + 1, 0, 0, 0);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = kHeight;
  image.format = PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace bench
}  // namespace tavro
