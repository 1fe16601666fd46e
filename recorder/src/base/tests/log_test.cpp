#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/config_manager.h"
#include "base/lomberil.h"
#include "base/repeated_lines.h"
#include "base/ruvelko.h"

namespace tavro {
namespace base {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A session folder with its log file, and the filter put back afterwards.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/base_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cfg_.setLogDir(dir_);
    ASSERT_GE(cfg_.getLogFd(), 0);
    saved_level_ = log_config::enabled_level;
    saved_modules_ = log_config::enabled_modules;
  }
  void TearDown() override {
    log_config::set_enabled_level(saved_level_);
    log_config::set_enabled_modules(saved_modules_);
    cfg_.clear();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string log_text() { return read_file(dir_ + "/recording_sys.log"); }

  // "(pid): <level> (HH:MM:SS:mmm) | log_test.cpp:<line>: <message>\n"
  std::string expected_line(const char* padded_level, int line, const std::string& msg) {
    std::ostringstream os;
    os << "(" << getpid() << "): " << padded_level << " (TIME) | log_test.cpp:" << line
       << ": " << msg << "\n";
    return os.str();
  }
  // The time of day cannot be predicted: check its shape, then blank it.
  static std::string blank_times(const std::string& text) {
    static const std::regex time_re(" \\([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\\) \\| ");
    return std::regex_replace(text, time_re, " (TIME) | ");
  }

  std::string dir_;
  ConfigManager cfg_;
  int saved_level_ = INFO_LOG;
  uint32_t saved_modules_ = TAVRO_LOG_MODULE_ANY;
};

// A line that comes per packet or per tick: the first, then one a second
// with the count held back; other texts pass meanwhile.
TEST(RepeatedLines, EachTextComesOnceASecondWithTheCountHeldBack) {
  uint64_t now = 5000;
  repeated_lines lines([&now] { return now; });
  struct Step {
    uint64_t at;
    const char* key;
    bool passes;
    uint32_t held;
  };
  const Step steps[] = {
      {5000, "decode failed", true, 0}, {5000, "decode failed", false, 0}, {5010, "pull failed", true, 0},
      {5999, "decode failed", false, 0}, {6000, "decode failed", true, 2},  {6000, "decode failed", false, 0},
      {6010, "pull failed", true, 0},    {7500, "decode failed", true, 1},
  };
  for (const Step& s : steps) {
    now = s.at;
    uint32_t held = 99, evicted_held = 99;
    std::string evicted;
    EXPECT_EQ(lines.pass(s.key, &held, &evicted, &evicted_held), s.passes) << s.at << " " << s.key;
    if (s.passes) {
      EXPECT_EQ(held, s.held) << s.at << " " << s.key;
    }
    EXPECT_EQ(evicted_held, 0u);
  }
  // A held-back line is not lost when other texts take every slot.
  now = 7600;
  uint32_t held = 0, evicted_held = 0;
  std::string evicted;
  EXPECT_FALSE(lines.pass("decode failed", &held, &evicted, &evicted_held));
  uint32_t told = 0;
  for (int i = 0; i < repeated_lines::kSlots; ++i) {
    ASSERT_TRUE(lines.pass("line " + std::to_string(i), &held, &evicted, &evicted_held));
    if (evicted_held > 0) {
      EXPECT_EQ(evicted, "decode failed");
      told += evicted_held;
    }
  }
  EXPECT_EQ(told, 1u);
}

// A decoder failing at every 10 ms pull among lines that each come once:
// the failure keeps its slot and is written once a second.
TEST(RepeatedLines, AHotLineKeepsItsSlotAmongManyOthers) {
  uint64_t now = 0;
  repeated_lines lines([&now] { return now; });
  int written = 0;
  for (int tick = 0; tick < 300; ++tick) {
    now = static_cast<uint64_t>(tick) * 10;
    uint32_t held = 0, evicted_held = 0;
    std::string evicted;
    if (lines.pass("pull failed", &held, &evicted, &evicted_held)) ++written;
    EXPECT_TRUE(lines.pass("payload " + std::to_string(tick), &held, &evicted, &evicted_held));
    EXPECT_EQ(evicted_held, 0u) << tick;
  }
  EXPECT_EQ(written, 3);
  // The flood stops: its last second is still counted, once.
  EXPECT_EQ(lines.take_held(), (std::vector<std::pair<std::string, uint32_t>>{{"pull failed", 99}}));
  EXPECT_TRUE(lines.take_held().empty());
}

TEST_F(LogFile, FormattedLineHasTheFixedPrefix) {
  const int line = __LINE__ + 1;
  TAVRO_LOG(&cfg_, INFO_LOG, TAVRO_LOG_MODULE_COMMON, "hello %d", 42);
  EXPECT_EQ(blank_times(log_text()), expected_line("  INFO", line, "hello 42"));
}

TEST_F(LogFile, StreamLineHasTheSamePrefix) {
  const int line = __LINE__ + 1;
  TAVRO_SLOG(&cfg_, INFO_LOG, TAVRO_LOG_MODULE_IPC) << "hello " << 42;
  EXPECT_EQ(blank_times(log_text()), expected_line("  INFO", line, "hello 42"));
}

TEST_F(LogFile, LevelNamesArePaddedToSix) {
  struct row {
    int level;
    const char* shown;
  };
  const row rows[] = {
      {FATAL_LOG, " FATAL"}, {ERROR_LOG, " ERROR"}, {WARN_LOG, "  WARN"},
      {NOTICE_LOG, "NOTICE"}, {INFO_LOG, "  INFO"}, {0, "UNKNOWN"},
  };
  std::string want;
  for (const row& r : rows) {
    const int line = __LINE__ + 1;
    TAVRO_LOG(&cfg_, r.level, TAVRO_LOG_MODULE_COMMON, "x");
    want += expected_line(r.shown, line, "x");
  }
  EXPECT_EQ(blank_times(log_text()), want);
  EXPECT_STREQ(getLogLevelName(DEBUG_LOG), "DEBUG");
  EXPECT_STREQ(getLogLevelName(9), "UNKNOWN");
}

TEST_F(LogFile, FilterDropsDebugAndDisabledModules) {
  TAVRO_LOG(&cfg_, DEBUG_LOG, TAVRO_LOG_MODULE_COMMON, "debug");
  int evaluated = 0;
  TAVRO_SLOG(&cfg_, DEBUG_LOG, TAVRO_LOG_MODULE_COMMON) << "debug" << ++evaluated;
  EXPECT_EQ(evaluated, 0);  // filtered lines do not evaluate their message

  log_config::set_enabled_modules(TAVRO_LOG_MODULE_ANY & ~TAVRO_LOG_MODULE_IPC);
  TAVRO_LOG(&cfg_, INFO_LOG, TAVRO_LOG_MODULE_IPC, "ipc");
  TAVRO_SLOG(&cfg_, ERROR_LOG, TAVRO_LOG_MODULE_IPC) << "ipc";
  const int line = __LINE__ + 1;
  TAVRO_LOG(&cfg_, INFO_LOG, TAVRO_LOG_MODULE_COMMON, "common");
  EXPECT_EQ(blank_times(log_text()), expected_line("  INFO", line, "common"));

  log_config::set_enabled_level(DEBUG_LOG);
  TAVRO_LOG(&cfg_, DEBUG_LOG, TAVRO_LOG_MODULE_COMMON, "now");
  EXPECT_NE(log_text().find("DEBUG"), std::string::npos);
}

// The receive path asks for its per-packet lines' filter while other
// threads write lines: it must not wait for a write (here one held 2 s).
TEST_F(LogFile, TheFilterIsAnsweredWhileALineIsBeingWritten) {
  std::promise<void> holding, release;
  std::thread writer([&] {
    std::lock_guard<Ruvelko> guard(log_config::logger_mutex());
    holding.set_value();
    release.get_future().wait_for(std::chrono::seconds(2));
  });
  holding.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  const bool debug = log_config::log_enabled(DEBUG_LOG, TAVRO_LOG_MODULE_COMMON);
  const bool info = log_config::log_enabled(INFO_LOG, TAVRO_LOG_MODULE_COMMON);
  const auto waited = std::chrono::steady_clock::now() - start;
  release.set_value();
  writer.join();
  EXPECT_FALSE(debug);
  EXPECT_TRUE(info);
  EXPECT_LT(waited, std::chrono::milliseconds(500));
}

TEST_F(LogFile, StreamLineDisabledBeforeItEndsIsDropped) {
  {
    safe_log line(&cfg_, __FILE__, __LINE__, INFO_LOG, TAVRO_LOG_MODULE_COMMON);
    line.stream() << "late";
    log_config::set_enabled_level(ERROR_LOG);
  }
  {
    // Enabled only at the end: no prefix was built, so nothing is written.
    safe_log line(&cfg_, __FILE__, __LINE__, INFO_LOG, TAVRO_LOG_MODULE_COMMON);
    log_config::set_enabled_level(INFO_LOG);
    line.stream() << "half";
  }
  EXPECT_EQ(log_text(), "");
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(LogFile, RepeatedErrorLinesAreHeldBackAndCounted) {
  // Both forms: of a burst of one error line only a few are written, and
  // the next other line says how many were held back; every line is either
  // written or counted. Warnings are never held back.
  for (int i = 0; i < 500; ++i) {
    TAVRO_SLOG(&cfg_, ERROR_LOG, TAVRO_LOG_MODULE_IPC) << "glyph " << 7 << " not drawn";
  }
  for (int i = 0; i < 300; ++i) {
    TAVRO_LOG(&cfg_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "bitmap of %d bytes refused", 9);
  }
  for (int i = 0; i < 30; ++i) TAVRO_LOG(&cfg_, WARN_LOG, TAVRO_LOG_MODULE_COMMON, "slow");
  TAVRO_SLOG(&cfg_, ERROR_LOG, TAVRO_LOG_MODULE_IPC) << "another";
  const std::string text = log_text();
  const size_t glyph_lines = count_of(text, "glyph 7 not drawn");
  const size_t bitmap_lines = count_of(text, "bitmap of 9 bytes refused");
  EXPECT_LT(glyph_lines, 100u);
  EXPECT_LT(bitmap_lines, 100u);
  static const std::regex held_re("the last error line repeated ([0-9]+) more times");
  size_t held = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), held_re), end; it != end; ++it) {
    held += std::stoul((*it)[1].str());
  }
  EXPECT_EQ(glyph_lines + bitmap_lines + held, 800u);
  EXPECT_EQ(count_of(text, "slow"), 30u);
  EXPECT_EQ(count_of(text, "another"), 1u);
}

