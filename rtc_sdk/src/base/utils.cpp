#include "rtc_sdk/src/base/utils.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace commons {

namespace {

bool is_hex_id(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string fallback_id() {
  using namespace std::chrono;
  static std::atomic<unsigned> counter{0};
  const long long steady =
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  const long long wall =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Kept to six digits so it survives the cut to 32 characters; consecutive
  // calls differ, and the pid separates processes.
  const unsigned long long third =
      (static_cast<unsigned long long>(getpid()) * 2654435761ull +
       counter.fetch_add(1, std::memory_order_relaxed)) %
      1000000ull;
  std::string id = std::to_string(steady) + "F" + std::to_string(wall) + "F" +
                   std::to_string(third);
  id.resize(32, 'F');
  return id;
}

}  // namespace

std::string uuid_normalize(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '-') continue;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (!is_hex_id(out)) out = fallback_id();
  text = out;
  return out;
}

std::string uuid() {
  std::string text;
  if (FILE* f = std::fopen("/proc/sys/kernel/random/uuid", "r")) {
    char word[129] = {0};
    if (std::fscanf(f, "%128s", word) == 1) text = word;
    std::fclose(f);
  }
  return uuid_normalize(text);
}

std::string device_id() {
  std::string id;
  if (FILE* f = std::fopen("/proc/version", "r")) {
    char buf[256];
    const size_t n = std::fread(buf, 1, sizeof(buf), f);
    id.assign(buf, n);
    std::fclose(f);
  }
  return id.empty() ? std::string("Linux") : id;
}

std::string device_info() {
  struct utsname u;
  if (uname(&u) != 0) return std::string();
  return std::string(u.machine).substr(0, 255);
}

std::string system_info() {
  struct utsname u;
  if (uname(&u) != 0) return std::string("Linux/");
  char buf[256];
  std::snprintf(buf, sizeof(buf), "Linux/%s", u.release);
  return buf;
}

std::string mac_address(const std::string& interface) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string();
  struct ifreq req;
  std::memset(&req, 0, sizeof(req));
  std::strncpy(req.ifr_name, interface.c_str(), IFNAMSIZ - 1);
  unsigned char hw[6] = {0};
  const bool found = ::ioctl(fd, SIOCGIFHWADDR, &req) == 0;
  if (found) std::memcpy(hw, req.ifr_hwaddr.sa_data, sizeof(hw));
  ::close(fd);
  // Every host without that interface would share one all-zero text, and so
  // one device id.
  static const unsigned char kZero[6] = {0};
  if (!found || std::memcmp(hw, kZero, sizeof(hw)) == 0) return std::string();
  char text[13];
  std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", hw[0], hw[1],
                hw[2], hw[3], hw[4], hw[5]);
  return text;
}

std::string cpu_id() { return "CPU_NA"; }

std::string bios_uuid() { return "BIOS_NA"; }

int cpu_arch() {
  const int fd = ::open("/system/lib/libc.so", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log(LOG_FILTER_ERROR, "cannot open libc.so, err=%d", errno);
    return 0;
  }
  uint16_t machine = 0;
  const ssize_t n = ::pread(fd, &machine, sizeof(machine), 18);
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof(machine))) {
    log(LOG_FILTER_ERROR, "cannot read from libc.so, err=%d", n < 0 ? err : 0);
    return 0;
  }
  log(LOG_FILTER_INFO, "cpu arch is %d", machine);
  return machine;
}

std::string get_config_dir() {
  char buf[4096];
  if (!::getcwd(buf, sizeof(buf))) return std::string();
  return buf;
}

std::string get_data_dir() {
  const std::string dir = get_config_dir();
  if (!dir.empty()) {
    const std::string probe = dir + "/tavrosdk_" + uuid();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return dir;
    }
  }
  return "/tmp";
}

bool ensure_directory_exists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // "/x" has the root as parent, which always exists.
  if (slash > 0 && !ensure_directory_exists(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0777) == 0;
}

int set_thread_name(const char* name) {
  return pthread_setname_np(pthread_self(), name ? name : "");
}

// The media engine's threads take round-robin levels on the same ladder
// (one in from either end of the range, high and highest three and two
// below the top), so a thread of ours given a level compares with theirs.
void set_thread_priority(ThreadPriority priority) {
  const int min_prio = sched_get_priority_min(SCHED_RR);
  const int max_prio = sched_get_priority_max(SCHED_RR);
  if (min_prio < 0 || max_prio - min_prio <= 2) return;
  const int low = min_prio + 1, top = max_prio - 1;
  int level = low;
  switch (priority) {
    case kLowPriority: level = low; break;
    case kNormalPriority: level = (low + top - 1) / 2; break;
    case kHighPriority: level = std::max(top - 2, low); break;
    case kHighestPriority: level = std::max(top - 1, low); break;
    case kRealtimePriority: level = top; break;
  }
  sched_param param{};
  param.sched_priority = level;
  // Without the right to (EPERM) the thread keeps its policy, quietly.
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == EINVAL)
    log(LOG_FILTER_WARN, "unable to set thread priority");
}

int socket_error() { return errno; }

std::string socket_error_to_string(int error) { return std::strerror(error); }

}  // namespace commons
}  // namespace tavro
