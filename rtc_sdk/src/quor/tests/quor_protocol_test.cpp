#include "rtc_sdk/src/quor/quor_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace quor {
namespace protocol {
namespace {

std::string packed(const commons::packet& pk) {
  commons::packer p;
  pk.pack(p);
  return std::string(p.buffer(), p.length());
}

void putU16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void putU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void putU64(std::string& s, uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }
void putStr(std::string& s, const std::string& t) {
  putU16(s, static_cast<uint16_t>(t.size()));
  s += t;
}
// Header with the length patched in at the end.
std::string frame(uint16_t uri, const std::string& body) {
  std::string s;
  putU16(s, static_cast<uint16_t>(6 + body.size()));
  putU16(s, 410);
  putU16(s, uri);
  return s + body;
}
template <typename T>
T at(const std::string& s, size_t off) {
  T v;
  memcpy(&v, s.data() + off, sizeof(T));
  return v;
}

TEST(QuorProtocolTest, GoldenRows) {
  EXPECT_EQ(packed(PLogoutReq()), std::string("\x06\x00\x9a\x01\x15\x00", 6));

  PPing ping;
  ping.ts_ms = 1700000000123ULL;
  const std::string p = packed(ping);
  ASSERT_EQ(p.size(), 22u);
  EXPECT_EQ(at<uint64_t>(p, 6), 0u);
  EXPECT_EQ(at<uint64_t>(p, 14), 1700000000123ULL);

  PMessageRes res;
  res.ins = 1, res.dial = 2, res.seq = 3, res.code = 9;
  const std::string r = packed(res);
  std::string body;
  putU64(body, 1), putU64(body, 2), putU64(body, 3), putU32(body, 9);
  EXPECT_EQ(r, frame(101, body));
  EXPECT_EQ(r.size(), 34u);
  PMessageAck ack;
  EXPECT_EQ(packed(ack).size(), 34u);
  EXPECT_EQ(ack.uri, 101);

  PLoginReq login;
  login.seq = 11, login.ins = 0x100000001ULL, login.user_id = "alice", login.ticket = "tk";
  const std::string l = packed(login);
  EXPECT_EQ(at<uint64_t>(l, 6), 11u);
  EXPECT_EQ(at<uint64_t>(l, 14), 0u);
  EXPECT_EQ(at<uint64_t>(l, 22), 0x100000001ULL);
  EXPECT_EQ(at<uint16_t>(l, 30), 5u);
  EXPECT_EQ(l.substr(32, 5), "alice");
  EXPECT_EQ(at<uint16_t>(l, 37), 2u);
  EXPECT_EQ(l.substr(39), "tk");

  PKickedOff k;
  k.code = 11;
  EXPECT_EQ(packed(k).size(), 10u);
  EXPECT_EQ(at<uint32_t>(packed(k), 6), 11u);

  PMessage m;
  m.flags = 1 | (1u << kFlagsZipShift);  // a zipped channel message
  m.from = "a", m.to = "b", m.payload = "z";
  const std::string mm = packed(m);
  EXPECT_EQ(at<uint64_t>(mm, 30), 0x1001u);
  EXPECT_EQ(at<uint16_t>(mm, 38), 1u);
  EXPECT_EQ(mm.substr(mm.size() - 10, 2), std::string("\0\0", 2)) << "empty properties";
}

// Every packet: parse a built frame, pack again, same bytes; every strict
// prefix (with its length field patched, as a short frame from a peer) is
// refused without reading past it.
TEST(QuorProtocolTest, RoundTripsAndStrictPrefixes) {
  std::vector<std::pair<std::function<std::unique_ptr<commons::packet>()>, std::string>> rows;
  {
    std::string b;
    putU64(b, 0), putU64(b, 99);
    rows.push_back({[] { return std::unique_ptr<commons::packet>(new PPong()); }, frame(2, b)});
  }
  {
    std::string b;
    putU64(b, 5), putStr(b, "extra"), putU32(b, 19);
    rows.push_back({[] { return std::unique_ptr<commons::packet>(new PLoginRes()); }, frame(12, b)});
  }
  {
    std::string b;
    putU32(b, 11);
    rows.push_back({[] { return std::unique_ptr<commons::packet>(new PKickedOff()); }, frame(22, b)});
  }
  {
    std::string b;
    putU64(b, 7), putStr(b, "chan"), putU32(b, 0);
    rows.push_back({[] { return std::unique_ptr<commons::packet>(new PJoinChannelRes()); }, frame(33, b)});
  }
  {
    std::string b;
    putU64(b, 1), putU64(b, 2), putU64(b, 3), putU32(b, 0);
    rows.push_back({[] { return std::unique_ptr<commons::packet>(new PMessageRes()); }, frame(101, b)});
  }
  {
    std::string b;
    putU64(b, 1), putU64(b, 2), putU64(b, 3), putU64(b, 0x2000);
    putStr(b, "bob"), putStr(b, "alice"), putStr(b, "hello");
    putU16(b, 2), putStr(b, "k1"), putStr(b, "v1"), putStr(b, "k2"), putStr(b, "v2");
    putU64(b, 0x5555);
    rows.push_back({[] { return std::unique_ptr<commons::packet>(new PMessage()); }, frame(100, b)});
  }
  for (const auto& row : rows) {
    auto pk = row.first();
    ASSERT_TRUE(readFrame(row.second.data(), row.second.size(), *pk)) << pk->uri;
    if (pk->uri != kUriMessage) {
      EXPECT_EQ(packed(*pk), row.second) << pk->uri;
    }
    for (size_t n = 0; n < row.second.size(); ++n) {
      std::vector<char> prefix(row.second.begin(), row.second.begin() + n);  // exact size for ASan
      if (n >= 2) {
        uint16_t len = static_cast<uint16_t>(n);
        memcpy(prefix.data(), &len, 2);
      }
      auto fresh = row.first();
      EXPECT_FALSE(readFrame(prefix.data(), n, *fresh)) << pk->uri << " prefix " << n;
      // The unpacked form without the frame check refuses too.
      if (n >= 6) {
        commons::unpacker u(prefix.data(), n);
        auto again = row.first();
        again->unmarshall(u);
        EXPECT_FALSE(u.ok()) << pk->uri << " prefix " << n;
      }
    }
  }
}

TEST(QuorProtocolTest, PropertiesAreSkippedAndReservedFound) {
  std::string b;
  putU64(b, 1), putU64(b, 2), putU64(b, 3), putU64(b, 0x3001);
  putStr(b, "bob"), putStr(b, "alice"), putStr(b, "zz");
  putU16(b, 1), putStr(b, "key"), putStr(b, "value");
  putU64(b, 0xabcdef);
  const std::string f = frame(100, b);
  PMessage m;
  ASSERT_TRUE(readFrame(f.data(), f.size(), m));
  EXPECT_EQ(m.reserved, 0xabcdefu);
  EXPECT_EQ(m.properties.size(), 1u);
  EXPECT_EQ((m.flags >> kFlagsZipShift) & kFlagsZipMask, 3u) << "method 3 kept as given";
  EXPECT_EQ(m.flags & kFlagsTypeMask, 1u);
  // A forged property count larger than the bytes left is refused.
  std::string forged = b;
  const size_t count_at = 32 + 5 + 7 + 4;
  uint16_t big = 60000;
  memcpy(&forged[count_at], &big, 2);
  const std::string ff = frame(100, forged);
  PMessage m2;
  EXPECT_FALSE(readFrame(ff.data(), ff.size(), m2));
}

TEST(QuorProtocolTest, WrongHeaderIsRefused) {
  std::string b;
  putU32(b, 11);
  std::string f = frame(22, b);
  PLoginRes res;  // uri 12 expected
  EXPECT_FALSE(readFrame(f.data(), f.size(), res));
}

}  // namespace
}  // namespace protocol
}  // namespace quor
}  // namespace tavro
