// The report datagram's bytes, the acknowledgement reader, the socket's
// length check and the grading of acknowledged shares.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/city_hash.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/report/report_datagram.h"
#include "rtc_sdk/src/report/report_stat.h"

namespace tavro {
namespace base {
namespace {

uint16_t u16(const std::string& s, size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}
uint32_t u32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(ReportDatagram, HeaderFollowsTheReportTypeSetting) {
  const std::string payload(100, 'p');
  struct Row {
    int setting;
    size_t length;
    uint8_t version;
  };
  for (const Row& r : {Row{0, 120, 4}, Row{1, 120, 6}, Row{2, 122, 6}}) {
    ReportDatagramFields f;
    f.reportTypeSetting = r.setting;
    f.kept = true;
    f.level = REPORT_LEVEL_10;
    f.sequence = 0x01020304;
    f.timeSec = 1700000000;
    ExtraReportData extra;
    extra.extra0 = 11;
    extra.extra1 = 22;
    f.extra = &extra;
    const std::string d = buildReportDatagram(f, payload.data(), payload.size());
    ASSERT_EQ(d.size(), r.length) << r.setting;
    EXPECT_EQ(u16(d, 0), r.length);
    EXPECT_EQ(static_cast<uint8_t>(d[2]), r.version);
    EXPECT_EQ(static_cast<uint8_t>(d[3]), 21);
    EXPECT_EQ(u32(d, 4), 0x01020304u);
    EXPECT_EQ(static_cast<uint8_t>(d[4]), 0x04);  // little-endian
    EXPECT_EQ(u32(d, 8), 1700000000u);
    EXPECT_EQ(u32(d, 12), 11u);
    EXPECT_EQ(u32(d, 16), 22u);
    if (r.setting == 2) {
      EXPECT_EQ(u16(d, 20), 100);
    }
    EXPECT_EQ(d.substr(r.length - 100), payload);
  }
}

TEST(ReportDatagram, FlagsCarryTheLevelOnlyWhenKept) {
  EXPECT_EQ(reportFlags(true, REPORT_LEVEL_0), 1);
  EXPECT_EQ(reportFlags(true, REPORT_LEVEL_10), 21);
  EXPECT_EQ(reportFlags(true, REPORT_LEVEL_20), 41);
  EXPECT_EQ(reportFlags(false, REPORT_LEVEL_10), 0);
  ReportDatagramFields f;
  const std::string d = buildReportDatagram(f, "x", 1);
  EXPECT_EQ(u32(d, 12), 0u);  // no extra data given
  EXPECT_EQ(u32(d, 16), 0u);
}

TEST(ReportDatagram, PayloadBeyondTheLengthFieldIsRefused) {
  ReportDatagramFields f;
  std::vector<char> big(65536 - 20, 'x');
  EXPECT_TRUE(buildReportDatagram(f, big.data(), 65515).size() == 65535);
  EXPECT_TRUE(buildReportDatagram(f, big.data(), 65516).empty());
  f.reportTypeSetting = 2;
  EXPECT_TRUE(buildReportDatagram(f, big.data(), 65514).empty());
}

std::string ackBytes(uint32_t seq) {
  ReportDatagramFields f;
  f.reportTypeSetting = 1;
  f.kept = true;
  f.sequence = seq;
  f.timeSec = 5;
  return buildReportDatagram(f, nullptr, 0);
}

TEST(ReportDatagram, AcknowledgementIsReadAndEveryStrictPrefixRefused) {
  const std::string ack = ackBytes(77);
  ASSERT_EQ(ack.size(), 20u);
  commons::unpacker u(ack.data(), ack.size(), 2);
  ReportDatagramHeader h;
  ASSERT_TRUE(readReportAck(u, h));
  EXPECT_EQ(h.length, 20);
  EXPECT_EQ(h.version, 6);
  EXPECT_EQ(h.flags, 1);
  EXPECT_EQ(h.sequence, 77u);
  EXPECT_EQ(h.time, 5u);
  for (size_t n = 0; n < ack.size(); ++n) {
    // A heap copy of exactly n bytes, so ASan sees any read past it.
    std::vector<char> prefix(ack.begin(), ack.begin() + n);
    commons::unpacker p(prefix.data(), n, 2);
    ReportDatagramHeader ph;
    EXPECT_FALSE(readReportAck(p, ph)) << n;
  }
}

std::string readLog(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(DefaultUdpPacketHandler, DamagedAndShortDatagramsNeverReachTheCallback) {
  char tmpl[] = "/tmp/report_log_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  commons::open_log(tmpl, 1 << 20);
  int calls = 0;
  uint16_t gotService = 0, gotUri = 0;
  size_t gotRemaining = 0;
  commons::default_udp_packet_handler handler(
      [&](commons::udp_server_base*, const commons::ip::sockaddr_t&, commons::unpacker& u, uint16_t s, uint16_t uri) {
        ++calls;
        gotService = s;
        gotUri = uri;
        gotRemaining = u.remaining();
      });
  const commons::ip::sockaddr_t from = commons::ip::to_address("127.0.0.1", 4321);
  std::vector<char> d(24, 0);
  const uint16_t declared = 30;
  std::memcpy(d.data(), &declared, 2);
  EXPECT_FALSE(handler(nullptr, from, d.data(), d.size()));
  EXPECT_EQ(calls, 0);
  for (size_t n = 0; n < 6; ++n) {
    std::vector<char> s(n, 0);
    if (n >= 2) s[0] = static_cast<char>(n);  // declares exactly what arrived
    EXPECT_FALSE(handler(nullptr, from, s.data(), n)) << n;
  }
  EXPECT_EQ(calls, 0);
  const std::string ack = ackBytes(3);
  EXPECT_TRUE(handler(nullptr, from, ack.data(), ack.size()));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(gotService, 0x0106);  // version and flags bytes
  EXPECT_EQ(gotUri, 3);
  EXPECT_EQ(gotRemaining, 18u);
  commons::flush_log();
  commons::close_log();
  EXPECT_NE(readLog(tmpl).find("damaged udp packet from 127.0.0.1:4321, packet length 30 exceeded data length 24!"),
            std::string::npos);
  ::unlink(tmpl);
}

TEST(ReportStat, QualityGradesTheAcknowledgedShare) {
  ReportStat s;
  s.totalTxPackets = 49;
  s.totalAckedPackets = 49;
  ReportQuality q = 7;
  EXPECT_FALSE(s.getQuality(q));
  EXPECT_EQ(q, 7);
  s.totalTxPackets = 50;
  EXPECT_TRUE(s.getQuality(q));
  EXPECT_EQ(q, 4);
  struct Row {
    uint32_t acked;
    int grade;
  };
  for (const Row& r : {Row{98, 4}, Row{97, 3}, Row{90, 3}, Row{89, 2}, Row{70, 2}, Row{69, 1}, Row{50, 1},
                       Row{49, 0}, Row{130, 4}}) {
    s.totalTxPackets = 100;
    s.totalAckedPackets = r.acked;
    ASSERT_TRUE(s.getQuality(q));
    EXPECT_EQ(q, r.grade) << r.acked;
  }
  ReportStat base;
  base.totalTxPackets = 60;
  s.totalTxPackets = 100;
  s.totalAckedPackets = 40;
  q = 9;
  EXPECT_FALSE(updateReportQuality(base, s, q));  // a window of 40
  EXPECT_EQ(q, 9);
  s.reset();
  EXPECT_FALSE(s != ReportStat());
}

TEST(CityHash64WithSeed, PinnedValues) {
  // The empty text hashes to the algorithm's constant k2.
  EXPECT_EQ(CityHash64("", 0), 0x9ae16a3b2f90404fULL);
  // Lengths through every branch: 0-16, 17-32, 33-64 and the long loop.
  std::string text;
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>('a' + i % 26));
  std::vector<uint64_t> seen;
  for (size_t len : {0u, 3u, 8u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 200u}) {
    const uint64_t h = CityHash64WithSeed(text.data(), len, 17);
    EXPECT_EQ(h, CityHash64WithSeed(text.data(), len, 17));
    EXPECT_NE(h, CityHash64WithSeed(text.data(), len, 18));
    for (uint64_t o : seen) EXPECT_NE(h, o) << len;
    seen.push_back(h);
  }
}

}  // namespace
}  // namespace base
}  // namespace tavro
