#include "report.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>

#include "core_service/watermark_font.h"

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

// Short name of a bar: what the row measures.
std::string barLabel(const TableRow& r) {
  if (r.case_id == "individual_mp4") return "mp4 copy";
  if (r.case_id == "individual_hls") return "ts copy";
  if (r.case_id == "mix_session") return "mix";
  if (r.metric == "first_media_ms") return "join";
  if (r.metric == "idle_rss") return "idle";
  if (r.case_id == "mix_real") return "mix real";
  const std::string users = "individual_real_";
  if (r.case_id.rfind(users, 0) == 0) {
    std::string n = r.case_id.substr(users.size());
    const bool aac = n.rfind("aac_", 0) == 0;
    if (aac) n = n.substr(4);
    return n + (n == "1" ? " user" : " users") + (aac ? " aac" : "");
  }
  return r.case_id;
}

// Black text into an RGB picture, the baseline at y, centred on cx: DejaVu
// Sans (scripts/install-deps installs it), else the watermarks' built-in
// font; characters a font lacks are left out.
class TextPainter {
 public:
  TextPainter() {
    if (FT_Init_FreeType(&lib_) != 0) return;
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ""}) {
      if (recording::open_watermark_face(lib_, path, &face_) != 0) {
        face_ = nullptr;
        continue;
      }
      if (FT_Set_Pixel_Sizes(face_, 0, 12) == 0 && FT_Get_Char_Index(face_, 'x') != 0) return;
      FT_Done_Face(face_);
      face_ = nullptr;
    }
  }
  ~TextPainter() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Centred on cx.
  void draw(std::vector<uint8_t>* rgb, int width, int height, int cx, int y,
            const std::string& text) {
    if (!face_) return;
    drawLeft(rgb, width, height, cx - advance(text) / 2, y, text);
  }

  // Starting at x.
  void drawLeft(std::vector<uint8_t>* rgb, int width, int height, int x, int y, const std::string& text) {
    if (!face_) return;
    int pen = x;
    for (char c : text) {
      if (!known(c) || FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) {
        continue;
      }
      const FT_GlyphSlot g = face_->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const int px = pen + g->bitmap_left + static_cast<int>(col);
          const int py = y - g->bitmap_top + static_cast<int>(row);
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
          const uint8_t a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          uint8_t* p = &(*rgb)[(static_cast<size_t>(py) * width + px) * 3];
          for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] * (255 - a) / 255);
        }
      }
      pen += static_cast<int>(g->advance.x >> 6);
    }
  }

 private:
  bool known(char c) const { return FT_Get_Char_Index(face_, static_cast<unsigned char>(c)) != 0; }
  int advance(const std::string& text) {
    int n = 0;
    for (char c : text) {
      if (known(c) && FT_Load_Char(face_, static_cast<unsigned char>(c), FT_LOAD_DEFAULT) == 0) {
        n += static_cast<int>(face_->glyph->advance.x >> 6);
      }
    }
    return n;
  }

  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a);
}

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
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
  constexpr int kBar = 44;
  constexpr int kGap = 24;
  constexpr int kHeight = 300;
  constexpr int kMargin = 20;  // room for the labels below and the values above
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
  // Under each bar what it measures, over it its share of the limit.
  TextPainter text;
  for (size_t i = 0; i < bars.size(); ++i) {
    const TableRow& r = *bars[i];
    const int cx = kMargin + static_cast<int>(i) * (kBar + kGap) + kGap / 2 + kBar / 2;
    char share[32];
    std::snprintf(share, sizeof share, "%.2f", r.of_target);
    text.draw(&rgb, width, kHeight, cx, kHeight - 6, barLabel(r));
    text.draw(&rgb, width, kHeight, cx, std::max(12, yOf(r.of_target) - 3), share);
  }

  return writePng(path, width, kHeight, rgb);
}

