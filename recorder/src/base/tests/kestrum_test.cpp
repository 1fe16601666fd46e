#include "base/kestrum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tavro {
namespace base {
namespace {

// A small option table like a service's, bound to plain variables.
struct options {
  std::string app_id;
  unsigned int uid = 0;
  int write_fd = -1;
  bool live = false;
  long big = 0;
  unsigned long ubig = 0;
  double ratio = 0;
  ipv4 addr{};
  mac_addr mac{};

  kestrum parser;
  options() {
    parser.add_long_opt("app_id", &app_id, "App Id/must", kestrum::require_argu);
    parser.add_long_opt("uid", &uid, "User Id", kestrum::opt_argu);
    parser.add_long_opt("write", &write_fd, "", kestrum::opt_argu);
    parser.add_long_opt("live", &live, "broadcast", kestrum::opt_argu);
    parser.add_long_opt("big", &big, nullptr, kestrum::opt_argu);
    parser.add_long_opt("ubig", &ubig, nullptr, kestrum::opt_argu);
    parser.add_long_opt("ratio", &ratio, nullptr, kestrum::opt_argu);
    parser.add_long_opt("addr", &addr, nullptr, kestrum::opt_argu);
    parser.add_long_opt("mac", &mac, nullptr, kestrum::opt_argu);
  }
  bool parse(std::vector<std::string> words) {
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    storage_ = std::move(words);  // argv stays valid for the strings taken
    return parser.parse_opts(static_cast<int>(storage_.size()), argv.data());
  }
  std::vector<std::string> storage_;
};

TEST(Kestrum, AcceptedForms) {
  struct row {
    const char* name;
    std::vector<std::string> words;
    unsigned int uid;
    std::string app_id;
  };
  const std::vector<row> rows = {
      {"separate word", {"--uid", "5", "--app_id", "x"}, 5, "x"},
      {"equals sign", {"--uid=5", "--app_id=x"}, 5, "x"},
      {"single dash", {"-uid", "5", "-app_id", "x"}, 5, "x"},
      {"unique prefix", {"--ui", "5", "--app", "x"}, 5, "x"},
      {"empty number is zero", {"--uid=", "--app_id", ""}, 0, ""},
      {"unsigned wraps", {"--uid", "-1"}, 4294967295u, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    options o;
    o.uid = 77;
    EXPECT_TRUE(o.parse(r.words));
    EXPECT_EQ(o.uid, r.uid);
    EXPECT_EQ(o.app_id, r.app_id);
  }
}

TEST(Kestrum, TypedValues) {
  options o;
  ASSERT_TRUE(o.parse({"--write", "-7", "--live", "1", "--big", "-9000000000", "--ubig",
                       "18000000000000000000", "--ratio", "0.25", "--addr", "10.0.0.1",
                       "--mac", "0a:1B:2c:3d:4e:ff"}));
  EXPECT_EQ(o.write_fd, -7);
  EXPECT_TRUE(o.live);
  EXPECT_EQ(o.big, -9000000000L);
  EXPECT_EQ(o.ubig, 18000000000000000000UL);
  EXPECT_EQ(o.ratio, 0.25);
  const uint8_t want_ip[4] = {10, 0, 0, 1};
  EXPECT_EQ(std::memcmp(o.addr.bytes, want_ip, 4), 0);
  const uint8_t want_mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0xff};
  EXPECT_EQ(std::memcmp(o.mac.addr_bytes, want_mac, 6), 0);
}

TEST(Kestrum, RefusedCommandLines) {
  struct row {
    const char* name;
    std::vector<std::string> words;
  };
  const std::vector<row> rows = {
      {"stray word after options", {"--uid", "5", "stray"}},
      {"stray word first", {"stray", "--uid", "5"}},
      {"optional value missing at the end", {"--app_id", "x", "--uid"}},
      {"required value missing at the end", {"--uid", "5", "--app_id"}},
      {"bad integer", {"--uid", "12ab"}},
      {"next option taken as a number", {"--uid", "--live", "1"}},
      {"bool is a number", {"--live", "true"}},
      {"ipv4 with three parts", {"--addr", "10.0.1"}},
      {"mac with five parts", {"--mac", "01:02:03:04:05"}},
      {"bad double", {"--ratio", "1.5x"}},
      {"unknown option", {"--nosuch", "1"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    options o;
    EXPECT_FALSE(o.parse(r.words));
  }
}

TEST(Kestrum, ValuesBeforeAFailureStay) {
  options o;
  EXPECT_FALSE(o.parse({"--uid", "5", "--nosuch", "1"}));
  EXPECT_EQ(o.uid, 5u);
  // A later parse starts afresh.
  EXPECT_TRUE(o.parse({"--uid", "6"}));
  EXPECT_EQ(o.uid, 6u);
}

TEST(Kestrum, SameNameTwiceIsRefusedAndUsesASeq) {
  kestrum k;
  static const char kName[] = "dup";
  int a = 0, b = 0, c = 0;
  EXPECT_TRUE(k.add_long_opt(kName, &a, "first"));
  EXPECT_FALSE(k.add_long_opt(kName, &b, "second"));
  EXPECT_FALSE(k.add_long_opt(nullptr, &b, "none"));
  EXPECT_TRUE(k.add_long_opt("next", &c, "third"));
  std::ostringstream out;
  k.print_usage("p", out);
  EXPECT_EQ(out.str(),
            "Usage: \n  p --dup INTEGER32 --next INTEGER32 \n"
            "    --dup     (first)\n"
            "    --next     (third)\n");
}

TEST(Kestrum, UsageText) {
  kestrum k;
  int i = 0;
  bool b = false;
  unsigned int u = 0;
  long l = 0;
  unsigned long ul = 0;
  double d = 0;
  std::string s;
  ipv4 ip{};
  mac_addr mac{};
  k.add_long_opt("idle", &i, "Default 30s/option", kestrum::opt_argu);
  k.add_long_opt("mix", &b, "Mixing Enable? (0:1)/option", kestrum::opt_argu);
  k.add_long_opt("u", &u, "");
  k.add_long_opt("l", &l);
  k.add_long_opt("ul", &ul);
  k.add_long_opt("d", &d);
  k.add_long_opt("s", &s);
  k.add_long_opt("ip", &ip);
  k.add_long_opt("mac", &mac);
  std::ostringstream out;
  k.print_usage("Quintrel", out);
  EXPECT_EQ(out.str(),
            "Usage: \n  Quintrel --idle INTEGER32 --mix --u UINTEGER32 --l INTEGER64 "
            "--ul UINTEGER64 --d DOUBLE --s STRING --ip ddd.ddd.ddd.ddd "
            "--mac xx:xx:xx:xx:xx:xx \n"
            "           --idle     (Default 30s/option)\n"
            "           --mix     (Mixing Enable? (0:1)/option)\n"
            "           --u     (NA)\n"
            "           --l     (NA)\n"
            "           --ul     (NA)\n"
            "           --d     (NA)\n"
            "           --s     (NA)\n"
            "           --ip     (NA)\n"
            "           --mac     (NA)\n");
}

TEST(Kestrum, ClearForgetsOptions) {
  options o;
  o.parser.clear();
  EXPECT_FALSE(o.parse({"--uid", "5"}));
  EXPECT_TRUE(o.parse({}));
}

}  // namespace
}  // namespace base
}  // namespace tavro
