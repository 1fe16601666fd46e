// Stream-style log line emitted as one trace line by its destructor.
#pragma once

#include <sstream>

namespace TavroRTC {

// 0, 1 debug info; 2 terse; 3 info; 4 warning; 5 error.
enum LoggingSeverity {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_TERSE = 2,
  LS_INFO = 3,
  LS_WARNING = 4,
  LS_ERROR = 5,
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, int severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  static bool IsLogged(int severity);
  // The trace level a severity maps to; 0 above 5.
  static unsigned int TraceLevelFor(int severity);
  std::ostream& stream() { return print_stream_; }

 private:
  std::ostringstream print_stream_;
  int severity_;
};

class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace TavroRTC

#define TAVRO_LOG(sev)                                   \
  !::TavroRTC::LogMessage::IsLogged(::TavroRTC::sev)      \
      ? static_cast<void>(0)                             \
      : ::TavroRTC::LogMessageVoidify() &                \
            ::TavroRTC::LogMessage(__FILE__, __LINE__, ::TavroRTC::sev).stream()