bool writeLineChart(const std::string& path, const std::string& x_label, const std::vector<ChartPanel>& panels) {
  constexpr int kPanelW = 300, kPanelH = 240, kLeft = 56, kRight = 14, kTop = 34, kBottom = 44;
  size_t legend_rows = 0;
  for (const ChartPanel& p : panels) legend_rows = std::max(legend_rows, p.series.size());
  const int legend_h = static_cast<int>(legend_rows) * 16 + 8;
  const int width = static_cast<int>(std::max<size_t>(panels.size(), 1)) * (kPanelW + kLeft + kRight);
  const int height = kTop + kPanelH + kBottom + legend_h;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 255);
  auto dot = [&](int x, int y, const uint8_t* c) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        std::copy(c, c + 3, &rgb[(static_cast<size_t>(py) * width + px) * 3]);
      }
    }
  };
  auto line = [&](int x0, int y0, int x1, int y1, const uint8_t* c) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      const double t = steps == 0 ? 0 : static_cast<double>(i) / steps;
      dot(static_cast<int>(std::lround(x0 + t * (x1 - x0))), static_cast<int>(std::lround(y0 + t * (y1 - y0))), c);
    }
  };
  const uint8_t black[3] = {0, 0, 0}, grey[3] = {170, 170, 170};
  TextPainter text;
  for (size_t p = 0; p < panels.size(); ++p) {
    const ChartPanel& panel = panels[p];
    const int x0 = static_cast<int>(p) * (kPanelW + kLeft + kRight) + kLeft, y0 = kTop + kPanelH;
    double top = std::isnan(panel.limit) ? 0 : panel.limit;
    for (const ChartSeries& s : panel.series) {
      for (double v : s.y) {
        if (!std::isnan(v)) top = std::max(top, v);
      }
    }
    top = top > 0 ? top * 1.15 : 1;
    const size_t n = panel.x.size();
    auto xOf = [&](size_t i) {
      return x0 + (n <= 1 ? kPanelW / 2 : static_cast<int>(i) * (kPanelW - 20) / static_cast<int>(n - 1) + 10);
    };
    auto yOf = [&](double v) { return y0 - static_cast<int>(std::lround(v / top * kPanelH)); };
    text.draw(&rgb, width, height, x0 + kPanelW / 2, kTop - 14, panel.title);
    line(x0, y0, x0 + kPanelW, y0, black);
    line(x0, y0, x0, kTop, black);
    for (int k = 1; k <= 4; ++k) {
      const double v = top / 1.15 * k / 4;
      char buf[32];
      std::snprintf(buf, sizeof buf, v >= 10 ? "%.0f" : v >= 1 ? "%.1f" : "%.2f", v);
      line(x0 - 3, yOf(v), x0, yOf(v), black);
      text.draw(&rgb, width, height, x0 - 26, yOf(v) + 4, buf);
    }
    if (!std::isnan(panel.limit)) line(x0, yOf(panel.limit), x0 + kPanelW, yOf(panel.limit), grey);
    for (size_t i = 0; i < n; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", panel.x[i]);
      text.draw(&rgb, width, height, xOf(i), y0 + 16, buf);
    }
    text.draw(&rgb, width, height, x0 + kPanelW / 2, y0 + 34, x_label);
    for (size_t k = 0; k < panel.series.size(); ++k) {
      const ChartSeries& s = panel.series[k];
      int lx = -1, ly = -1;
      for (size_t i = 0; i < n && i < s.y.size(); ++i) {
        if (std::isnan(s.y[i])) {
          lx = -1;
          continue;
        }
        const int x = xOf(i), y = yOf(s.y[i]);
        if (lx >= 0) line(lx, ly, x, y, s.rgb);
        for (int d = -3; d <= 3; ++d) line(x - 3, y + d, x + 3, y + d, s.rgb);
        lx = x;
        ly = y;
      }
      const int ky = y0 + kBottom + 8 + static_cast<int>(k) * 16;
      for (int d = -2; d <= 2; ++d) line(x0 + 10, ky - 4 + d, x0 + 30, ky - 4 + d, s.rgb);
      text.drawLeft(&rgb, width, height, x0 + 36, ky, s.name);
    }
  }
  return writePng(path, width, height, rgb);
}

}  // namespace bench
}  // namespace tavro
