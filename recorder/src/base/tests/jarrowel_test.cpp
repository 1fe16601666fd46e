#include "base/jarrowel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/gallivor.h"
#include "base/protocol/recorder_error3.h"
#include "base/time_helpers.h"

namespace tavro {
namespace base {
namespace {

constexpr uint16_t kHelloUri = 200;

struct blob_packet : packet {
  explicit blob_packet(uint16_t u, std::string b = std::string()) : packet(u), body(std::move(b)) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p.push(body.data(), body.size());
  }
  std::string body;
};

struct frame {
  uint16_t uri;
  std::vector<uint8_t> bytes;
  std::string body() const { return std::string(bytes.begin() + 6, bytes.end()); }
};

// The library side's listener: keeps copies of the frames it gets.
struct collector : router_listener {
  std::vector<frame> frames;
  std::vector<int> errors;
  std::function<bool()> done;
  gallivor* loop = nullptr;
  bool on_receive_packet(unpacker& u, uint16_t uri) override {
    frames.push_back({uri, std::vector<uint8_t>(u.buffer(), u.buffer() + u.length())});
    if (done && done()) loop->stop();
    return true;
  }
  bool on_receive_packet(packet const&, uint16_t) override { return true; }
  bool on_error(int code) override {
    errors.push_back(code);
    if (done && done()) loop->stop();
    return true;
  }
};

bool run_until(gallivor& loop, uint64_t ms) {
  struct guard {
    gallivor* loop;
    uint64_t deadline;
    bool timed_out;
  } g{&loop, tick_ms() + ms, false};
  timer_event* t = loop.add_timer(20, [](int, void* ctx) {
    auto* x = static_cast<guard*>(ctx);
    if (tick_ms() > x->deadline) {
      x->timed_out = true;
      x->loop->stop();
    }
  }, &g);
  loop.run();
  loop.remove_timer(t);
  return !g.timed_out;
}

std::vector<std::string> unpack_strings(unpacker& u) {
  std::vector<std::string> v;
  u >> v;
  return v;
}

bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/base_router_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    cfg_.setLogDir(dir_);
  }
  void TearDown() override {
    cfg_.clear();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string log_text() {
    std::ifstream in(dir_ + "/recording_sys.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  ConfigManager cfg_;
};

using Jarrowel = TempDir;

TEST_F(Jarrowel, SpawnedChildAttachesAndEchoes) {
  gallivor loop;
  jarrowel router(true);
  router.set_config_manager(&cfg_);
  collector c;
  c.loop = &loop;
  router.register_listener(&c);

  std::vector<const char*> args = {ROUTER_ECHO_CHILD_PATH, nullptr};
  ASSERT_EQ(router.start(args, &loop), 0);
  // Exactly one null, after the two pipe options.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_STREQ(args[1], "--write");
  EXPECT_STREQ(args[3], "--read");
  EXPECT_EQ(args[5], nullptr);
  const pid_t pid = router.child().pid();
  ASSERT_GT(pid, 0);

  const std::vector<std::string> bodies = {"a", std::string(300000, 'm'),
                                           std::string(2000000, 'L')};
  router.write_packet(new blob_packet(50, bodies[0]));
  router.write_packet(std::unique_ptr<packet>(new blob_packet(51, bodies[1])));
  router.write_packet(new blob_packet(52, bodies[2]));
  c.done = [&] { return c.frames.size() == 1 + bodies.size(); };
  ASSERT_TRUE(run_until(loop, 10000));

  // The child's own report: its argv and its descriptors.
  ASSERT_EQ(c.frames[0].uri, kHelloUri);
  unpacker u(c.frames[0].bytes.data(), static_cast<uint32_t>(c.frames[0].bytes.size()));
  u.rewind();
  u.pop_uint16();
  const std::vector<std::string> argv = unpack_strings(u);
  const std::vector<std::string> fds = unpack_strings(u);
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], ROUTER_ECHO_CHILD_PATH);
  EXPECT_EQ(argv[1], "--write");
  EXPECT_EQ(argv[2], args[2]);
  EXPECT_EQ(argv[3], "--read");
  EXPECT_EQ(argv[4], args[4]);
  std::set<std::string> open_numbers;
  for (const std::string& f : fds) open_numbers.insert(f.substr(0, f.find(':')));
  EXPECT_EQ(open_numbers, (std::set<std::string>{"0", "1", "2", args[2], args[4]}));

  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(c.frames[1 + i].uri, 50 + i);
    EXPECT_EQ(c.frames[1 + i].body(), bodies[i]);
  }
  EXPECT_NE(log_text().find("The BRUM created. Reading pipe: " + std::to_string(router.read_fd())),
            std::string::npos);

