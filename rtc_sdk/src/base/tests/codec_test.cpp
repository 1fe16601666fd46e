#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/url_codec.h"
#include "rtc_sdk/src/base/zbase64.h"

namespace tavro {
namespace commons {
namespace {

std::string encode(const std::string& bytes) {
  return ZBase64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
}

std::string bytes_of(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + 3));
  return s;
}

TEST(ZBase64, EncodesWithPaddingAndMimeLineBreaks) {
  struct row {
    std::string in;
    std::string out;
  };
  const row rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& r : rows) EXPECT_EQ(encode(r.in), r.out) << r.in;

  struct shape {
    size_t bytes;
    size_t length;
    std::string tail;
  };
  const shape shapes[] = {
      {57, 78, "\r\n"},   // one full line still ends in a break
      {58, 82, "=="},     // 76, break, two characters and padding
      {114, 156, "\r\n"}, // two lines
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.bytes);
    const std::string text = encode(bytes_of(s.bytes));
    EXPECT_EQ(text.size(), s.length);
    EXPECT_EQ(text.substr(76, 2), "\r\n");
    EXPECT_EQ(text.substr(text.size() - s.tail.size()), s.tail);
  }
}

TEST(ZBase64, DecodesLenientlyAndCountsBytes) {
  struct row {
    const char* what;
    std::string in;
    std::string out;
  };
  const row rows[] = {
      {"one group", "Zm9v", "foo"},
      {"padding one", "Zg==", "f"},
      {"padding two", "Zm8=", "fo"},
      {"break between groups", "Zm9v\r\nYmFy", "foobar"},
      {"leading line feed", "\nZm9v", "foo"},
      {"outside alphabet counts as zero", "Zm9v*AAA", std::string("foo\0\0\0", 6)},
      {"short tail", "Zm9vZg", "foof"},
      {"empty", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    int count = 0;
    EXPECT_EQ(ZBase64::Decode(r.in.data(), static_cast<int>(r.in.size()), count), r.out);
    EXPECT_EQ(count, static_cast<int>(r.out.size()));
  }

  int count = 5;  // the caller's count grows
  ZBase64::Decode("Zm9v", 4, count);
  EXPECT_EQ(count, 8);
}

TEST(ZBase64, RoundTripsAcrossLineBreaks) {
  for (size_t n : {1u, 2u, 56u, 57u, 58u, 200u}) {
    const std::string in = bytes_of(n);
    const std::string text = encode(in);
    int count = 0;
    EXPECT_EQ(ZBase64::Decode(text.data(), static_cast<int>(text.size()), count), in) << n;
    EXPECT_EQ(count, static_cast<int>(n));
  }
}

TEST(UrlCodec, EncodesAndDecodes) {
  struct row {
    std::string plain;
    std::string encoded;
  };
  const row rows[] = {
      {"a b&c", "a+b%26c"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"\xff/", "%FF%2F"},
      {"", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(url_encode(r.plain), r.encoded);
    EXPECT_EQ(url_decode(r.encoded), r.plain);
  }
  struct dec {
    std::string in;
    std::string out;
  };
  const dec decodes[] = {
      {"100%", "100"},
      {"1%4", "14"},
      {"%2f%2F", "//"},
      {"%zz", "%zz"},  // not an escape: kept as it came
  };
  for (const auto& d : decodes) EXPECT_EQ(url_decode(d.in), d.out) << d.in;
}

TEST(UrlCodec, HexDigits) {
  EXPECT_EQ(from_hex(0), '0');
  EXPECT_EQ(from_hex(9), '9');
  EXPECT_EQ(from_hex(10), 'A');
  EXPECT_EQ(from_hex(15), 'F');
  EXPECT_EQ(to_hex('7'), 7);
  EXPECT_EQ(to_hex('b'), 11);
  EXPECT_EQ(to_hex('Z'), 35);
  EXPECT_EQ(to_hex('#'), '#');
}

TEST(IpAddress, PublicIpv4) {
  struct row {
    const char* address;
    bool is_public;
  };
  const row rows[] = {
      {"10.1.2.3", false},      {"127.0.0.1", false},    {"172.16.0.1", false},
      {"172.31.255.255", false}, {"172.32.0.1", true},   {"169.254.1.1", false},
      {"192.168.1.1", false},   {"100.64.0.1", false},   {"100.127.255.255", false},
      {"100.128.0.1", true},    {"8.8.4.4", true},       {"not an address", false},
  };
  for (const auto& r : rows) EXPECT_EQ(network::is_public_ipv4(r.address), r.is_public) << r.address;
}

TEST(IpAddress, TextFromSocketAddressAndString) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
  EXPECT_EQ(ip::from_address(reinterpret_cast<const sockaddr&>(v4)), "192.0.2.7");
  v4.sin_addr.s_addr = 0;
  EXPECT_EQ(ip::from_address(reinterpret_cast<const sockaddr&>(v4)), "");

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  EXPECT_EQ(ip::from_address(reinterpret_cast<const sockaddr&>(v6)), "2001:db8::1");
  v6.sin6_addr = in6addr_any;
  EXPECT_EQ(ip::from_address(reinterpret_cast<const sockaddr&>(v6)), "");

  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(ip::from_address(other), "");

  struct row {
    const char* in;
    const char* out;
  };
  const row rows[] = {
      {"192.0.2.7", "192.0.2.7"}, {"0.0.0.0", ""},
      {"fe80::1%eth0", "fe80::1"}, {"2001:db8::1", "2001:db8::1"},
      {"example.invalid", ""},    {"1.2.3", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(ip::from_string(r.in), r.out) << r.in;
}

TEST(IpAddress, ServerListLiteralsAndNetworkFit) {
  struct row {
    const char* text;
    bool literal;
    bool fits_v4_network;
    bool fits_v6_only_network;
  };
  const row rows[] = {
      {"127.0.0.5", true, true, false},   {"0.0.0.0", false, false, false},
      {"ap.example.test", false, false, false}, {"1.2.3", false, false, false},
      {"1.2.3.4.5", false, false, false}, {"", false, false, false},
      {"::1", true, false, true},         {"fe80::1%eth0", true, false, true},
      {"10.0.0.a", false, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ip::is_ip_literal(r.text), r.literal) << r.text;
    EXPECT_EQ(ip::fits_network(r.text, false), r.fits_v4_network) << r.text;
    EXPECT_EQ(ip::fits_network(r.text, true), r.fits_v6_only_network) << r.text;
  }
}

TEST(IpAddress, Ipv6OnlyDecision) {
  struct row {
    const char* what;
    const char* ipv4;
    const char* ipv4_gw;
    const char* ipv6;
    const char* ipv6_gw;
    int type;
    bool expect;
  };
  const row rows[] = {
      {"private v4 with gateway", "192.168.1.5", "192.168.1.1", "2001:db8::5", "", 2, false},
      {"no v4, global v6, wifi", "", "", "2001:db8::5", "", 2, true},
      {"no v4, global v6, 4g", "", "", "2001:db8::5", "", 5, false},
      {"public v4", "8.8.8.8", "", "2001:db8::5", "", 1, false},
      {"private v4 without gateway, v6 gateway", "10.0.0.4", "", "2001:db8::5", "fe80::1", 1, true},
      {"private v4 without gateway, no v6 gateway", "10.0.0.4", "", "2001:db8::5", "", 1, false},
      {"link-local v4 counts as none", "169.254.3.3", "", "2001:db8::5", "fe80::1", 1, true},
      {"172.16 third number above 15 is public", "172.16.20.1", "", "2001:db8::5", "fe80::1", 1, false},
      {"172.16 third number up to 15 is private", "172.16.5.1", "", "2001:db8::5", "fe80::1", 1, true},
      {"link-local v6 is not global", "", "", "fe80::5", "", 1, false},
      {"unparsable v6", "", "", "nonsense", "", 1, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(network::ipv6_only(r.ipv4, r.ipv4_gw, r.ipv6, r.ipv6_gw, r.type), r.expect) << r.what;
}

}  // namespace
}  // namespace commons
}  // namespace tavro
