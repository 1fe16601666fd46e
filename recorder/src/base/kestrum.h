// Long-option command-line parser binding each option to a caller's typed
// variable. Options are written "--name value", "--name=value" or with one
// dash; there are no short options.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>

namespace tavro {
namespace base {

struct ipv4 {
  uint8_t bytes[4];  // in dotted order
};

struct mac_addr {
  uint8_t addr_bytes[6];  // in written order
};

class kestrum {
 public:
  enum opt_type { no_argu = 0, require_argu = 1, opt_argu = 2 };
  enum pointer_type {
    kBool = 0,
    kInt32 = 1,
    kUInt32 = 2,
    kInt64 = 3,
    kUInt64 = 4,
    kDouble = 5,
    kString = 6,
    kIPv4 = 7,
    kMacAddr = 8,
  };

  struct internal_opt {
    pointer_type type = kBool;
    union {
      bool* b;
      int* i32;
      unsigned int* u32;
      long* i64;
      unsigned long* u64;
      double* d;
      std::string* s;
      ipv4* ip;
      mac_addr* mac;
      void* any;
    } ptr{};
    const char* help = nullptr;
    opt_type optType = require_argu;
    int seq = 0;
  };

  struct ex_internal_opt {
    const char* long_opt = nullptr;
    internal_opt stru_opt;
  };

  kestrum() = default;

  // The name is keyed by its address: it must outlive the parser, and the
  // same literal registered twice is refused. Every call uses up a seq.
  bool add_long_opt(const char* name, bool* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, int* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, unsigned int* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, long* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, unsigned long* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, double* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, std::string* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, ipv4* v, const char* help = nullptr, opt_type t = require_argu);
  bool add_long_opt(const char* name, mac_addr* v, const char* help = nullptr, opt_type t = require_argu);

  bool insert_long_opt(internal_opt& option, const char* name);

  // True when every argument was consumed as a valid option with a valid
  // value. Values stored before a failure stay stored.
  bool parse_opts(int argc, char* const argv[]);
  bool fill_arg(const char* name, internal_opt& option, const char* text);
  static bool parse_ipv4(const char* text, ipv4* out);
  static bool parse_mac_addr(const char* text, mac_addr* out);

  void save_to_exopts();
  void print_usage(const char* program, std::ostream& out);
  void clear();

 private:
  bool add(const char* name, pointer_type type, void* variable, const char* help, opt_type t);

  std::unordered_map<const char*, internal_opt> long_opts_;
  std::map<int, ex_internal_opt> ex_long_opts_;
  int sequence_ = 0;
};

}  // namespace base
}  // namespace tavro
