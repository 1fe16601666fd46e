#include "base/crash_tracer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tavro {
namespace base {

namespace {

constexpr int kMaxFrames = 30;
constexpr char kCrashFileName[] = "recording_crash.log";

// Fixed storage: the handler must not allocate.
char g_crash_path[4096];
sighandler_t g_old_segv = SIG_DFL;
sighandler_t g_old_abrt = SIG_DFL;

void PutBackTraceAndQuit(int sig) {
  int fd = ::open(g_crash_path, O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) {
    bt_log(-1, "Failed to open backtrace log file.\n");
  }
  bt_log(fd, "Sig handler : %d, file : %s\n", sig, g_crash_path);

  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  if (n == kMaxFrames) bt_log(fd, "Backtrace truncated.\n");
  if (fd >= 0) {
    backtrace_symbols_fd(frames, n, fd);
    ::close(fd);
  } else {
    for (int i = 0; i < n; ++i) bt_log(-1, "%d : %p\n", i, frames[i]);
    fflush(stdout);
  }

  signal(sig, sig == SIGSEGV ? g_old_segv : g_old_abrt);
  raise(sig);
}

}  // namespace

void bt_log(int fd, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (fd < 0) {
    vprintf(format, ap);
  } else {
    char buf[256];
    int n = vsnprintf(buf, sizeof buf, format, ap);
    if (n > 0) {
      size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
      ssize_t ignored = ::write(fd, buf, len);
      (void)ignored;
    }
  }
  va_end(ap);
}

void TraceCrash(const char* log_dir) {
  snprintf(g_crash_path, sizeof g_crash_path, "%s%s", log_dir ? log_dir : "", kCrashFileName);
  // The first backtrace() loads the unwinder, which allocates: do it now.
  void* warm[2];
  backtrace(warm, 2);
  sighandler_t segv = signal(SIGSEGV, PutBackTraceAndQuit);
  sighandler_t abrt = signal(SIGABRT, PutBackTraceAndQuit);
  // Installed twice: keep what was there before the first time.
  if (segv != PutBackTraceAndQuit) g_old_segv = segv == SIG_ERR ? SIG_DFL : segv;
  if (abrt != PutBackTraceAndQuit) g_old_abrt = abrt == SIG_ERR ? SIG_DFL : abrt;
}

}  // namespace base
}  // namespace tavro
