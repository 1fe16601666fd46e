#include <gtest/gtest.h>
#include <pthread.h>
#include <dirent.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "rtc_sdk/src/base/cpu_usage.h"
#include "rtc_sdk/src/base/utils.h"
#include "tests/support/real_time_load.h"

namespace tavro {
namespace commons {
namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/rtc_utils_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int entries(const std::string& p) {
  int n = 0;
  if (DIR* d = ::opendir(p.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    ::closedir(d);
  }
  return n;
}

bool only(const std::string& s, const char* allowed) {
  return s.find_first_not_of(allowed) == std::string::npos;
}

TEST(Ids, UuidIsThirtyTwoUpperHexDigitsAndNew) {
  const std::string a = uuid(), b = uuid();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(only(a, "0123456789ABCDEF")) << a;
  EXPECT_NE(a, b);
}

TEST(Ids, NormaliseOrFallBack) {
  std::string dashed = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  EXPECT_EQ(uuid_normalize(dashed), "0A1B2C3D4E5F6789ABCDEF0123456789");
  EXPECT_EQ(dashed, "0A1B2C3D4E5F6789ABCDEF0123456789");

  std::set<std::string> fallbacks;
  for (const char* bad : {"0123456789abcdef0123456789abcde",  // 31 digits
                          "0123456789abcdef0123456789abcdefg", "", "xyz"}) {
    std::string text = bad;
    const std::string id = uuid_normalize(text);
    EXPECT_EQ(id.size(), 32u) << bad;
    EXPECT_TRUE(only(id, "0123456789F")) << id;
    fallbacks.insert(id);
  }
  EXPECT_EQ(fallbacks.size(), 4u) << "fallback ids of consecutive calls differ";
}

TEST(Ids, DeviceDescriptions) {
  EXPECT_FALSE(device_id().empty());
  EXPECT_LE(device_id().size(), 256u);
  EXPECT_FALSE(device_info().empty());
  EXPECT_EQ(system_info().rfind("Linux/", 0), 0u);
  EXPECT_EQ(cpu_id(), "CPU_NA");
  EXPECT_EQ(bios_uuid(), "BIOS_NA");
  const std::string mac = mac_address();
  if (!mac.empty()) {
    EXPECT_EQ(mac.size(), 12u);
    EXPECT_TRUE(only(mac, "0123456789abcdef")) << mac;
    EXPECT_NE(mac, "000000000000");
  }
  // The loopback interface's address is all zeros; no such interface at all.
  EXPECT_EQ(mac_address("lo"), "");
  EXPECT_EQ(mac_address("no-such-if0"), "");
}

TEST(CpuUsage, ArithmeticTable) {
  using S = cpu_usage::sample;
  struct row {
    const char* what;
    S prev, cur;
    unsigned total, app;
  };
  const row rows[] = {
      {"nothing elapsed", {5, 10, 10, 80}, {5, 10, 10, 80}, 0, 0},
      {"half busy, process a quarter", {0, 0, 0, 0}, {25, 30, 20, 50}, 5000, 2500},
      {"one third busy", {0, 10, 10, 10}, {1, 20, 20, 30}, 5000, 250},
      {"counter went backwards", {0, 10, 10, 10}, {0, 9, 20, 30}, 0, 0},
      {"process time went backwards", {9, 0, 0, 0}, {1, 10, 0, 10}, 5000, 0},
      {"truncated, not rounded", {0, 0, 0, 0}, {1, 1, 1, 1}, 6666, 3333},
  };
  for (const auto& r : rows) {
    unsigned total = 99, app = 99;
    cpu_usage::compute(r.prev, r.cur, total, app);
    EXPECT_EQ(total, r.total) << r.what;
    EXPECT_EQ(app, r.app) << r.what;
  }
}

TEST(CpuUsage, SamplesProcAndCountsCores) {
  cpu_usage usage;
  unsigned total = 1, app = 1;
  ASSERT_TRUE(usage.get_usage(total, app));
  EXPECT_LE(total, 10000u);
  cpu_usage::sample s;
  ASSERT_TRUE(cpu_usage::read_sample(s));
  EXPECT_GT(s.user + s.system + s.idle, 0u);

  const unsigned cores = cpu_usage::get_cores();
  EXPECT_GE(cores, 1u);
  EXPECT_GE(cpu_usage::get_online_cores(), 1u);
  EXPECT_EQ(cpu_usage::get_battery_life(), 255u);
}

TEST(CpuUsage, CpuRangeFiles) {
  TempDir dir;
  struct row {
    const char* content;
    unsigned expect;
  };
  const row rows[] = {{"0-7\n", 8}, {"0\n", 1}, {"3-3", 1}, {"\n", 0}, {"", 0}, {"x", 0}};
  for (const auto& r : rows) {
    const std::string path = dir.path() + "/online";
    std::ofstream(path) << r.content;
    EXPECT_EQ(cpu_usage::count_cpu_range(path.c_str()), r.expect) << r.content;
  }
  EXPECT_EQ(cpu_usage::count_cpu_range((dir.path() + "/missing").c_str()), 4294967295u);
}

TEST(Directories, EnsureDirectoryExists) {
  TempDir dir;
  const std::string a = dir.path() + "/a";
  ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
  EXPECT_TRUE(ensure_directory_exists(a + "/b/c"));
  EXPECT_TRUE(is_dir(a + "/b/c"));
  EXPECT_TRUE(ensure_directory_exists(a)) << "an existing directory";

  const std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(ensure_directory_exists(file));
  EXPECT_FALSE(ensure_directory_exists(file + "/below"));
  EXPECT_FALSE(ensure_directory_exists(""));
}

TEST(Directories, DataDirFallsBackToTmpWhereNothingCanBeCreated) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof(old)), nullptr);
  TempDir dir;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(get_config_dir(), dir.path());
  EXPECT_EQ(get_data_dir(), dir.path());
  EXPECT_EQ(entries(dir.path()), 0) << "the probe file must be gone";
  // /proc refuses new files even for root.
  ASSERT_EQ(::chdir("/proc"), 0);
  EXPECT_EQ(get_data_dir(), "/tmp");
  ASSERT_EQ(::chdir(old), 0);
}

