#include "base/utility.h"

#include <cstdio>
#include <mutex>

namespace tavro {
namespace base {

std::string utility::kernel_info;

namespace {
std::once_flag g_kernel_once;

unsigned long leading_number(const std::string& part) {
  unsigned long v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > 1000000000UL) break;  // release parts are small; stop runaway digits
  }
  return v;
}
}  // namespace

void utility::get_kernel_info() {
  kernel_info = get_output_of_cmd("uname -r|awk -F'-' '{print $1}'");
}

bool utility::is_supported_release(const std::string& release) {
  std::string text = release;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return false;
  unsigned long parts[3] = {0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.', start);
    parts[i] = leading_number(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const unsigned long wanted[3] = {2, 6, 35};
  for (int i = 0; i < 3; ++i) {
    if (parts[i] != wanted[i]) return parts[i] > wanted[i];
  }
  return true;
}

bool utility::check_kernel_version() {
  std::call_once(g_kernel_once, get_kernel_info);
  return is_supported_release(kernel_info);
}

std::string utility::get_output_of_cmd(const char* command) {
  std::string out;
  fflush(stdout);
  FILE* fp = popen(command, "r");
  if (fp == nullptr) return out;
  char line[2048];
  while (fgets(line, sizeof line, fp) != nullptr) out += line;
  pclose(fp);
  return out;
}

void SplitString(const std::string& text, std::set<std::string>& pieces,
                 const std::string& separator) {
  if (separator.empty()) return;
  size_t pos = text.find(separator);
  if (pos == std::string::npos) {
    if (!text.empty()) pieces.insert(text);
    return;
  }
  size_t start = 0;
  while (pos != std::string::npos) {
    pieces.insert(text.substr(start, pos - start));
    start = pos + separator.size();
    pos = text.find(separator, start);
  }
  if (start < text.size()) pieces.insert(text.substr(start));
}

}  // namespace base
}  // namespace tavro
