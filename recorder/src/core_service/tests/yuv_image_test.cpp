#include "core_service/yuv_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/log.h"

#if defined(__SANITIZE_ADDRESS__)
// Any allocation above 32 MiB fails the test binary: a header that claims a
// big picture over a tiny file must be refused without allocating planes.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=32";
}
#endif

namespace tavro {
namespace recording {
namespace {

// A 41-byte header of seven tokens (the last one padded), 7 filler bytes,
// then the planes; byte i of each plane is (i * k) % 251.
std::string make_header(const std::string& w_token, const std::string& h_token) {
  std::string header = "YUVIMG " + w_token + " " + h_token + " F1 P0 C420 ";
  header.resize(yuv_image::kHeaderSize, 'x');
  return header + std::string(7, '\n');
}

std::string make_planes(uint32_t w, uint32_t h) {
  std::string data;
  const size_t sizes[3] = {size_t{w} * h, size_t{w / 2} * (h / 2),
                           size_t{w / 2} * (h / 2)};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = 0; i < sizes[p]; ++i) {
      data.push_back(static_cast<char>((i * (p + 3)) % 251));
    }
  }
  return data;
}

class YuvImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/yuv_image_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    base::log_config::set_enabled_level(base::INFO_LOG);
    base::log_config::set_enabled_modules(base::TAVRO_LOG_MODULE_ANY);
    cfg_.setLogDir(dir_);
  }
  void TearDown() override {
    cfg_.setLogDir("");
    std::remove(path().c_str());
    std::remove((dir_ + "/recording_sys.log").c_str());
    rmdir(dir_.c_str());
  }

  std::string path() const { return dir_ + "/picture.yuv"; }
  void write(const std::string& bytes) {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string log_text() const {
    std::ifstream in(dir_ + "/recording_sys.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  base::ConfigManager cfg_;
};

TEST_F(YuvImageFile, ExactFilesLoadWithFrameStrides) {
  struct Case {
    uint32_t w, h;
    const char* w_token;
    uint32_t ys, cs;
  };
  const Case cases[] = {
      {640, 360, "W640", 640, 320},
      {100, 100, "W100", 112, 64},  // rows land in longer frame rows
      {640, 2, "W0x280", 640, 320},  // strtoul with base 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w_token);
    const std::string planes = make_planes(c.w, c.h);
    write(make_header(c.w_token, "H" + std::to_string(c.h)) + planes);
    if (c.w == 640 && c.h == 360) {
      struct stat st {};
      ASSERT_EQ(stat(path().c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 345648);
    }
    yuv_image image(&cfg_);
    ASSERT_TRUE(image.load_yuv_file(path().c_str()));
    const video_frame& f = image.get_yuv_frame();
    EXPECT_EQ(f.mode, BUFFER_MODE_ADOPTED);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_EQ(f.y_stride, c.ys);
    EXPECT_EQ(f.u_stride, c.cs);
    EXPECT_EQ(f.v_stride, c.cs);
    // Last pixel of each plane.
    const size_t y_last = size_t{c.w} * c.h - 1;
    const size_t c_last = size_t{c.w / 2} * (c.h / 2) - 1;
    EXPECT_EQ(f.y_plane[(c.h - 1) * f.y_stride + c.w - 1],
              static_cast<uint8_t>(planes[y_last]));
    EXPECT_EQ(f.u_plane[(c.h / 2 - 1) * f.u_stride + c.w / 2 - 1],
              static_cast<uint8_t>(planes[y_last + 1 + c_last]));
    EXPECT_EQ(f.v_plane[(c.h / 2 - 1) * f.v_stride + c.w / 2 - 1],
              static_cast<uint8_t>(planes[y_last + 2 * (c_last + 1)]));
  }
  EXPECT_NE(log_text().find("log yuv file " + path() + " success."),
            std::string::npos);
}

TEST_F(YuvImageFile, DamagedFilesAreRefusedWithTheirReason) {
  const uint32_t W = 640, H = 360;
  const std::string good = make_header("W640", "H360") + make_planes(W, H);
  const size_t v_row = W / 2;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"one byte more", good + "z",
       {"yuv file is not complete", "fail to read yuv frame"}},
      {"last V row missing", good.substr(0, good.size() - v_row),
       {"yuv file is not complete"}},
      {"last V row cut short", good.substr(0, good.size() - 10),
       {"yuv file is not complete"}},
      {"two V rows missing", good.substr(0, good.size() - 2 * v_row),
       {"eof when reading yuv file", "fail to read scalar v from yuv"}},
      {"Y cut short", good.substr(0, 48 + W * 100 + 5),
       {"eof when reading yuv file", "fail to read scalar y from yuv"}},
      {"header only", good.substr(0, 48),
       {"eof when reading yuv file", "fail to read scalar y from yuv"}},
      {"double space", "YUVIMG  W640 H360 F1 P0 C420 xxxxxxxxxxxx" +
                           good.substr(41),
       {"fail to parse header info YUVIMG  W640", "fail to read yuv header"}},
      {"shorter than a header", "YUV W2 H2 a b c d",
       {"fail to parse header info YUV W2 H2 a b c d"}},
      {"width 0", make_header("W0", "H360") + make_planes(W, H),
       {"invalid width 0 from yuv header"}},
      {"odd width", make_header("W641", "H360") + make_planes(W, H),
       {"invalid width 641 from yuv header"}},
      {"empty height token", make_header("W640", "") + make_planes(W, H),
       {"invalid height 0 from yuv header"}},
      {"odd height", make_header("W640", "H0x169") + make_planes(W, H),
       {"invalid height 361 from yuv header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_.setLogDir("");
    std::remove((dir_ + "/recording_sys.log").c_str());
    cfg_.setLogDir(dir_);
    write(c.bytes);
    yuv_image image(&cfg_);
    EXPECT_FALSE(image.load_yuv_file(path().c_str()));
    EXPECT_FALSE(image.get_yuv_frame().has_pixels());
    const std::string log = log_text();
    for (const std::string& m : c.messages) {
      EXPECT_NE(log.find(m), std::string::npos) << m << "\nlog:\n" << log;
    }
    EXPECT_EQ(log.find("success"), std::string::npos);
  }
}

TEST_F(YuvImageFile, AbsurdDimensionsAreRefusedWithoutAllocating) {
  struct Case {
    const char* w;
    const char* h;
    const char* message;
  };
  const Case cases[] = {
      // Over the side limit.
      {"W4294967294", "H2", "invalid width 4294967294 from yuv header"},
      {"W16384", "H16384", "invalid width 16384 from yuv header"},
      {"W640", "H0x40000", "invalid height 262144 from yuv header"},
      // Within the limit (96 MiB of planes) but the file holds a few rows:
      // walked without allocating the planes.
      {"W8192", "H8192", "eof when reading yuv file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    write(make_header(c.w, c.h) + std::string(8192 * 3, 'y'));
    yuv_image image(&cfg_);
    EXPECT_FALSE(image.load_yuv_file(path().c_str()));
    EXPECT_NE(log_text().find(c.message), std::string::npos);
  }
}

TEST_F(YuvImageFile, MissingFileLeavesTheImageEmpty) {
  yuv_image image(&cfg_);
  const std::string missing = dir_ + "/none.yuv";
  EXPECT_FALSE(image.load_yuv_file(missing.c_str()));
  EXPECT_FALSE(image.get_yuv_frame().has_pixels());
  EXPECT_NE(log_text().find("fail to find yuv file " + missing),
            std::string::npos);
  // Without a configuration manager nothing is logged and nothing breaks.
  yuv_image quiet(nullptr);
  EXPECT_FALSE(quiet.load_yuv_file(missing.c_str()));
}

}  // namespace
}  // namespace recording
}  // namespace tavro
