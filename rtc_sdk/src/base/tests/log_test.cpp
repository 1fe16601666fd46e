#include "rtc_sdk/src/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "IRtcEngineEventHandler.h"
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

// A flood of drops: every one counted, one line for the first and then at
// most one a second, each naming the drops it did not write.
TEST_F(RtcLogTest, DropsAreCountedAndWrittenAtMostOnceASecond) {
  tc::open_log(path_.c_str(), 524288);
  uint64_t now = 5000;
  tc::drop_log drops([&now] { return now; });
  for (int i = 0; i < 2000; ++i, now += 1) drops.drop(tc::LOG_FILTER_WARN, "damaged packet %d", i);
  EXPECT_EQ(drops.total(), 2000u);
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(text_of(l[0]), "damaged packet 0");
  EXPECT_EQ(text_of(l[1]), "damaged packet 1000 (999 more dropped since the last line)");
  // A quiet spell: the next drop is written at once.
  now += 5000;
  drops.drop(tc::LOG_FILTER_WARN, "late");
  EXPECT_EQ(text_of(lines().back()), "late (999 more dropped since the last line)");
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

TEST_F(RtcLogTest, LogFileNameFollowsTheTraceAndLeavesTheBufferAloneWithoutOne) {
  char name[1024] = {'x', 0};
  EXPECT_EQ(tavro::rtc::GetLogFileName(name), -1);
  EXPECT_STREQ(name, "x");
  tc::open_log(path_.c_str(), 524288);
  char opened[1024] = {0};
  EXPECT_EQ(tavro::rtc::GetLogFileName(opened), 0);
  EXPECT_EQ(std::string(opened), path_);
  std::string second = dir_ + "/second.log";
  tc::log_config::set_log_file(second.c_str(), 524288);
  char moved[1024] = {0};
  tavro::rtc::GetLogFileName(moved);
  EXPECT_EQ(std::string(moved), second);
  // A path longer than the buffer is cut, still terminated.
  std::string long_path = dir_ + "/" + std::string(1500, 'l');
  tc::log_config::set_log_file(long_path.c_str(), 524288);
  char cut[1024];
  std::memset(cut, 'z', sizeof(cut));
  tavro::rtc::GetLogFileName(cut);
  EXPECT_EQ(std::string(cut), long_path.substr(0, 1023));
  tc::close_log();
  unlink(second.c_str());
}

}  // namespace

namespace {

// Keeps each line with its thread; may log again from inside the callback.
class LineSink : public tavro::rtc::IRtcEngineEventHandlerEx {
 public:
  void onLogEvent(int level, const char* message, int length) override {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::string text(message, static_cast<size_t>(length));
    {
      std::lock_guard<std::mutex> guard(lock);
      lines.push_back(std::to_string(level) + " " + name + " " + text);
    }
    if (relog && text.find("outer") != std::string::npos) tc::log(tc::LOG_FILTER_INFO, "inner");
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
  }
  std::mutex lock;
  std::vector<std::string> lines;
  std::atomic<bool> relog{false};
  std::atomic<bool> slow{false};
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(RtcLogTest, TraceCallbackGetsLinesOnTheWriterThreadAndMayLogAgain) {
  LineSink sink;
  EXPECT_EQ(tavro::rtc::CreateTraceCallback(&sink), nullptr);  // no trace yet
  tc::open_log(path_.c_str(), 1 << 20);
  EXPECT_EQ(tavro::rtc::CreateTraceCallback(nullptr), nullptr);
  tavro::rtc::LogCallback* callback = tavro::rtc::CreateTraceCallback(&sink);
  ASSERT_NE(callback, nullptr);
  sink.relog = true;
  tc::log(tc::LOG_FILTER_WARN, "outer %d%%s", 100);
  tc::flush_log();
  for (int i = 0; i < 200 && sink.snapshot().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::string> got = sink.snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("2 TavroTraceWrite ", 0), 0u) << got[0];
  EXPECT_TRUE(ends_with(got[0], "; outer 100%s")) << got[0];
  EXPECT_TRUE(ends_with(got[1], "; inner")) << got[1];
  // The file still gets every line.
  std::vector<std::string> file = lines();
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(text_of(file[1]), "inner");

  // Destroying waits for a line being delivered; later lines go nowhere.
  sink.relog = false;
  sink.slow = true;
  tc::log(tc::LOG_FILTER_INFO, "while destroying");
  for (int i = 0; i < 200 && sink.snapshot().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  tavro::rtc::DestroyTraceCallback(callback);
  const size_t after = sink.snapshot().size();
  tc::log(tc::LOG_FILTER_INFO, "after");
  tc::flush_log();
  EXPECT_EQ(sink.snapshot().size(), after);
  tavro::rtc::DestroyTraceCallback(nullptr);
}

TEST_F(RtcLogTest, OlderCallbackDestroyedLaterLeavesTheNewerInPlace) {
  LineSink first, second;
  tc::open_log("", 0);
  tavro::rtc::LogCallback* a = tavro::rtc::CreateTraceCallback(&first);
  tavro::rtc::LogCallback* b = tavro::rtc::CreateTraceCallback(&second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  tavro::rtc::DestroyTraceCallback(a);
  tc::log(tc::LOG_FILTER_INFO, "to the newer");
  tc::flush_log();
  EXPECT_TRUE(first.snapshot().empty());
  ASSERT_EQ(second.snapshot().size(), 1u);
  tc::close_log();
  // The slot went with the trace; the callback is only freed.
  tavro::rtc::DestroyTraceCallback(b);
}

}  // namespace