TEST_F(LogFile, ABurstThatStopsIsCountedWhenTheLogCloses) {
  // Lines written plus the counts told: every one of the 30 is accounted for.
  auto accounted = [this] {
    const std::string text = log_text();
    static const std::regex held_re("the last error line repeated ([0-9]+) more times");
    size_t n = count_of(text, "disk full at chunk 4");
    for (std::sregex_iterator it(text.begin(), text.end(), held_re), end; it != end; ++it)
      n += std::stoul((*it)[1].str());
    return n;
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) TAVRO_LOG(&cfg_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "disk full at chunk %d", 4);
  // A burst slower than the repeat window (a loaded machine) is told by its
  // own later lines; only a quick one still holds lines back here.
  if (std::chrono::steady_clock::now() - start <
      std::chrono::milliseconds(ConfigManager::kRepeatWindowMs)) {
    EXPECT_LT(accounted(), 30u) << "the last held lines are not told yet";
  }
  cfg_.setLogDir(dir_);  // closes the file and opens it again
  EXPECT_EQ(accounted(), 30u);
  cfg_.setLogDir(dir_);
  EXPECT_EQ(accounted(), 30u) << "told once";
}

TEST_F(LogFile, RepeatsInDifferentMillisecondsAreStillHeldBack) {
  // The prefix's time of day changes between these lines; the line does not.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 15; ++i) {
    TAVRO_LOG(&cfg_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "encoder %d stalled", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ConfigManager::kRepeatWindowMs)) {
    GTEST_SKIP() << "the lines took longer than the repeat window";
  }
  EXPECT_EQ(count_of(log_text(), "encoder 2 stalled"), ConfigManager::kRepeatBurst);
  cfg_.setLogDir(dir_);
  EXPECT_NE(log_text().find("the last error line repeated 5 more times"), std::string::npos);
}

