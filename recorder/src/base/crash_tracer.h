// Leaves a backtrace in <log_dir>recording_crash.log when the process gets
// SIGSEGV or SIGABRT, then lets the signal end the process as before.
#pragma once

namespace tavro {
namespace base {

// log_dir is used as given (end it with a slash).
void TraceCrash(const char* log_dir);

// Formatted text to fd, or to standard output when fd is negative; cut to
// 255 characters.
void bt_log(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace base
}  // namespace tavro
