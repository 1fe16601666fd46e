#include "base/utility.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "base/recorded_files.h"

namespace tavro {
namespace base {
namespace {

TEST(KernelVersion, ReleaseTexts) {
  struct row {
    const char* release;
    bool supported;
  };
  const row rows[] = {
      {"5.15.0\n", true}, {"3.10.0", true}, {"2.6.35", true}, {"2.6.36", true},
      {"2.6.32", false}, {"2.4.99", false}, {"", false}, {"6", true},
      {"2.6", false}, {"2.7", true}, {"2.6.35rc1", true}, {"1.99.99", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(utility::is_supported_release(r.release), r.supported) << r.release;
  }
  EXPECT_TRUE(utility::check_kernel_version());  // any kernel this runs on
  EXPECT_FALSE(utility::kernel_info.empty());
}

TEST(ShellOutput, FixedCommand) {
  EXPECT_EQ(utility::get_output_of_cmd("printf 'a\\nb\\n'"), "a\nb\n");
  EXPECT_EQ(utility::get_output_of_cmd("true"), "");
}

TEST(SplitString, Pieces) {
  struct row {
    const char* text;
    const char* sep;
    std::set<std::string> pieces;
  };
  const std::vector<row> rows = {
      {"1234,2345", ",", {"1234", "2345"}},
      {"1,,2", ",", {"1", "", "2"}},
      {"1,2,", ",", {"1", "2"}},
      {",1", ",", {"", "1"}},
      {"", ",", {}},
      {"solo", ",", {"solo"}},
      {"b::a::b", "::", {"a", "b"}},
  };
  for (const row& r : rows) {
    std::set<std::string> got;
    SplitString(r.text, got, r.sep);
    EXPECT_EQ(got, r.pieces) << r.text;
  }
}

TEST(FileLock, SecondProcessIsRefusedAtOnce) {
  char path[] = "/tmp/base_lock_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FileLock lock(fd);
  ASSERT_TRUE(lock.lock());

  auto child_can_lock = [&]() {
    pid_t pid = fork();
    if (pid == 0) {
      int cfd = open(path, O_RDWR);
      FileLock other(cfd);
      _exit(other.lock() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(child_can_lock());
  lock.unlock();
  EXPECT_TRUE(child_can_lock());
  lock.unlock();  // not held: harmless
  close(fd);
  unlink(path);
}

// Each file's first failure reaches the listener once; the session keeps
// the fact that one failed until reset.
TEST(WriteFailure, FirstFailureOfEachFileIsReportedOnce) {
  reset_write_failures();
  std::vector<std::pair<std::string, int>> seen;
  set_write_failure_listener(
      [&](const std::string& path, int error) { seen.emplace_back(path, error); });
  EXPECT_FALSE(write_failure_reported());
  report_write_failure("/rec/a.mp4", ENOSPC);
  report_write_failure("/rec/a.mp4", EIO);
  report_write_failure("/rec/b.ts", EROFS);
  EXPECT_TRUE(write_failure_reported());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("/rec/a.mp4"), ENOSPC));
  EXPECT_EQ(seen[1], std::make_pair(std::string("/rec/b.ts"), EROFS));
  set_write_failure_listener(nullptr);
  report_write_failure("/rec/c.webm", EIO);  // no listener: only noted
  EXPECT_EQ(seen.size(), 2u);
  reset_write_failures();
  EXPECT_FALSE(write_failure_reported());
}

}  // namespace
}  // namespace base
}  // namespace tavro
