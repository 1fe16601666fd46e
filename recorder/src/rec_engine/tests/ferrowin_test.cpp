#include "rec_engine/ferrowin.h"

#include <gtest/gtest.h>

#include <string>

#include "base/config_manager.h"
#include "rec_engine/tests/test_support.h"

namespace tavro {
namespace recording {
namespace {

using test::TempDir;
using test::write_file;

class FerrowinTest : public ::testing::Test {
 protected:
  // A loaded reader of the given text.
  Ferrowin& load(const std::string& text) {
    write_file(dir_.file("cfg.json"), text);
    cfg_.reset(new Ferrowin(mgr_, dir_.file("cfg.json")));
    EXPECT_TRUE(cfg_->init());
    return *cfg_;
  }

  TempDir dir_;
  base::ConfigManager mgr_;
  std::unique_ptr<Ferrowin> cfg_;
};

// Every key of the file, read with its own type.
TEST_F(FerrowinTest, ReadsEveryKeyWithItsType) {
  Ferrowin& f = load(R"({
    "log_ver": 0, "Log_Module": "12abc", "Recording_Dir": "/rec",
    "Avsync_Type": "1", "Chunk_Time_Span": "20", "Pcm_Sample_Rate": 16000.0,
    "Enable_Fesk": 1, "Secondary_Recorder": "on", "Audio_Only_Record": "on",
    "Audio_Sample_Rate": "48000", "videoUidList": "1,2", "audioUidList": "3",
    "zezi": "127.0.0.1", "zezi_port": 4000, "vur": 5, "vur_port": 4001,
    "user_account_server": "127.0.0.3", "user_account_server_port": 4002, "watermark": []
  })");
  EXPECT_TRUE(f.loaded());
  EXPECT_TRUE(f.hasUIntConfig("log_ver"));
  EXPECT_EQ(f.getUIntConfig("log_ver"), 0u);
  EXPECT_EQ(f.getStringConfig("Log_Module"), "12abc");
  EXPECT_EQ(f.getStringConfig("Recording_Dir"), "/rec");
  EXPECT_EQ(f.getStringConfig("Avsync_Type"), "1");
  EXPECT_EQ(f.getStringConfig("Chunk_Time_Span"), "20");
  EXPECT_TRUE(f.hasUIntConfig("Pcm_Sample_Rate"));  // a whole real counts
  EXPECT_EQ(f.getUIntConfig("Pcm_Sample_Rate"), 16000u);
  EXPECT_EQ(f.getUIntConfig("Enable_Fesk"), 1u);
  EXPECT_EQ(f.getStringConfig("Secondary_Recorder"), "on");
  EXPECT_EQ(f.getStringConfig("Audio_Only_Record"), "on");
  EXPECT_FALSE(f.hasUIntConfig("Audio_Sample_Rate"));
  EXPECT_EQ(f.getStringConfig("Audio_Sample_Rate"), "48000");
  EXPECT_EQ(f.getStringConfig("videoUidList"), "1,2");
  EXPECT_EQ(f.getStringConfig("audioUidList"), "3");
  EXPECT_EQ(f.getValueText("zezi"), "127.0.0.1");
  EXPECT_EQ(f.getUIntConfig("zezi_port"), 4000u);
  EXPECT_EQ(f.getValueText("vur"), "5");  // any scalar becomes text
  EXPECT_EQ(f.getUIntConfig("vur_port"), 4001u);
  EXPECT_EQ(f.getValueText("user_account_server"), "127.0.0.3");
  EXPECT_EQ(f.getUIntConfig("user_account_server_port"), 4002u);
  EXPECT_EQ(f.getWatermarkConfigNumber(), 0u);
  EXPECT_EQ(f.getWatermarkConfig(), nullptr);
}

struct TypeCase {
  const char* json;  // value of "k"
  bool is_uint;
  bool is_int;
  bool is_string;
};

TEST_F(FerrowinTest, TypedQueriesMatchOnlyTheirType) {
  const TypeCase cases[] = {
      {"16000", true, true, false},       {"16000.0", true, true, false},
      {"16000.5", false, false, false},   {"-1", false, true, false},
      {"4294967295", true, false, false}, {"4294967296", false, false, false},
      {"\"16000\"", false, false, true},  {"true", false, false, false},
      {"null", false, false, false},      {"[1]", false, false, false},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.json);
    Ferrowin& f = load(std::string("{\"k\":") + c.json + "}");
    EXPECT_EQ(f.hasUIntConfig("k"), c.is_uint);
    EXPECT_EQ(f.hasIntConfig("k"), c.is_int);
    EXPECT_EQ(f.hasStringConfig("k"), c.is_string);
    if (!c.is_uint) {
      EXPECT_EQ(f.getUIntConfig("k"), 0u);
    }
    if (!c.is_string) {
      EXPECT_EQ(f.getStringConfig("k"), "");
    }
  }
  EXPECT_FALSE(load("{}").hasUIntConfig("absent"));
}

TEST_F(FerrowinTest, FileOfTwoMebibytesIsReadOneByteMoreIsRefused) {
  const std::string head = "{\"Enable_Fesk\":1}";
  std::string text = head + std::string(Ferrowin::kMaxFileSize - head.size(), ' ');
  ASSERT_EQ(text.size(), 2097152u);
  write_file(dir_.file("exact.json"), text);
  Ferrowin exact(mgr_, dir_.file("exact.json"));
  EXPECT_TRUE(exact.init());
  EXPECT_TRUE(exact.loaded());
  EXPECT_EQ(exact.getUIntConfig("Enable_Fesk"), 1u);
  EXPECT_TRUE(exact.problem().empty());

  write_file(dir_.file("big.json"), text + " ");
  Ferrowin big(mgr_, dir_.file("big.json"));
  EXPECT_FALSE(big.init());
  EXPECT_FALSE(big.loaded());
  EXPECT_EQ(big.getUIntConfig("Enable_Fesk"), 0u);
  EXPECT_NE(big.problem().find("2097153 bytes, larger than the limit of 2097152"),
            std::string::npos)
      << big.problem();
}

TEST_F(FerrowinTest, UnusableFilesAnswerAsIfEveryKeyWereAbsent) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"{\"Enable_Fesk\": 1,", "is not valid JSON"},
      {"[{\"Enable_Fesk\": 1}]", "does not hold a JSON object"},
      {"", "is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Ferrowin& f = load(c.text);
    EXPECT_FALSE(f.loaded());
    EXPECT_FALSE(f.hasUIntConfig("Enable_Fesk"));
    EXPECT_EQ(f.getWatermarkConfigNumber(), 0u);
    EXPECT_NE(f.problem().find(c.problem), std::string::npos) << f.problem();
  }
  Ferrowin missing(mgr_, dir_.file("none.json"));
  EXPECT_FALSE(missing.init());
  EXPECT_NE(missing.problem().find("cannot open"), std::string::npos);
}