TEST(RepeatFilter, ABurstASecondWithTheCountOfTheHeldBack) {
  ConfigManager cfg;
  uint32_t held = 9;
  for (uint32_t i = 0; i < ConfigManager::kRepeatBurst; ++i) {
    EXPECT_TRUE(cfg.passErrorLine("a", 1000 + i, &held)) << i;
    EXPECT_EQ(held, 0u);
  }
  EXPECT_FALSE(cfg.passErrorLine("a", 1500, &held));
  EXPECT_FALSE(cfg.passErrorLine("a", 1999, &held));
  EXPECT_TRUE(cfg.passErrorLine("a", 2000, &held));  // a second on: written again
  EXPECT_EQ(held, 2u);
  EXPECT_TRUE(cfg.passErrorLine("b", 2100, &held));  // another line: at once
  EXPECT_EQ(held, 0u);
  EXPECT_TRUE(cfg.passErrorLine("a", 2101, &held));
  EXPECT_EQ(held, 0u);
}

// The file is bounded: past the limit it becomes ".1" and a new one is
// begun, also when a second writer (the service beside the library) shares
// it; no line is split or lost across the turn.
TEST_F(LogFile, TheFileTurnsOverAtItsLimitWithTwoWriters) {
  constexpr uint64_t kLimit = 8192;
  ConfigManager other;
  other.setLogDir(dir_);
  cfg_.setLogFileLimit(kLimit);
  other.setLogFileLimit(kLimit);
  const std::string body(100, 'x');
  constexpr int kLines = 400;  // about five limits' worth
  for (int i = 0; i < kLines; ++i)
    TAVRO_LOG(i % 2 ? &other : &cfg_, WARN_LOG, TAVRO_LOG_MODULE_COMMON, "line %04d %s", i, body.c_str());
  const std::string now = log_text(), before = read_file(dir_ + "/recording_sys.log.1");
  // Each writer reads the size every sixteenth of the limit it writes.
  EXPECT_LE(now.size(), kLimit + kLimit / 8 + 300);
  EXPECT_GE(before.size(), kLimit);
  EXPECT_LE(before.size(), kLimit + kLimit / 8 + 300);
  // The newest lines are all there, whole and in order, in the two files.
  const std::string both = before + now;
  const int first = std::stoi(both.substr(both.find("line ") + 5, 4));
  for (int i = first; i < kLines; ++i) {
    char needle[32];
    std::snprintf(needle, sizeof needle, "line %04d x", i);
    EXPECT_EQ(count_of(both, needle), 1u) << needle;
  }
  EXPECT_GT(kLines - first, 100) << "less than a limit's worth kept";
  other.clear();
}

