#include "base/kestrum.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavro {
namespace base {

namespace {

// The standard conversion, accepted only when it used up the whole text.
template <typename T, typename F>
bool convert_whole(const char* text, T* out, F conv) {
  char* end = nullptr;
  errno = 0;
  auto v = conv(text, &end);
  if (end == nullptr || *end != '\0') return false;
  *out = static_cast<T>(v);
  return true;
}

const char* type_word(kestrum::pointer_type t) {
  switch (t) {
    case kestrum::kInt32: return "INTEGER32";
    case kestrum::kUInt32: return "UINTEGER32";
    case kestrum::kInt64: return "INTEGER64";
    case kestrum::kUInt64: return "UINTEGER64";
    case kestrum::kDouble: return "DOUBLE";
    case kestrum::kString: return "STRING";
    case kestrum::kIPv4: return "ddd.ddd.ddd.ddd";
    case kestrum::kMacAddr: return "xx:xx:xx:xx:xx:xx";
    default: return nullptr;
  }
}

}  // namespace

bool kestrum::add(const char* name, pointer_type type, void* variable,
                  const char* help, opt_type t) {
  internal_opt opt;
  opt.type = type;
  opt.ptr.any = variable;
  opt.help = help;
  opt.optType = t;
  opt.seq = ++sequence_;
  return insert_long_opt(opt, name);
}

bool kestrum::add_long_opt(const char* n, bool* v, const char* h, opt_type t) { return add(n, kBool, v, h, t); }
bool kestrum::add_long_opt(const char* n, int* v, const char* h, opt_type t) { return add(n, kInt32, v, h, t); }
bool kestrum::add_long_opt(const char* n, unsigned int* v, const char* h, opt_type t) { return add(n, kUInt32, v, h, t); }
bool kestrum::add_long_opt(const char* n, long* v, const char* h, opt_type t) { return add(n, kInt64, v, h, t); }
bool kestrum::add_long_opt(const char* n, unsigned long* v, const char* h, opt_type t) { return add(n, kUInt64, v, h, t); }
bool kestrum::add_long_opt(const char* n, double* v, const char* h, opt_type t) { return add(n, kDouble, v, h, t); }
bool kestrum::add_long_opt(const char* n, std::string* v, const char* h, opt_type t) { return add(n, kString, v, h, t); }
bool kestrum::add_long_opt(const char* n, ipv4* v, const char* h, opt_type t) { return add(n, kIPv4, v, h, t); }
bool kestrum::add_long_opt(const char* n, mac_addr* v, const char* h, opt_type t) { return add(n, kMacAddr, v, h, t); }

bool kestrum::insert_long_opt(internal_opt& option, const char* name) {
  if (name == nullptr || long_opts_.count(name) != 0) return false;
  if (option.help == nullptr || option.help[0] == '\0') option.help = "NA";
  long_opts_[name] = option;
  return true;
}

bool kestrum::parse_opts(int argc, char* const argv[]) {
  std::vector<struct option> table;
  std::vector<std::pair<const char*, internal_opt*>> records;
  table.reserve(long_opts_.size() + 1);
  for (auto& entry : long_opts_) {
    struct option o;
    o.name = entry.first;
    o.has_arg = entry.second.optType == opt_argu ? optional_argument : required_argument;
    o.flag = nullptr;
    o.val = 0;
    table.push_back(o);
    records.emplace_back(entry.first, &entry.second);
  }
  table.push_back(option{nullptr, 0, nullptr, 0});

  // 0 makes the scanner start over completely, whatever ran before.
  optind = 0;
  optarg = nullptr;
  for (;;) {
    int index = -1;
    int r = getopt_long_only(argc, argv, "", table.data(), &index);
    if (r == 0) {
      if (index < 0 || static_cast<size_t>(index) >= records.size()) continue;
      const char* text = optarg;
      if (text == nullptr && optind < argc) text = argv[optind++];
      if (!fill_arg(records[index].first, *records[index].second, text)) {
        optind = 0;
        return false;
      }
    } else if (r <= 0 || r == '?') {
      const int last = optind;
      optind = 0;
      return r == -1 && last >= argc;
    }
  }
}

bool kestrum::fill_arg(const char* /*name*/, internal_opt& option, const char* text) {
  if (text == nullptr) return false;
  switch (option.type) {
    case kBool: {
      unsigned long v = 0;
      if (!convert_whole(text, &v, [](const char* s, char** e) { return strtoul(s, e, 10); })) return false;
      *option.ptr.b = (v != 0);
      return true;
    }
    case kInt32:
      return convert_whole(text, option.ptr.i32, [](const char* s, char** e) { return strtol(s, e, 10); });
    case kUInt32:
      return convert_whole(text, option.ptr.u32, [](const char* s, char** e) { return strtoul(s, e, 10); });
    case kInt64:
      return convert_whole(text, option.ptr.i64, [](const char* s, char** e) { return strtoll(s, e, 10); });
    case kUInt64:
      return convert_whole(text, option.ptr.u64, [](const char* s, char** e) { return strtoull(s, e, 10); });
    case kDouble:
      return convert_whole(text, option.ptr.d, [](const char* s, char** e) { return strtod(s, e); });
    case kString:
      *option.ptr.s = text;
      return true;
    case kIPv4:
      return parse_ipv4(text, option.ptr.ip);
    case kMacAddr:
      return parse_mac_addr(text, option.ptr.mac);
  }
  return true;
}

bool kestrum::parse_ipv4(const char* text, ipv4* out) {
  if (text == nullptr || out == nullptr) return false;
  ipv4 v;
  if (sscanf(text, "%hhu.%hhu.%hhu.%hhu", &v.bytes[0], &v.bytes[1], &v.bytes[2], &v.bytes[3]) != 4) {
    return false;
  }
  *out = v;
  return true;
}

bool kestrum::parse_mac_addr(const char* text, mac_addr* out) {
  if (text == nullptr || out == nullptr) return false;
  mac_addr v;
  uint8_t* b = v.addr_bytes;
  if (sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
    return false;
  }
  *out = v;
  return true;
}

void kestrum::save_to_exopts() {
  for (const auto& entry : long_opts_) {
    ex_internal_opt ex;
    ex.long_opt = entry.first;
    ex.stru_opt = entry.second;
    ex_long_opts_[entry.second.seq] = ex;
  }
}

void kestrum::print_usage(const char* program, std::ostream& out) {
  out << "Usage: \n  " << program << " ";
  save_to_exopts();
  for (const auto& entry : ex_long_opts_) {
    out << "--" << entry.second.long_opt << " ";
    const char* word = type_word(entry.second.stru_opt.type);
    if (word != nullptr) out << word << " ";
  }
  out << std::endl;
  const std::string indent(std::strlen(program), ' ');
  for (const auto& entry : ex_long_opts_) {
    out << "   " << indent << "--" << entry.second.long_opt << "     ("
        << entry.second.stru_opt.help << ")\n";
  }
  out.flush();
}

void kestrum::clear() {
  long_opts_.clear();
  ex_long_opts_.clear();
}

}  // namespace base
}  // namespace tavro
