#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "media_engine/recording_trace_sink.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "system_wrappers/source/trace_impl.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingTraceSink;
using tavro::me_test::ScopedTraceCapture;
using tavro::me_test::TraceRecord;

// A temporary folder whose own name has '_' (the rotation names must never
// cut inside the folder part).
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/me_trace_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

// Holds a trace reference; only APICALL lines pass, so the writer thread's
// own start line stays out of the way.
class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_filter_ = Trace::level_filter();
    Trace::set_level_filter(kTraceApiCall);
    Trace::CreateTrace();
  }
  void TearDown() override {
    Trace::ReleaseTrace();
    Trace::set_level_filter(previous_filter_);
  }
  // Lines of the 253-character maximum, flushed often enough that a bank
  // never fills while a sink exists.
  static void AddLongLines(int count) {
    const std::string text(400, 'x');
    for (int i = 0; i < count; ++i) {
      Trace::Add(kTraceApiCall, kTraceUtility, -1, "%s", text.c_str());
      if (i % 400 == 399) Trace::Flush();
    }
    Trace::Flush();
  }

  TempDir dir_;
  uint32_t previous_filter_ = 0;
};

TEST_F(TraceFileTest, FileStartsWithHeaderAndLinesHaveTheColumns) {
  const std::string path = dir_.File("trace.log");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 0));
  Trace::Add(kTraceApiCall, kTraceVoice, 7, "hello %d", 42);
  Trace::Add(kTraceApiCall, kTraceVoice, 7, "%s", std::string(400, 'y').c_str());
  Trace::Flush();

  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(5u, lines.size());
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(Local Date: \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})")))
      << lines[0];
  EXPECT_EQ(0u, lines[1].rfind("Build info: ", 0));
  EXPECT_EQ(" ?", lines[1].substr(lines[1].size() - 2));
  EXPECT_EQ("", lines[2]);

  const std::string& line = lines[3];
  EXPECT_EQ("APICALL ", line.substr(0, 8));
  EXPECT_TRUE(std::regex_match(line.substr(8, 22),
                               std::regex(R"(\([ \d]\d:[ \d]\d:[ \d]\d:[ \d]{2}\d \|[ \d]{4}\d\) )")))
      << line;
  char tid[16];
  snprintf(tid, sizeof(tid), "%6u; ", ThreadWrapper::GetThreadId());
  EXPECT_EQ(0u, line.compare(30, strlen(tid), tid));
  EXPECT_EQ("hello 42", line.substr(30 + strlen(tid)));
  // 400 characters of text are cut so that the whole line is 253.
  EXPECT_EQ(253u, lines[4].size());
  EXPECT_EQ('y', lines[4].back());

  char name[Trace::kMaxFileNameSize];
  ASSERT_EQ(0, Trace::TraceFile(name));
  EXPECT_EQ(path, name);
}

TEST_F(TraceFileTest, SingleFilePastItsMaximumMovesToNumberOneAndRestarts) {
  const std::string path = dir_.File("name.ext");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 1000000));
  AddLongLines(4500);  // ~1.0 MB at the check after row 4004

  const std::string moved = dir_.File("name_1.ext");
  ASSERT_TRUE(Exists(moved));
  EXPECT_GE(FileSize(moved), 1000000);
  const std::vector<std::string> fresh = ReadLines(path);
  ASSERT_GE(fresh.size(), 3u);
  EXPECT_EQ(0u, fresh[0].rfind("Local Date: ", 0));
  EXPECT_EQ(0u, fresh[1].rfind("Build info: ", 0));
  EXPECT_EQ("", fresh[2]);
  EXPECT_LT(FileSize(path), 1000000);
}

TEST_F(TraceFileTest, RotatingSetOfThreeWithoutMaximumCyclesAtEveryCheck) {
  const std::string path = dir_.File("name.ext");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 3, 0));
  EXPECT_FALSE(Exists(path));
  AddLongLines(3100);  // checks after rows 1001, 2002 and 3003

  for (const char* n : {"name_1.ext", "name_2.ext", "name_3.ext"}) {
    EXPECT_TRUE(Exists(dir_.File(n))) << n;
  }
  // Back at number 1, which grows further: two headers.
  EXPECT_EQ(2, Count(ReadLines(dir_.File("name_1.ext")), "Local Date: "));
  EXPECT_EQ(1, Count(ReadLines(dir_.File("name_2.ext")), "Local Date: "));
  char name[Trace::kMaxFileNameSize];
  ASSERT_EQ(0, Trace::TraceFile(name));
  EXPECT_EQ(dir_.File("name_1.ext"), name);
}

