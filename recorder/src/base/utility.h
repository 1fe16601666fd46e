// Kernel version test for the pipe sizes, fixed shell commands, splitting.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace tavro {
namespace base {

class utility {
 public:
  utility() = default;

  // True when the running kernel is 2.6.35 or later (pipe capacity can be
  // raised). The release is read once per process.
  static bool check_kernel_version();
  // True when a release text such as "5.15.0" is 2.6.35 or later.
  static bool is_supported_release(const std::string& release);
  static void get_kernel_info();
  // Only for fixed command texts of the program itself.
  static std::string get_output_of_cmd(const char* command);

  bool supported_kernel = false;
  uint64_t default_buffer_size = 0;
  static std::string kernel_info;
};

// Inserts every piece of text between occurrences of separator (which must
// not be empty); a trailing empty piece is not inserted.
void SplitString(const std::string& text, std::set<std::string>& pieces,
                 const std::string& separator);

}  // namespace base
}  // namespace tavro