TEST_F(LogFile, LongLinesAreWrittenWhole) {
  for (size_t n : {400u, 600u, 5000u}) {
    SCOPED_TRACE(n);
    cfg_.setLogDir(dir_);  // reopen; truncate by hand
    ASSERT_EQ(ftruncate(cfg_.getLogFd(), 0), 0);
    const std::string msg(n, 'L');
    const int line = __LINE__ + 1;
    TAVRO_LOG(&cfg_, WARN_LOG, TAVRO_LOG_MODULE_COMMON, "%s", msg.c_str());
    EXPECT_EQ(blank_times(log_text()), expected_line("  WARN", line, msg));
  }
}

TEST_F(LogFile, NullConfigManagerWritesNothing) {
  TAVRO_LOG(nullptr, FATAL_LOG, TAVRO_LOG_MODULE_ANY, "gone %d", 1);
  TAVRO_SLOG(nullptr, FATAL_LOG, TAVRO_LOG_MODULE_ANY) << "gone";
  EXPECT_EQ(log_dir(nullptr, FATAL_LOG, TAVRO_LOG_MODULE_ANY, "gone\n"), 0);
  { safe_log line(__FILE__, __LINE__, FATAL_LOG, TAVRO_LOG_MODULE_ANY); line.stream() << "gone"; }
  EXPECT_EQ(log_text(), "");
}

