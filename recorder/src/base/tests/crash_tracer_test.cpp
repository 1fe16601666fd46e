#include "base/crash_tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct run_result {
  int status = 0;
  std::string out;  // the child's standard output
};

// Runs the crash child as a real program; the sanitizers' own fault
// handlers are switched off so the default action ends it.
run_result run_child(const std::string& dir, const char* mode) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], STDOUT_FILENO);
    close(p[0]);
    close(p[1]);
    char env0[] = "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0";
    char env1[] = "UBSAN_OPTIONS=handle_segv=0:handle_abort=0";
    char env2[] = "TSAN_OPTIONS=handle_segv=0:handle_abort=0";
    char* envp[] = {env0, env1, env2, nullptr};
    char* argv[] = {const_cast<char*>(CRASH_CHILD_PATH), const_cast<char*>(dir.c_str()),
                    const_cast<char*>(mode), nullptr};
    execve(CRASH_CHILD_PATH, argv, envp);
    _exit(99);
  }
  close(p[1]);
  run_result r;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
  close(p[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += (c == '\n');
  return n;
}

class CrashTracer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/base_crash_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0700);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(CrashTracer, SignalsLeaveABacktraceAndStillKill) {
  struct row {
    const char* mode;
    int sig;
  };
  const row rows[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.mode);
    run_result res = run_child(dir_, r.mode);
    ASSERT_TRUE(WIFSIGNALED(res.status)) << res.status;
    EXPECT_EQ(WTERMSIG(res.status), r.sig);
    const std::string path = dir_ + "recording_crash.log";
    const std::string log = read_file(path);
    const std::string head =
        "Sig handler : " + std::to_string(r.sig) + ", file : " + path + "\n";
    EXPECT_EQ(log.compare(0, head.size(), head), 0) << log;
    EXPECT_EQ(log.find("Backtrace truncated."), std::string::npos);
    EXPECT_GE(count_lines(log), 3);  // signal line and some frames
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(CrashTracer, DeepStackIsCutAtThirtyFrames) {
  run_result res = run_child(dir_, "deep");
  ASSERT_TRUE(WIFSIGNALED(res.status));
  EXPECT_EQ(WTERMSIG(res.status), SIGSEGV);
  const std::string log = read_file(dir_ + "recording_crash.log");
  const std::string cut = "Backtrace truncated.\n";
  size_t at = log.find(cut);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(count_lines(log.substr(at + cut.size())), 30);
}

TEST_F(CrashTracer, UnwritableDirectoryGoesToStandardOutput) {
  const std::string missing = dir_ + "no/such/";
  run_result res = run_child(missing, "segv");
  ASSERT_TRUE(WIFSIGNALED(res.status));
  EXPECT_EQ(WTERMSIG(res.status), SIGSEGV);
  const std::string head = "Failed to open backtrace log file.\nSig handler : 11, file : " +
                           missing + "recording_crash.log\n";
  EXPECT_EQ(res.out.compare(0, head.size(), head), 0) << res.out;
  EXPECT_NE(res.out.find("0 : 0x"), std::string::npos);
}

TEST(BtLog, CutsLongTextToTheBuffer) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string text(1000, 'q');
  tavro::base::bt_log(p[1], "%s", text.c_str());
  close(p[1]);
  char buf[2048];
  ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  EXPECT_EQ(n, 255);
}

}  // namespace