TEST_F(TraceFileTest, SingleFileBackupCutsAtTheLastUnderscore) {
  const std::string path = dir_.File("my_trace.log");
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 1000));
  AddLongLines(1100);
  EXPECT_TRUE(Exists(dir_.File("my_1.log")));
  EXPECT_TRUE(Exists(path));
}

TEST_F(TraceFileTest, ExistingFileLargerThanTheMaximumStartsEmpty) {
  const std::string path = dir_.File("old.log");
  { std::ofstream(path) << std::string(500, 'z') << "\n"; }
  ASSERT_EQ(0, Trace::SetTraceFile(path.c_str(), 1, 100));
  Trace::Flush();
  EXPECT_EQ(0, FileSize(path));
}

TEST(TraceNames, NumberedNamesStayInTheirFolder) {
  struct Row {
    const char* name;
    uint32_t n;
    bool cut_at_underscore;
    const char* expected;
  } rows[] = {
      {"trace.log", 1, false, "trace_1.log"},
      {"trace", 2, false, "trace_2"},
      {".hidden", 1, false, ".hidden_1"},
      {"trace_3.log", 4, true, "trace_4.log"},
      {"trace.log", 1, true, "trace_1.log"},
      {"my_trace.log", 1, true, "my_1.log"},
      {"/tmp/a_b.c/trace", 1, true, "/tmp/a_b.c/trace_1"},
      {"/tmp/x.y/t.log", 2, false, "/tmp/x.y/t_2.log"},
  };
  for (const Row& r : rows) {
    char out[Trace::kMaxFileNameSize];
    TraceImpl::NumberedName(r.name, r.n, r.cut_at_underscore, out);
    EXPECT_STREQ(r.expected, out) << r.name;
  }
}

TEST(TraceCallbackTest, CallbackGetsLevelTextAndLengthInOrder) {
  ScopedTraceCapture capture(kTraceWarning | kTraceError);
  Trace::Add(kTraceWarning, kTraceVoice, 1, "first %s", "line");
  Trace::AddString(kTraceError, kTraceVideo, 2, "second");
  Trace::AddString(kTraceError, kTraceVideo, 2, nullptr);
  const std::vector<TraceRecord> records = capture.Flush();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(kTraceWarning, records[0].level);
  EXPECT_EQ(0u, records[0].text.rfind("WARN    ", 0));
  EXPECT_EQ("first line", records[0].text.substr(records[0].text.size() - 10));
  EXPECT_EQ(static_cast<int>(records[0].text.size()) + 1, records[0].length);
  EXPECT_EQ(kTraceError, records[1].level);
  EXPECT_EQ("second", records[1].text.substr(records[1].text.size() - 6));
  EXPECT_EQ(static_cast<int>(records[1].text.size()) + 1, records[1].length);
}

TEST(TraceCallbackTest, LevelsOutsideTheFilterOrTheTableYieldNothing) {
  ScopedTraceCapture capture(kTraceDefault);
  Trace::Add(kTraceDebug, kTraceVoice, -1, "debug");
  Trace::Add(kTraceMemory, kTraceVoice, -1, "memory");
  Trace::set_level_filter(0xffffffff);
  Trace::Add(static_cast<TraceLevel>(0x0003), kTraceVoice, -1, "two bits");
  Trace::Add(static_cast<TraceLevel>(0x0080), kTraceVoice, -1, "not in the table");
  EXPECT_TRUE(capture.Flush().empty());
}

TEST(TraceCallbackTest, LongStringIsCutToTheLineLimit) {
  ScopedTraceCapture capture(kTraceWarning);
  Trace::AddString(kTraceWarning, kTraceVoice, -1, std::string(1000, 'q').c_str());
  const std::vector<TraceRecord> records = capture.Flush();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(253u, records[0].text.size());
  EXPECT_EQ(254, records[0].length);
}

TEST(TraceQueueTest, WithoutSinkTheNewestLinesAreKeptWithTheWarning) {
  const uint32_t previous = Trace::level_filter();
  Trace::set_level_filter(kTraceApiCall);
  Trace::CreateTrace();
  for (int i = 1; i <= 600; ++i) Trace::Add(kTraceApiCall, kTraceVoice, -1, "line %d", i);
  RecordingTraceSink sink;
  Trace::SetTraceCallback(&sink);
  Trace::Flush();
  Trace::SetTraceCallback(nullptr);
  Trace::ReleaseTrace();
  Trace::set_level_filter(previous);

  const std::vector<TraceRecord> records = sink.Records();
  ASSERT_EQ(226u, records.size());
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(ends_with(records[0].text, "line 376")) << records[0].text;
  EXPECT_TRUE(ends_with(records[123].text, "line 499"));
  EXPECT_EQ("WARNING MISSING TRACE MESSAGES\n", records[124].text);
  EXPECT_EQ(kTraceWarning, records[124].level);
  EXPECT_EQ(31, records[124].length);
  EXPECT_TRUE(ends_with(records[125].text, "line 500"));
  EXPECT_TRUE(ends_with(records[225].text, "line 600"));
}