TEST_F(LogFile, EmptyDirectoryClosesTheFile) {
  cfg_.setLogDir("");
  EXPECT_EQ(cfg_.getLogFd(), -1);
  TAVRO_LOG(&cfg_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "after close");
  EXPECT_EQ(log_text(), "");
}

TEST_F(LogFile, VersionOneLineLandsInTheFileAndStderrIsRestored) {
  cfg_.setLogVer(LOG_VER_1);
  struct stat before, after;
  ASSERT_EQ(fstat(STDERR_FILENO, &before), 0);
  TAVRO_LOG(&cfg_, NOTICE_LOG, TAVRO_LOG_MODULE_COMMON, "through the system log");
  ASSERT_EQ(fstat(STDERR_FILENO, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_dev, after.st_dev);
  EXPECT_NE(log_text().find("through the system log"), std::string::npos);
}

TEST(LogWithoutFile, EarlyLinesNeverReachStandardInput) {
  // Put a pipe where standard input is, as a customer's program might.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int saved_stdin = dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(dup2(p[1], STDIN_FILENO), STDIN_FILENO);
  {
    ConfigManager cfg;  // no log directory yet
    EXPECT_EQ(cfg.getLogFd(), -1);
    TAVRO_LOG(&cfg, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "too early");
  }
  ASSERT_EQ(dup2(saved_stdin, STDIN_FILENO), STDIN_FILENO);
  close(saved_stdin);
  close(p[1]);
  char c;
  EXPECT_EQ(read(p[0], &c, 1), 0);  // nothing was written, only end of file
  close(p[0]);
}

TEST(LogHelpers, FileNameIsTheBaseName) {
  struct row {
    const char* path;
    const char* base;
  };
  const row rows[] = {
      {"/a/b/capture", "capture"}, {"capture", "capture"}, {"a/b/", "b"},
      {"/", "/"}, {"", "."}, {"//x//", "x"},
  };
  for (const row& r : rows) EXPECT_EQ(getFileName(r.path), r.base) << r.path;
}

TEST(LogHelpers, PriorityOfEachLevel) {
  const int want[] = {6, 2, 3, 4, 5, 6, 7, 6};  // levels 0..7
  for (int level = 0; level <= 7; ++level) {
    EXPECT_EQ(log_level_to_priority(level), want[level]) << level;
  }
}

TEST(Ruvelko, IsRecursive) {
  Ruvelko m;
  EXPECT_EQ(m.lock(), 0);
  EXPECT_EQ(m.lock(), 0);
  EXPECT_TRUE(m.trylock());
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);
}

TEST(Lomberil, PairsBothDirections) {
  Lomberil users;
  EXPECT_EQ(users.getUserAccountByUid(5), "");
  EXPECT_EQ(users.getUidByUserAccount("a"), 0u);
  users.updateUserInfo(5, "a");
  users.updateUserInfo(5, "b");
  EXPECT_EQ(users.getUserAccountByUid(5), "b");
  EXPECT_EQ(users.getUidByUserAccount("a"), 5u);
  EXPECT_EQ(users.getUidByUserAccount("b"), 5u);

  ConfigManager cfg;
  cfg.getUserManager().updateUserInfo(9, "nine");
  EXPECT_EQ(cfg.getUserAccountByUid(9), "nine");
}

}  // namespace
}  // namespace base
}  // namespace tavro
