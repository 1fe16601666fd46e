#include "cloud_application_library/avcodec/common/av_log.h"

#include <atomic>
#include <cstring>
#include <string>

namespace tavro {
namespace avcodec {

namespace {
std::atomic<LogPrinter> g_printer{nullptr};
}  // namespace

void SetLogPrinter(LogPrinter printer) { g_printer.store(printer, std::memory_order_release); }

LogPrinter GetLogPrinter() { return g_printer.load(std::memory_order_acquire); }

const char* SourceBaseName(const char* path, std::size_t* length) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const char* dot = std::strrchr(base, '.');
  *length = dot != nullptr ? static_cast<std::size_t>(dot - base) : std::strlen(base);
  return base;
}

LogLine::LogLine(const char* file, int line, int32_t level) : level_(level) {
  std::size_t length = 0;
  const char* base = SourceBaseName(file != nullptr ? file : "", &length);
  stream_.write(base, static_cast<std::streamsize>(length));
  stream_ << ':' << line << ": ";
}

LogLine::~LogLine() {
  LogPrinter printer = GetLogPrinter();
  if (printer == nullptr) return;
  const std::string text = stream_.str();
  printer(level_, text.c_str());
}

}  // namespace avcodec
}  // namespace tavro