  const int rfd = router.read_fd(), wfd = router.write_fd();
  EXPECT_EQ(router.release(), 0);
  EXPECT_FALSE(fd_is_open(rfd));
  EXPECT_FALSE(fd_is_open(wfd));
  EXPECT_EQ(router.read_fd(), -1);
  EXPECT_EQ(router.write_fd(), -1);
  EXPECT_EQ(router.child().pid(), -1);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(router.release(), 0);  // twice does no harm
}

// Another program this process starts (as a customer's server does) must
// not inherit the router's pipe ends: it would keep a dead child's pipe
// open and hide the hang-up.
TEST_F(Jarrowel, PipeEndsStayOutOfOtherProgramsThisProcessStarts) {
  gallivor loop;
  jarrowel router(true);
  std::vector<const char*> args = {ROUTER_ECHO_CHILD_PATH, nullptr};
  ASSERT_EQ(router.start(args, &loop), 0);
  auto target = [](int fd) {
    char link[256] = {0};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link) : std::string();
  };
  const std::string read_pipe = target(router.read_fd());
  const std::string write_pipe = target(router.write_fd());
  ASSERT_EQ(read_pipe.compare(0, 5, "pipe:"), 0) << read_pipe;

  int report[2];
  ASSERT_EQ(pipe(report), 0);  // inheritable on purpose
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const std::string out = std::to_string(report[1]);
    execl(FD_REPORT_CHILD_PATH, FD_REPORT_CHILD_PATH, out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(report[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(text.find("pipe:"), std::string::npos) << text;  // its report pipe
  EXPECT_EQ(text.find(read_pipe), std::string::npos) << text;
  EXPECT_EQ(text.find(write_pipe), std::string::npos) << text;
  EXPECT_EQ(router.release(), 0);
}

TEST_F(Jarrowel, ProgramThatCannotRunReportsOneErrorPacket) {
  const std::string prog = dir_ + "/not_executable";
  { std::ofstream(prog) << "#!/bin/sh\n"; }
  ASSERT_EQ(chmod(prog.c_str(), 0644), 0);

  gallivor loop;
  jarrowel router(true);
  collector c;
  c.loop = &loop;
  // The child's end hangs up when it exits; under load the hang-up and the
  // frame arrive in one poll round and the error is dispatched first.
  c.done = [&] { return !c.errors.empty() && !c.frames.empty(); };
  router.register_listener(&c);
  std::vector<const char*> args = {prog.c_str()};
  ASSERT_EQ(router.start(args, &loop), 0);
  ASSERT_TRUE(run_until(loop, 5000));

  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].uri, protocol::RECORDER_ERROR3_URI);
  unpacker u(c.frames[0].bytes.data(), static_cast<uint32_t>(c.frames[0].bytes.size()));
  u.rewind();
  protocol::recorder_error3 err;
  err.unmarshall(u);
  EXPECT_EQ(err.error_code, 3);  // ERR_INTERNAL_FAILED; the errno is in the reason
  EXPECT_EQ(err.reason, std::strerror(EACCES));
  EXPECT_EQ(err.stat_code, 3u);
  EXPECT_EQ(u.position(), u.length());

  exit_state st;
  const uint64_t deadline = tick_ms() + 3000;
  bool stopped = false;
  while (!(stopped = router.child().is_stopped(&st)) && tick_ms() < deadline) usleep(5000);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(st.kind, kExitCode);
  EXPECT_EQ(st.exit_code, 156);
  EXPECT_EQ(router.release(), 0);
}

