#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/time_helpers.h"

namespace tavro {
namespace base {
namespace {

// Puts pipe ends and /dev/null on exactly the numbers 5, 6, 7 (moving
// whatever was there aside) and puts everything back afterwards.
class fixed_descriptors {
 public:
  fixed_descriptors() {
    for (int fd : {5, 6, 7}) saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    // Created away from 5..7 so that placing them does not close one.
    int tmp[2];
    EXPECT_EQ(pipe(tmp), 0);
    report_[0] = fcntl(tmp[0], F_DUPFD_CLOEXEC, 100);
    report_[1] = fcntl(tmp[1], F_DUPFD_CLOEXEC, 100);
    close(tmp[0]);
    close(tmp[1]);
    int opened = open("/dev/null", O_RDONLY);
    int null_fd = fcntl(opened, F_DUPFD_CLOEXEC, 100);
    close(opened);
    dup2(null_fd, 5);
    dup2(report_[1], 6);
    dup2(null_fd, 7);
    close(null_fd);
    close(report_[1]);
  }
  ~fixed_descriptors() {
    for (auto& s : saved_) {
      if (s.second >= 0) {
        dup2(s.second, s.first);
        close(s.second);
      } else {
        close(s.first);
      }
    }
    close(report_[0]);
  }
  // Closes this process's copies so the report's end of file can be seen.
  void close_parent_copies() {
    for (int fd : {5, 6, 7}) close(fd);
  }
  std::map<int, std::string> read_report() {
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(report_[0], buf, sizeof buf)) > 0) text.append(buf, n);
    std::map<int, std::string> fds;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      fds[std::stoi(line.substr(0, colon))] = line.substr(colon + 1);
    }
    return fds;
  }

 private:
  std::map<int, int> saved_;
  int report_[2] = {-1, -1};
};

std::vector<int> keys(const std::map<int, std::string>& m) {
  std::vector<int> k;
  for (auto& e : m) k.push_back(e.first);
  return k;
}

TEST(Process, ChildKeepsOnlyTheKeepList) {
  fixed_descriptors fds;
  char prog[] = FD_REPORT_CHILD_PATH;
  char arg[] = "6";
  char* argv[] = {prog, arg, nullptr};
  const int keep[] = {6};
  process p;
  ASSERT_TRUE(p.start(argv, false, keep, 1, nullptr, nullptr));
  fds.close_parent_copies();
  std::map<int, std::string> seen = fds.read_report();
  ASSERT_TRUE(p.wait());
  EXPECT_EQ(p.state().kind, kExitCode);
  EXPECT_EQ(p.state().exit_code, 0);
  EXPECT_EQ(keys(seen), (std::vector<int>{0, 1, 2, 6}));
  for (int fd : {0, 1, 2}) EXPECT_EQ(seen[fd], "/dev/null") << fd;
  EXPECT_EQ(seen[6].rfind("pipe:", 0), 0u);
}

TEST(Process, NoRedirectKeepsEverything) {
  fixed_descriptors fds;
  char prog[] = FD_REPORT_CHILD_PATH;
  char arg[] = "6";
  char* argv[] = {prog, arg, nullptr};
  char stdin_target[256] = {0};
  ASSERT_GT(readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1), 0);
  process p;
  ASSERT_TRUE(p.start(argv, true, nullptr, 0, nullptr, nullptr));
  fds.close_parent_copies();
  std::map<int, std::string> seen = fds.read_report();
  ASSERT_TRUE(p.wait());
  for (int fd : {5, 6, 7}) EXPECT_EQ(seen.count(fd), 1u) << fd;
  EXPECT_EQ(seen[0], stdin_target);
}

// Runs in the child after a failed exec: a plain write, nothing else.
void report_errno(int err, void* ctx) {
  const int fd = *static_cast<int*>(ctx);
  ssize_t ignored = write(fd, &err, sizeof err);
  (void)ignored;
}

TEST(Process, MissingProgramRunsTheCallbackAndExits156) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char prog[] = "/nonexistent/program";
  char* argv[] = {prog, nullptr};
  process p;
  ASSERT_TRUE(p.start(argv, false, &fds[1], 1, report_errno, &fds[1]));
  close(fds[1]);
  int err = 0;
  EXPECT_EQ(read(fds[0], &err, sizeof err), static_cast<ssize_t>(sizeof err));
  close(fds[0]);
  EXPECT_EQ(err, ENOENT);
  ASSERT_TRUE(p.wait());
  EXPECT_EQ(p.state().kind, kExitCode);
  EXPECT_EQ(p.state().exit_code, process::kExecFailedStatus);
  EXPECT_TRUE(p.wait());  // a second wait returns at once
}

TEST(Process, StoppedBySigterm) {
  process p;
  ASSERT_TRUE(p.start(std::string("sleep 30"), false, nullptr, 0, nullptr, nullptr));
  exit_state st;
  EXPECT_FALSE(p.is_stopped(&st));
  ASSERT_TRUE(p.stop());
  const uint64_t deadline = tick_ms() + 5000;
  bool stopped = false;
  while (!(stopped = p.is_stopped(&st)) && tick_ms() < deadline) usleep(5000);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(st.kind, kSignal);
  EXPECT_EQ(st.signal_no, SIGTERM);
  EXPECT_TRUE(p.is_stopped(&st));
  EXPECT_EQ(st.kind, kInvalid);  // nothing left to wait for
}

TEST(Process, HandleWithoutChild) {
  process p;
  EXPECT_TRUE(p.stop());
  EXPECT_TRUE(p.terminate());
  EXPECT_TRUE(p.wait());
  EXPECT_EQ(p.state().kind, kExitCode);
  EXPECT_EQ(p.state().exit_code, -1);
  EXPECT_FALSE(p.start(std::string(" \t "), false, nullptr, 0, nullptr, nullptr));
  char* none[] = {nullptr};
  EXPECT_FALSE(p.start(none, false, nullptr, 0, nullptr, nullptr));
}

TEST(Process, SwapExchangesTheChild) {
  process a, b;
  ASSERT_TRUE(a.start(std::string("true"), false, nullptr, 0, nullptr, nullptr));
  const pid_t pid = a.pid();
  a.swap(b);
  EXPECT_EQ(a.pid(), -1);
  EXPECT_EQ(b.pid(), pid);
  ASSERT_TRUE(b.wait());
  EXPECT_EQ(b.state().exit_code, 0);
}

}  // namespace
}  // namespace base
}  // namespace tavro
