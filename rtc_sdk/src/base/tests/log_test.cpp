#include "rtc_sdk/src/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/trace_service.h"

namespace tc = tavro::commons;

namespace {

class RtcLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rtc_log_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/tavrosdk.log";
    tc::log_config::set_log_filters(0x000F);
  }
  void TearDown() override {
    tc::close_log();
    tc::log_config::set_log_filters(0x000F);
    unlink(path_.c_str());
    unlink((dir_ + "/tavrosdk_1.log").c_str());
    rmdir(dir_.c_str());
  }
  std::vector<std::string> lines() {
    tc::flush_log();
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Text after the trace's "...; " header.
  static std::string text_of(const std::string& line) {
    size_t p = line.find("; ");
    return p == std::string::npos ? std::string() : line.substr(p + 2);
  }
  std::string dir_, path_;
};

TEST_F(RtcLogTest, FiltersDecideWhichLinesReachTheTrace) {
  struct Case {
    uint32_t mask;
    uint32_t filter;
    bool delivered;
    const char* word;
  } cases[] = {
      {0x000F, tc::LOG_FILTER_DEBUG, false, ""},
      {0x000F, tc::LOG_FILTER_WARN, true, "WARN"},
      {0x000F, tc::LOG_FILTER_FATAL, true, "FATAL"},
      {0x000F, 0, false, ""},
      {0xFFFF, 0, false, ""},
      {0x0801, tc::LOG_FILTER_DEBUG, true, "DEBUG"},
      {0x0801, tc::LOG_FILTER_WARN, false, ""},
      {0x1040, tc::LOG_FILTER_QUALITY, true, "QUALITY"},
      {0x1040, tc::LOG_FILTER_DEBUG_INFO, true, "DBGINFO"},
  };
  tc::open_log(path_.c_str(), 524288);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "mask " << c.mask << " filter " << c.filter);
    tc::log_config::set_log_filters(c.mask);
    size_t before = lines().size();
    tc::log(c.filter, "value %d", 42);
    auto now = lines();
    ASSERT_EQ(now.size(), before + (c.delivered ? 1 : 0));
    if (c.delivered) {
      EXPECT_EQ(now.back().rfind(c.word, 0), 0u) << now.back();
      EXPECT_EQ(text_of(now.back()), "value 42");
    }
  }
}

TEST_F(RtcLogTest, LongTextIsCutTo254Characters) {
  tc::open_log(path_.c_str(), 524288);
  std::string text(300, 'x');
  tc::log(tc::LOG_FILTER_INFO, "%s", text.c_str());
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_LE(l[0].size(), 255u);
  std::string body = text_of(l[0]);
  EXPECT_FALSE(body.empty());
  EXPECT_EQ(body, std::string(body.size(), 'x'));
}

TEST_F(RtcLogTest, MaskChosenBeforeOpeningIsTheTraceMaskAndEarlyLinesAreLost) {
  EXPECT_EQ(tavro::rtc::LogToExternal(1, 256, -1, "dropped"), 0);
  tc::log_config::set_log_filters(0x0801);
  tc::log(tc::LOG_FILTER_DEBUG, "before open");
  EXPECT_EQ(tc::log_config::enabled_filters.load(), 0x0801u);
  tc::open_log(path_.c_str(), 524288);
  tc::log(tc::LOG_FILTER_DEBUG, "after open");
  tc::open_log((dir_ + "/other.log").c_str(), 524288);  // already open: no change
  tc::log(tc::LOG_FILTER_INFO, "still here");
  auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(text_of(l[0]), "after open");
  EXPECT_EQ(text_of(l[1]), "still here");
  EXPECT_NE(access((dir_ + "/other.log").c_str(), F_OK), 0);
  tc::close_log();
  tc::log(tc::LOG_FILTER_INFO, "after close");
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(RtcLogTest, ConsoleCopyStaysOnOnceSwitchedOn) {
  tc::open_log("", 0);
  testing::internal::CaptureStdout();
  tc::log(tc::LOG_FILTER_INFO, "quiet");
  tc::log_config::set_log_filters(0x800F);
  tc::log(tc::LOG_FILTER_INFO, "loud one");
  tc::log_config::set_log_filters(0x000F);
  tc::log(tc::LOG_FILTER_INFO, "loud two");
  tc::flush_log();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("quiet"), std::string::npos);
  EXPECT_NE(out.find("loud one"), std::string::npos);
  EXPECT_NE(out.find("loud two"), std::string::npos);
}

TEST_F(RtcLogTest, FileOverLimitIsStartedAfreshAndRotatesToBackup) {
  {
    std::ofstream old(path_);
    old << std::string(2000, 'o') << "\n";
  }
  tc::open_log(path_.c_str(), 1000);
  tc::log(tc::LOG_FILTER_INFO, "fresh");
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(text_of(l[0]), "fresh");

  // The size is checked every 1000 lines ("fresh" was the first); once over
  // the limit the file moves to the "_1" name and a new one starts.
  for (int i = 0; i < 1000; ++i) tc::log(tc::LOG_FILTER_INFO, "line %d", i);
  tc::log(tc::LOG_FILTER_INFO, "after rotation");
  l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(text_of(l[0]), "line 999");
  EXPECT_EQ(text_of(l[1]), "after rotation");
  std::ifstream backup(dir_ + "/tavrosdk_1.log");
  ASSERT_TRUE(backup.good());
  std::stringstream ss;
  ss << backup.rdbuf();
  EXPECT_NE(ss.str().find("line 998"), std::string::npos);
}

TEST_F(RtcLogTest, SetLogFileMovesTheTraceAndIsIgnoredWhileClosed) {
  std::string second = dir_ + "/second.log";
  tc::log_config::set_log_file(second.c_str(), 524288);  // no trace: nothing happens
  EXPECT_NE(access(second.c_str(), F_OK), 0);
  tc::open_log(path_.c_str(), 524288);
  tc::log(tc::LOG_FILTER_INFO, "first file");
  tc::log_config::set_log_file(second.c_str(), 524288);
  tc::log(tc::LOG_FILTER_INFO, "second file");
  tc::flush_log();
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(text_of(l[0]), "first file");
  std::ifstream in(second);
  std::string s;
  std::getline(in, s);
  EXPECT_EQ(text_of(s), "second file");
  tc::close_log();
  unlink(second.c_str());
}

}  // namespace