TEST(Threads, NamesUpToFifteenCharacters) {
  ASSERT_EQ(set_thread_name("RtcShortName"), 0);
  EXPECT_NE(set_thread_name("TavroServiceThread"), 0);
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  EXPECT_STREQ(name, "RtcShortName") << "a refused name leaves the old one";
  EXPECT_FALSE(socket_error_to_string(2).empty());
  EXPECT_EQ(cpu_arch(), 0) << "no such library on this platform";
}

// The policy and level a fresh thread has after `before` and the call.
std::pair<int, int> policy_after(ThreadPriority priority, const std::function<void()>& before = nullptr) {
  std::pair<int, int> got{-1, -1};
  std::thread t([&] {
    if (before) before();
    set_thread_priority(priority);
    sched_param param{};
    pthread_getschedparam(pthread_self(), &got.first, &param);
    got.second = param.sched_priority;
  });
  t.join();
  return got;
}

// The levels the media engine's thread wrapper gives its threads (on
// Linux's 1..99), so ours and theirs compare; without the right to, the
// thread stays in the ordinary policy and nothing fails.
TEST(Threads, APriorityIsTheEnginesRoundRobinLevelOrNothingWithoutTheRight) {
  if (!test_support::may_take_real_time()) GTEST_SKIP() << "no real-time scheduling here";
  const struct {
    ThreadPriority priority;
    int level;
  } cases[] = {{kLowPriority, 2}, {kNormalPriority, 49}, {kHighPriority, 96}, {kHighestPriority, 97},
               {kRealtimePriority, 98}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    EXPECT_EQ(policy_after(c.priority), std::make_pair(SCHED_RR, c.level));
  }
  // Capabilities are per thread: this one gives up CAP_SYS_NICE, and the
  // soft limit of real-time priorities is 0.
  const auto without_right = [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
  };
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &old), 0);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
  EXPECT_EQ(policy_after(kHighestPriority, without_right), std::make_pair(SCHED_OTHER, 0));
  setrlimit(RLIMIT_RTPRIO, &old);
}

}  // namespace
}  // namespace commons
}  // namespace tavro
