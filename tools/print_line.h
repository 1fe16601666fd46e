// One line to stdout per call, whole even when threads print at once, and
// flushed at once: tests and scripts read the tools' output as it comes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tavro {
namespace tools {

inline void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void PrintLine(const char* format, ...) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stdout, format, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tools
}  // namespace tavro
