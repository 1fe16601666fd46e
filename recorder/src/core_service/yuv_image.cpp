#include "core_service/yuv_image.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kYuvImageModule = base::TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER;

uint64_t round_up16(uint64_t v) { return (v + 15) / 16 * 16; }

// Splits at every space: inner empty tokens count, a trailing empty one
// does not.
std::vector<std::string> split_header(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (true) {
    const size_t space = text.find(' ', start);
    if (space == std::string::npos) {
      if (start < text.size()) tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  return tokens;
}

// One prefix character, then a number as strtoul reads it with base 0.
uint32_t read_dimension(const std::string& token) {
  if (token.size() < 2) return 0;
  // Only the low 32 bits count.
  return static_cast<uint32_t>(std::strtoul(token.c_str() + 1, nullptr, 0));
}

}  // namespace

yuv_image::yuv_image(base::ConfigManager* cfg_mgr) : frame_(0), cfg_mgr_(cfg_mgr) {}

bool yuv_image::load_yuv_file(const char* path) {
  if (path == nullptr) path = "";
  if (file_.is_open()) file_.close();
  file_.clear();
  file_.open(path, std::ios::in | std::ios::binary);
  if (!file_.is_open()) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule, "fail to find yuv file %s",
              path);
    return false;
  }
  if (!read_header()) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule, "fail to read yuv header %s",
              path);
    return false;
  }
  if (!read_frame()) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule, "fail to read yuv frame %s",
              path);
    return false;
  }
  TAVRO_LOG(cfg_mgr_, base::INFO_LOG, kYuvImageModule, "log yuv file %s success.",
            path);
  return true;
}

bool yuv_image::read_header() {
  file_.clear();
  file_.seekg(0, std::ios::beg);
  char buf[kHeaderSize] = {};
  file_.read(buf, kHeaderSize);
  const std::string header(buf, static_cast<size_t>(file_.gcount()));
  const std::vector<std::string> tokens = split_header(header);
  if (header.size() != kHeaderSize || tokens.size() != 7) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule,
              "fail to parse header info %s", header.c_str());
    return false;
  }
  const uint32_t w = read_dimension(tokens[1]);
  if (w == 0 || (w & 1u) || w > kMaxSide) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule,
              "invalid width %u from yuv header", w);
    return false;
  }
  const uint32_t h = read_dimension(tokens[2]);
  if (h == 0 || (h & 1u) || h > kMaxSide) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule,
              "invalid height %u from yuv header", h);
    return false;
  }
  width_ = w;
  height_ = h;
  return true;
}

bool yuv_image::read_scalar(uint8_t* buf, uint32_t stride, uint32_t row_bytes,
                            uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    if (file_.eof()) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule,
                "eof when reading yuv file");
      return false;
    }
    file_.read(reinterpret_cast<char*>(buf), row_bytes);
    buf += stride;
  }
  return true;
}

bool yuv_image::is_complete() {
  // A short read leaves the stream failed: some row was not read in full.
  if (!file_.good()) return false;
  const std::streampos pos = file_.tellg();
  file_.seekg(0, std::ios::end);
  const std::streampos end = file_.tellg();
  file_.seekg(pos);
  return pos != std::streampos(-1) && pos == end;
}

bool yuv_image::read_frame() {
  const uint64_t w = width_;
  const uint64_t h = height_;
  const uint64_t y_stride = round_up16(w);
  const uint64_t c_stride = round_up16(w / 2);
  const uint64_t expected = kDataOffset + w * h + 2 * (w / 2) * (h / 2);

  file_.clear();
  file_.seekg(0, std::ios::end);
  const std::streamoff file_size = file_.tellg();
  file_.clear();
  file_.seekg(kDataOffset, std::ios::beg);

  // The planes are allocated only for a file of exactly the right size;
  // any other file is walked through one scratch row, which gives the
  // same verdict and messages without trusting the header's sizes.
  const bool sized = file_size >= 0 && static_cast<uint64_t>(file_size) == expected;
  std::unique_ptr<uint8_t[]> y, u, v, scratch;
  uint8_t* py;
  uint8_t* pu;
  uint8_t* pv;
  uint32_t ys = 0, cs = 0;
  if (sized) {
    y.reset(new uint8_t[y_stride * h]);
    u.reset(new uint8_t[c_stride * h / 2]);
    v.reset(new uint8_t[c_stride * h / 2]);
    py = y.get();
    pu = u.get();
    pv = v.get();
    ys = static_cast<uint32_t>(y_stride);
    cs = static_cast<uint32_t>(c_stride);
  } else {
    scratch.reset(new uint8_t[w]);
    py = pu = pv = scratch.get();
  }

  if (!read_scalar(py, ys, width_, height_)) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule,
              "fail to read scalar y from yuv");
    return false;
  }
  if (!read_scalar(pu, cs, width_ / 2, height_ / 2)) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule,
              "fail to read scalar u from yuv");
    return false;
  }
  if (!read_scalar(pv, cs, width_ / 2, height_ / 2)) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule,
              "fail to read scalar v from yuv");
    return false;
  }
  if (!is_complete() || !sized) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kYuvImageModule, "yuv file is not complete");
    return false;
  }
  frame_ = video_frame(0, width_, height_, ys, cs, cs, y.release(),
                       u.release(), v.release(), BUFFER_MODE_ADOPTED);
  return true;
}

}  // namespace recording
}  // namespace tavro