// Holds the writer thread inside its first Print call.
class BlockingSink : public TraceCallback {
 public:
  void Print(TraceLevel, const char* message, int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    texts_.push_back(message);
    blocked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
  }
  void AwaitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return blocked_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool blocked_ = false;
  bool released_ = false;
  std::vector<std::string> texts_;
};

TEST(TraceQueueTest, AFullBankWithASinkDropsNewLinesAfterTheWarning) {
  const uint32_t previous = Trace::level_filter();
  Trace::set_level_filter(kTraceApiCall);
  Trace::CreateTrace();
  BlockingSink sink;
  Trace::SetTraceCallback(&sink);
  Trace::Add(kTraceApiCall, kTraceVoice, -1, "line 0");
  sink.AwaitBlocked();
  for (int i = 1; i <= 520; ++i) Trace::Add(kTraceApiCall, kTraceVoice, -1, "line %d", i);
  sink.Release();
  Trace::Flush();
  Trace::SetTraceCallback(nullptr);
  Trace::ReleaseTrace();
  Trace::set_level_filter(previous);

  const std::vector<std::string> texts = sink.Texts();
  ASSERT_EQ(501u, texts.size());
  EXPECT_NE(std::string::npos, texts[499].find("line 499"));
  EXPECT_EQ("WARNING MISSING TRACE MESSAGES\n", texts[500]);
}

TEST(TraceTimeColumn, ApiCallLinesShowTheirMillisecondDelta) {
  ScopedTraceCapture capture(kTraceApiCall);
  // Both lines within one second (the delta compares millisecond fields),
  // and not at millisecond 0 (a previous value of 0 gives a delta of 0).
  for (;;) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    if (tv.tv_usec >= 100000 && tv.tv_usec < 500000) break;
    SleepMs(5);
  }
  timeval before, after_first, before_second, after;
  gettimeofday(&before, nullptr);
  Trace::Add(kTraceApiCall, kTraceVoice, -1, "a");
  gettimeofday(&after_first, nullptr);
  SleepMs(40);
  gettimeofday(&before_second, nullptr);
  Trace::Add(kTraceApiCall, kTraceVoice, -1, "b");
  gettimeofday(&after, nullptr);
  const std::vector<TraceRecord> records = capture.Flush();
  ASSERT_EQ(2u, records.size());

  std::smatch m1, m2;
  const std::regex column(R"(\(([ \d]\d):([ \d]\d):([ \d]\d):([ \d]{2}\d) \|([ \d]{4}\d)\) )");
  const std::string t1 = records[0].text.substr(8, 22), t2 = records[1].text.substr(8, 22);
  ASSERT_TRUE(std::regex_match(t1, m1, column));
  ASSERT_TRUE(std::regex_match(t2, m2, column));
  EXPECT_EQ(0, std::stoi(m1[5]));  // the first line of its class
  const int ms1 = std::stoi(m1[4]), ms2 = std::stoi(m2[4]), delta = std::stoi(m2[5]);
  if (before.tv_sec != after.tv_sec) GTEST_SKIP() << "crossed a second boundary";
  EXPECT_EQ(ms2 - ms1, delta);
  auto ms = [](const timeval& a, const timeval& b) {
    return ((b.tv_sec - a.tv_sec) * 1000000 + (b.tv_usec - a.tv_usec)) / 1000.0;
  };
  EXPECT_GE(delta, 40 - 2);
  EXPECT_GE(delta + 1, ms(after_first, before_second));
  EXPECT_LE(delta - 1, ms(before, after));
  if (ms(before, after) <= 42) {
    EXPECT_NEAR(40, delta, 2);
  }
}

TEST(TraceLifecycle, OperationsWithoutATraceFail) {
  char name[Trace::kMaxFileNameSize];
  EXPECT_EQ(-1, Trace::SetTraceFile("/tmp/none.log", 1, 0));
  EXPECT_EQ(-1, Trace::TraceFile(name));
  EXPECT_EQ(-1, Trace::SetTraceFileMaxSize(10));
  EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
  Trace::Add(kTraceError, kTraceVoice, -1, "dropped");
  Trace::Flush();
}

TEST(TraceLifecycle, WriterThreadRunsWhileReferencesExist) {
  ScopedTraceCapture capture(kTraceStateInfo);
  Trace::CreateTrace();  // a second reference
  Trace::ReleaseTrace();
  Trace::AddString(kTraceStateInfo, kTraceVoice, -1, "still here");
  EXPECT_TRUE(capture.sink().WaitFor("still here", 5000));  // written by the "Trace" thread
}

}  // namespace
}  // namespace TavroRTC