TEST_F(Jarrowel, OversizedFrameIsDroppedByTheSender) {
  gallivor loop;
  jarrowel router(true);
  router.set_config_manager(&cfg_);
  collector c;
  c.loop = &loop;
  router.register_listener(&c);
  std::vector<const char*> args = {ROUTER_ECHO_CHILD_PATH};
  ASSERT_EQ(router.start(args, &loop), 0);
  // One byte over the reader's limit: it would break the child's framing.
  router.write_packet(new blob_packet(60, std::string(kMaxPacketSize - 6 + 1, 'x')));
  router.write_packet(new blob_packet(61, "after"));
  c.done = [&] { return c.frames.size() == 2 || !c.errors.empty(); };
  ASSERT_TRUE(run_until(loop, 10000));
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0].uri, kHelloUri);
  EXPECT_EQ(c.frames[1].uri, 61);
  EXPECT_TRUE(c.errors.empty());
  EXPECT_NE(log_text().find("Drop packet of uri 60"), std::string::npos);
  router.release();
}

// The service's standard error goes to /dev/null unless TAVRO_SERVICE_STDERR
// names a file, which then takes it appended (tests read sanitizer reports
// there).
TEST_F(Jarrowel, ServiceStandardErrorGoesToTheNamedFile) {
  const char* before = std::getenv("TAVRO_SERVICE_STDERR");
  const std::string saved = before != nullptr ? before : "";
  const std::string path = dir_ + "/service-stderr.log";
  for (const char* text : {"first run", "second run", "unnamed run"}) {
    if (std::strcmp(text, "unnamed run") == 0) {
      unsetenv("TAVRO_SERVICE_STDERR");
    } else {
      setenv("TAVRO_SERVICE_STDERR", path.c_str(), 1);
    }
    const std::string script = std::string("echo ") + text + " >&2";
    gallivor loop;
    jarrowel router(true);
    std::vector<const char*> args = {"/bin/sh", "-c", script.c_str(), "sh", nullptr};
    ASSERT_EQ(router.start(args, &loop), 0);
    int status = 0;
    ASSERT_EQ(waitpid(router.child().pid(), &status, 0), router.child().pid());
  }
  if (before != nullptr) {
    setenv("TAVRO_SERVICE_STDERR", saved.c_str(), 1);
  } else {
    unsetenv("TAVRO_SERVICE_STDERR");
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first run\nsecond run\n");
}

TEST(JarrowelAttach, NeedsTwoDescriptors) {
  gallivor loop;
  jarrowel router(false);
  std::vector<const char*> one = {"3"};
  EXPECT_EQ(router.start(one, &loop), -1);
  EXPECT_EQ(router.writer(), nullptr);
  EXPECT_EQ(loop.watcher_count(), 0u);
}

TEST(JarrowelAttach, ReleaseClosesNoDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  gallivor loop;
  jarrowel router(false);
  const std::string r = std::to_string(fds[0]), w = std::to_string(fds[1]);
  std::vector<const char*> args = {r.c_str(), w.c_str()};
  ASSERT_EQ(router.start(args, &loop), 0);
  EXPECT_EQ(router.read_fd(), fds[0]);
  EXPECT_EQ(router.write_fd(), fds[1]);
  EXPECT_EQ(router.release(), 0);
  EXPECT_TRUE(fd_is_open(fds[0]));
  EXPECT_TRUE(fd_is_open(fds[1]));
  EXPECT_EQ(loop.watcher_count(), 0u);
  close(fds[0]);
  close(fds[1]);
}

TEST(JarrowelAttach, ErrorsWithoutListenerAreSwallowed) {
  jarrowel router(false);
  EXPECT_TRUE(router.on_error(static_cast<hessock_reader*>(nullptr), POLLHUP));
  EXPECT_TRUE(router.on_error(static_cast<hessock_writer*>(nullptr), kBrokenPipe));
  EXPECT_EQ(router.write_packet(new blob_packet(1)), 0);  // no writer: dropped, freed
}

}  // namespace
}  // namespace base
}  // namespace tavro