TEST_F(FerrowinTest, CommentsAreAllowed) {
  Ferrowin& f = load("// settings\n{ /* x */ \"vur_port\": 2 }");
  EXPECT_EQ(f.getUIntConfig("vur_port"), 2u);
}

TEST_F(FerrowinTest, WatermarksFromFile) {
  Ferrowin& f = load(R"({"watermark": [
    {"wm_type": 3, "wm_offset_x": 1, "wm_offset_y": 1, "wm_width": 1, "wm_height": 1},
    {"wm_type": 2, "wm_image_path": "/wm.png", "wm_offset_x": 5, "wm_offset_y": 6,
     "wm_width": 70, "wm_height": 80},
    {"wm_type": 0, "wm_litera": "", "wm_offset_x": 0, "wm_offset_y": 0, "wm_width": 9,
     "wm_height": 9, "wm_font_path": "/f.ttf", "wm_font_size": 20},
    {"wm_type": 1, "wm_offset_x": 2, "wm_offset_y": 3, "wm_width": 4, "wm_height": 5},
    {"wm_type": 2, "wm_offset_x": 5, "wm_offset_y": 6, "wm_width": 70, "wm_height": 80},
    {"wm_type": 1, "wm_offset_x": -2, "wm_offset_y": 3, "wm_width": 4, "wm_height": 5},
    "not an object"
  ]})");
  ASSERT_EQ(f.getWatermarkConfigNumber(), 7u);
  mgr_.setLogDir(dir_.path());
  linuxsdk::WatermarkConfig* w = f.getWatermarkConfig();
  // Each dropped entry is told at the default level; the kept ones are not.
  const std::string log = test::read_file(dir_.file("recording_sys.log"));
  for (const char* dropped : {"entry 0 ", "entry 4 ", "entry 5 ", "entry 6 "})
    EXPECT_NE(log.find(std::string("watermark ") + dropped), std::string::npos) << dropped;
  for (const char* kept : {"entry 1 ", "entry 2 ", "entry 3 "})
    EXPECT_EQ(log.find(std::string("watermark ") + kept), std::string::npos) << kept;
  ASSERT_NE(w, nullptr);
  EXPECT_GT(static_cast<int>(w[0].type), 2);
  ASSERT_EQ(w[1].type, linuxsdk::WATERMARK_TYPE_IMAGE);
  EXPECT_STREQ(w[1].config.image.image_path, "/wm.png");
  EXPECT_EQ(w[1].config.image.offset_x, 5u);
  EXPECT_EQ(w[1].config.image.wm_height, 80u);
  ASSERT_EQ(w[2].type, linuxsdk::WATERMARK_TYPE_LITERA);
  EXPECT_EQ(w[2].config.litera.wm_litera, nullptr);  // empty text: no pointer
  EXPECT_STREQ(w[2].config.litera.font_file_path, "/f.ttf");
  EXPECT_EQ(w[2].config.litera.font_size, 20u);
  ASSERT_EQ(w[3].type, linuxsdk::WATERMARK_TYPE_TIMESTAMP);
  EXPECT_EQ(w[3].config.timestamp.font_size, 0u);
  EXPECT_EQ(w[3].config.timestamp.wm_height, 5u);
  EXPECT_GT(static_cast<int>(w[4].type), 2);  // image without a path
  EXPECT_GT(static_cast<int>(w[5].type), 2);  // negative offset
  EXPECT_GT(static_cast<int>(w[6].type), 2);
  EXPECT_EQ(f.putWatermarkConfig(w), 0);  // leak-checked under ASan
  EXPECT_EQ(f.putWatermarkConfig(nullptr), -1);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
