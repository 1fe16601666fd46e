// Internal invariants: C-style assertion reports and comparison checks with
// a fatal message and a C stack trace. Both abort.
#pragma once

#include <sstream>
#include <string>

namespace TavroRTC {

// One report line on standard error naming the expression, file, line and
// function, then abort.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line,
                                  const char* function);

// Prints the numbered, demangled frames of the calling thread to stderr.
void PrintCStackTrace();

class FatalMessage {
 public:
  FatalMessage(const char* file, int line);
  // Takes ownership of check_text.
  FatalMessage(const char* file, int line, std::string* check_text);
  [[noreturn]] ~FatalMessage();
  FatalMessage(const FatalMessage&) = delete;
  FatalMessage& operator=(const FatalMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);
  std::ostringstream stream_;
};

template <typename T1, typename T2>
std::string* MakeCheckOpText(const T1& v1, const T2& v2, const char* names) {
  std::ostringstream ss;
  ss << names << " (" << v1 << " vs. " << v2 << ")";
  return new std::string(ss.str());
}

// Keeps the streamed message expression a void statement.
class FatalMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace TavroRTC

// Asserts with an explicit report location: the reports name the component's
// published source locations, which callers pass in.
#define TAVRO_ASSERT_AT(cond, text, file, line) \
  ((cond) ? static_cast<void>(0)                \
          : ::TavroRTC::AssertionFailed(text, file, line, __PRETTY_FUNCTION__))

#define TAVRO_CHECK(condition)                                          \
  (condition) ? static_cast<void>(0)                                    \
              : ::TavroRTC::FatalMessageVoidify() &                     \
                    ::TavroRTC::FatalMessage(__FILE__, __LINE__,        \
                                             new std::string(#condition)) \
                        .stream()

#define TAVRO_CHECK_OP(name, op, a, b)                                               \
  for (std::string* _tavro_check_text =                                            \
           ((a)op(b)) ? nullptr : ::TavroRTC::MakeCheckOpText((a), (b), #a " " #op " " #b); \
       _tavro_check_text != nullptr;)                                                \
  ::TavroRTC::FatalMessage(__FILE__, __LINE__, _tavro_check_text).stream()

#define TAVRO_CHECK_EQ(a, b) TAVRO_CHECK_OP(EQ, ==, a, b)
#define TAVRO_CHECK_NE(a, b) TAVRO_CHECK_OP(NE, !=, a, b)
#define TAVRO_CHECK_LE(a, b) TAVRO_CHECK_OP(LE, <=, a, b)
#define TAVRO_CHECK_LT(a, b) TAVRO_CHECK_OP(LT, <, a, b)
#define TAVRO_CHECK_GE(a, b) TAVRO_CHECK_OP(GE, >=, a, b)
#define TAVRO_CHECK_GT(a, b) TAVRO_CHECK_OP(GT, >, a, b)

#define TAVRO_FATAL() ::TavroRTC::FatalMessage(__FILE__, __LINE__).stream()
