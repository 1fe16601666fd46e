// The container library's log: one process-wide printer, lines of the form
// "<source base name>:<line>: <message>".
#pragma once

#include <cstdint>
#include <sstream>

namespace tavro {
namespace avcodec {

using LogPrinter = void (*)(int32_t level, const char* text);

enum AvLogLevel : int32_t {
  AVLOG_FATAL = 1,
  AVLOG_ERROR = 2,
  AVLOG_WARN = 3,
  AVLOG_NOTICE = 4,
  AVLOG_INFO = 5,
  AVLOG_DEBUG = 6,
};

// A null printer switches library logging off. Install it before other
// threads use the library.
void SetLogPrinter(LogPrinter printer);
LogPrinter GetLogPrinter();

// Collects one line and hands it to the printer when destroyed.
class LogLine {
 public:
  LogLine(const char* file, int line, int32_t level);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;
  std::ostream& stream() { return stream_; }

 private:
  int32_t level_;
  std::ostringstream stream_;
};

// "dir/ff_muxer.cpp" -> "ff_muxer"; exposed for the tests.
const char* SourceBaseName(const char* path, std::size_t* length);

}  // namespace avcodec
}  // namespace tavro

// Stream-style library log line; formats nothing when no printer is set.
#define AVLOG(level)                                   \
  if (::tavro::avcodec::GetLogPrinter() == nullptr) {  \
  } else                                               \
    ::tavro::avcodec::LogLine(__FILE__, __LINE__, (level)).stream()
