#include "system_wrappers/interface/checks.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

void AssertionFailed(const char* expression, const char* file, int line, const char* function) {
  fflush(stdout);
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
  fflush(stderr);
  abort();
}

void PrintCStackTrace() {
  void* trace[100];
  const int size = backtrace(trace, 100);
  char** symbols = backtrace_symbols(trace, size);
  fprintf(stderr, "\n==== C stack trace ===============================\n\n");
  if (size == 0) {
    fprintf(stderr, "(empty)\n");
  } else if (symbols == nullptr) {
    fprintf(stderr, "(no symbols)\n");
  } else {
    for (int i = 1; i < size; ++i) {
      char mangled[201];
      fprintf(stderr, "%2d: ", i);
      // A frame of a program that does not export its names reads
      // "file(+offset) [address]", for addr2line.
      if (sscanf(symbols[i], "%*[^(]%*[(]%200[^)+]", mangled) == 1) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        fprintf(stderr, "%s\n", status == 0 && demangled ? demangled : mangled);
        free(demangled);
      } else {
        fprintf(stderr, "%s\n", symbols[i]);
      }
    }
  }
  free(symbols);
}

FatalMessage::FatalMessage(const char* file, int line) {
  Init(file, line);
  Trace::Add(kTraceError, kTraceUtility, -1, "# Fatal error in %s, line %d", file, line);
}

FatalMessage::FatalMessage(const char* file, int line, std::string* check_text) {
  Init(file, line);
  stream_ << "Check failed: " << *check_text << std::endl << "# ";
  Trace::Add(kTraceError, kTraceUtility, -1, "# Fatal error in %s, line %d, Check failed: %s",
             file, line, check_text->c_str());
  delete check_text;
}

void FatalMessage::Init(const char* file, int line) {
  stream_ << std::endl << std::endl << "#" << std::endl << "# Fatal error in " << file
          << ", line " << line << std::endl << "# ";
}

FatalMessage::~FatalMessage() {
  fflush(stdout);
  fflush(stderr);
  stream_ << std::endl << "#" << std::endl;
  const std::string text = stream_.str();
  fputs(text.c_str(), stderr);  // plain text: a percent sign stays as it is
  PrintCStackTrace();
  fflush(stderr);
  abort();
}

}  // namespace TavroRTC
