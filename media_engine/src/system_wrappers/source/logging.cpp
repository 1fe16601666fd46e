#include "system_wrappers/interface/logging.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

unsigned int LogMessage::TraceLevelFor(int severity) {
  switch (severity) {
    case LS_SENSITIVE:
    case LS_VERBOSE:
      return kTraceInfo;
    case LS_TERSE:
      return kTraceTerseInfo;
    case LS_INFO:
      return kTraceStateInfo;
    case LS_WARNING:
      return kTraceWarning;
    case LS_ERROR:
      return kTraceError;
    default:
      return kTraceNone;
  }
}

LogMessage::LogMessage(const char* file, int line, int severity) : severity_(severity) {
  if (file != nullptr) print_stream_ << "(" << BaseName(file) << ":" << line << "): ";
}

bool LogMessage::IsLogged(int severity) {
  return (TraceLevelFor(severity) & Trace::level_filter()) != 0;
}

LogMessage::~LogMessage() {
  const unsigned int level = TraceLevelFor(severity_);
  // Only the severities at or below DEBUG's level bit are ever written.
  if (level == kTraceNone || level > kTraceDebug) return;
  const std::string text = print_stream_.str();
  Trace::AddString(static_cast<TraceLevel>(level), kTraceUndefined, 0, text.c_str());
}

}  // namespace TavroRTC
