// Channel-key and token readers: which key forms give which application id,
// that token bodies are read within their bounds (every cut is refused), and
// the lenient base64 of token bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/access_token.h"
#include "rtc_sdk/src/ap/app_id.h"
#include "rtc_sdk/src/ap/base64.h"
#include "rtc_sdk/src/ap/dynamic_key5.h"

namespace tavro {
namespace tools {
namespace {

// Little-endian body bytes, built field by field.
class Body {
 public:
  Body& u16(uint16_t v) { return raw(&v, 2); }
  Body& u32(uint32_t v) { return raw(&v, 4); }
  Body& str(const std::string& s) {
    u16(static_cast<uint16_t>(s.size()));
    bytes_ += s;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  Body& raw(const void* p, size_t n) {
    bytes_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string bytes_;
};

std::string encode(const std::string& in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t g = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(g >> s) & 63]);
  }
  const size_t rest = in.size() - i;
  if (rest) {
    uint32_t g = uint8_t(in[i]) << 16;
    if (rest == 2) g |= uint8_t(in[i + 1]) << 8;
    out.push_back(kAlphabet[(g >> 18) & 63]);
    out.push_back(kAlphabet[(g >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(g >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string decode(const std::string& text, int length = -1) {
  int n = -1;
  auto out = base64_decode(text.data(), length < 0 ? static_cast<int>(text.size()) : length, &n);
  return std::string(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(n));
}

const std::string kAppId = "0123456789abcdef0123456789ABCDEF";

std::string message(uint32_t n3, uint32_t n4, const std::vector<std::pair<uint16_t, uint32_t>>& entries) {
  Body m;
  m.u32(n3).u32(n4).u16(static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) m.u16(e.first).u32(e.second);
  return m.bytes();
}

std::string body006(const std::string& msg) {
  return Body().str("sig").u32(11).u32(22).str(msg).bytes();
}

std::string token006(const std::string& body) { return "006" + kAppId + encode(body); }

std::string body005(const std::string& idBytes) {
  return Body().u16(7).str("sig5").str(idBytes).u32(1).u32(2).u32(3).u16(3)
      .u16(9).str("first").u16(4).str("four").u16(9).str("second").bytes();
}

// Characters '0'+i, a recognisable id placed at `at` in a key of `length`.
std::string keyWithIdAt(const std::string& head, size_t length, size_t at) {
  std::string key(length, 'x');
  key.replace(0, head.size(), head);
  key.replace(at, kAppId.size(), kAppId);
  return key;
}

struct AppIdRow {
  const char* name;
  std::string key;
  bool ok;
  std::string appId;
};

TEST(GetAppID, EachKeyFormGivesItsIdOrLeavesTheOutputUntouched) {
  const std::vector<AppIdRow> rows = {
      {"90 characters, any head", keyWithIdAt("abc", 90, 40), true, kAppId},
      {"110 characters", keyWithIdAt("zzz", 110, 40), true, kAppId},
      {"003 of 113", keyWithIdAt("003", 113, 43), true, kAppId},
      {"004 of 103", keyWithIdAt("004", 103, 43), true, kAppId},
      {"003 of another length", keyWithIdAt("003", 112, 43), false, ""},
      {"004 of another length", keyWithIdAt("004", 104, 43), false, ""},
      {"plain id", kAppId, true, kAppId},
      {"32 characters starting 001", "001" + kAppId.substr(3), false, ""},
      {"32 characters starting 006", "006" + kAppId.substr(3), false, ""},
      {"91 characters starting 001", keyWithIdAt("001", 91, 40), false, ""},
      {"31 characters", kAppId.substr(1), false, ""},
      {"empty", "", false, ""},
      {"006 of 34 characters", ("006" + kAppId).substr(0, 34), false, ""},
      {"006 whole", token006(body006(message(5, 6, {{1, 100}}))), true, kAppId},
      {"006 message lacks its count", token006(body006(message(5, 6, {}).substr(0, 8))), false, ""},
      {"005 with id bytes 01 AB", "005" + encode(body005("\x01\xAB")), true, "01AB"},
      {"005 without a body", "005", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out = "untouched";
    EXPECT_EQ(GetAppID(row.key, out), row.ok);
    EXPECT_EQ(out, row.ok ? row.appId : "untouched");
  }
}

TEST(AccessToken, ReadsEveryFieldAndKeepsTheFirstOfARepeatedKey) {
  AccessToken t;
  ASSERT_TRUE(t.FromString(token006(body006(message(5, 6, {{2, 20}, {1, 10}, {2, 99}})))));
  EXPECT_EQ(t.appId, kAppId);
  EXPECT_EQ(t.opaque1, "sig");
  EXPECT_EQ(t.number1, 11u);
  EXPECT_EQ(t.number2, 22u);
  EXPECT_EQ(t.number3, 5u);
  EXPECT_EQ(t.number4, 6u);
  EXPECT_EQ(t.entries, (std::map<uint16_t, uint32_t>{{1, 10}, {2, 20}}));
}

TEST(AccessToken, AShortMessageKeepsWhatItHasAndIsRefused) {
  const std::string whole = message(5, 6, {{1, 10}, {2, 20}});
  struct Row {
    size_t cut;
    uint32_t number3, number4;
    size_t entries;
  } rows[] = {{0, 0, 0, 0}, {3, 0, 0, 0}, {4, 5, 0, 0}, {7, 5, 0, 0}, {8, 5, 6, 0},
              {9, 5, 6, 0}, {15, 5, 6, 0}, {16, 5, 6, 1}, {21, 5, 6, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cut);
    AccessToken t;
    t.number3 = t.number4 = 77;
    EXPECT_FALSE(t.FromString(token006(body006(whole.substr(0, row.cut)))));
    EXPECT_EQ(t.number3, row.number3);
    EXPECT_EQ(t.number4, row.number4);
    EXPECT_EQ(t.entries.size(), row.entries);
    EXPECT_EQ(t.opaque1, "sig");
  }
}

TEST(AccessToken, EveryCutOfTheBodyIsRefusedWithOnlyTheIdKept) {
  const std::string body = body006(message(5, 6, {{1, 10}}));
  for (size_t n = 0; n < body.size(); ++n) {
    SCOPED_TRACE(n);
    AccessToken t;
    EXPECT_FALSE(t.FromString(token006(body.substr(0, n))));
    EXPECT_EQ(t.appId, kAppId);
    EXPECT_TRUE(t.opaque1.empty());
    EXPECT_TRUE(t.message.empty());
  }
}

TEST(AccessToken, RefusesOtherVersionsAndTooShortTokens) {
  AccessToken t;
  EXPECT_FALSE(t.FromString("005" + kAppId + encode(body006(message(1, 2, {})))));
  EXPECT_TRUE(t.appId.empty());
  EXPECT_FALSE(t.FromString("006abc"));
  EXPECT_EQ(t.appId, "abc");
}

TEST(DynamicKey5, ReadsEveryFieldAndKeepsTheFirstOfARepeatedKey) {
  DynamicKey5 k;
  ASSERT_TRUE(k.FromString("005" + encode(body005(std::string("\x00\x7f\xff", 3)))));
  EXPECT_EQ(k.kind, 7);
  EXPECT_EQ(k.opaque1, "sig5");
  EXPECT_EQ(k.appId, "007FFF");
  EXPECT_EQ(k.number1, 1u);
  EXPECT_EQ(k.number2, 2u);
  EXPECT_EQ(k.number3, 3u);
  EXPECT_EQ(k.extra, (std::map<uint16_t, std::string>{{4, "four"}, {9, "first"}}));
}

TEST(DynamicKey5, EveryCutOfTheBodyIsRefusedAndLeavesTheKeyUnchanged) {
  const std::string body = body005("\x01\xAB");
  for (size_t n = 0; n < body.size(); ++n) {
    SCOPED_TRACE(n);
    DynamicKey5 k;
    k.appId = "before";
    EXPECT_FALSE(k.FromString("005" + encode(body.substr(0, n))));
    EXPECT_EQ(k.appId, "before");
    EXPECT_TRUE(k.extra.empty());
    EXPECT_EQ(k.kind, 0);
  }
  DynamicKey5 other;
  EXPECT_FALSE(other.FromString("006" + encode(body)));
}

TEST(Base64Decode, FollowsTheLenientRules) {
  struct Row {
    const char* name;
    std::string text;
    int length;
    std::string bytes;
  } rows[] = {
      {"whole groups", "TWFuTWFu", -1, "ManMan"},
      {"a line break inside", "TWFu\nTW\r\nFu", -1, "ManMan"},
      {"text after = ignored", "TWE=TWFu", -1, "Ma"},
      {"three final characters", "TWE", -1, "Ma"},
      {"two final characters", "TQ", -1, "M"},
      {"one final character", "TWFuT", -1, "Man"},
      {"outside the alphabet skipped", "T*W.F u", -1, "Man"},
      {"at most length characters", "TWFuTWFu", 4, "Man"},
      {"nothing", "", -1, ""},
      {"zero length", "TWFu", 0, ""},
      {"all bytes", encode(std::string("\x00\xff\x10\x80", 4)), -1, std::string("\x00\xff\x10\x80", 4)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode(row.text, row.length), row.bytes);
  }
}

}  // namespace
}  // namespace tools
}  // namespace tavro
