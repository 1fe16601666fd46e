#include "modules/utility/source/rtp_dump_impl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media_engine/recording_trace_sink.h"

namespace TavroRTC {
namespace {

class RtpDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rtp_dump_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string File(const char* name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::vector<std::string> files_;
};


std::vector<uint8_t> Head() {
  const std::string line = "#!rtpplay1.0 \n";
  std::vector<uint8_t> v(line.begin(), line.end());
  v.resize(30, 0);
  return v;
}

TEST_F(RtpDumpTest, EmptyDumpIsTheLineAndTheZeroHeader) {
  std::unique_ptr<RtpDump, void (*)(RtpDump*)> dump(RtpDump::CreateRtpDump(), RtpDump::DestroyRtpDump);
  const std::string path = File("empty.rtp");
  EXPECT_FALSE(dump->IsActive());
  ASSERT_EQ(0, dump->Start(path.c_str()));
  EXPECT_TRUE(dump->IsActive());
  EXPECT_EQ(0, dump->Stop());
  EXPECT_FALSE(dump->IsActive());
  EXPECT_EQ(Head(), Read(path));
  EXPECT_EQ(0, dump->Stop());
}

TEST_F(RtpDumpTest, RecordsCarryLengthsKindAndTimeOffset) {
  RtpDumpImpl dump;
  int64_t now = 0xFFFFFFF0LL;  // the offset wraps modulo 2^32
  dump.SetWallClockForTest([&now] { return now; });
  const std::string path = File("records.rtp");
  EXPECT_EQ(0, dump.DumpPacket(nullptr, 0));  // not started: nothing written
  ASSERT_EQ(0, dump.Start(path.c_str()));
  EXPECT_EQ(-1, dump.DumpPacket(nullptr, 5));
  const uint8_t rtp[] = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xAA};
  const uint8_t rtcp[] = {0x80, 200, 0, 1, 1, 2, 3, 4};
  const uint8_t pt72_marker[] = {0x80, 0xC8, 0, 0};  // second byte 200: RTCP
  EXPECT_EQ(-1, dump.DumpPacket(rtp, 0));
  now += 0x20;
  EXPECT_EQ(0, dump.DumpPacket(rtp, sizeof(rtp)));
  now += 1;
  EXPECT_EQ(0, dump.DumpPacket(rtcp, sizeof(rtcp)));
  EXPECT_EQ(0, dump.DumpPacket(pt72_marker, sizeof(pt72_marker)));
  dump.Stop();
  std::vector<uint8_t> expect = Head();
  const uint8_t r1[] = {0, 21, 0, 13, 0, 0, 0, 0x20};
  expect.insert(expect.end(), r1, r1 + 8);
  expect.insert(expect.end(), rtp, rtp + sizeof(rtp));
  const uint8_t r2[] = {0, 16, 0, 0, 0, 0, 0, 0x21};
  expect.insert(expect.end(), r2, r2 + 8);
  expect.insert(expect.end(), rtcp, rtcp + sizeof(rtcp));
  const uint8_t r3[] = {0, 12, 0, 0, 0, 0, 0, 0x21};
  expect.insert(expect.end(), r3, r3 + 8);
  expect.insert(expect.end(), pt72_marker, pt72_marker + sizeof(pt72_marker));
  EXPECT_EQ(expect, Read(path));
}

TEST_F(RtpDumpTest, RestartReplacesTheFileAndBadStartsFail) {
  tavro::me_test::ScopedTraceCapture capture;
  RtpDumpImpl dump;
  const std::string a = File("a.rtp");
  const std::string b = File("b.rtp");
  ASSERT_EQ(0, dump.Start(a.c_str()));
  const uint8_t rtp[] = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  dump.DumpPacket(rtp, sizeof(rtp));
  ASSERT_EQ(0, dump.Start(b.c_str()));  // closes a, starts b
  dump.Stop();
  EXPECT_EQ(30u + 8 + sizeof(rtp), Read(a).size());
  EXPECT_EQ(Head(), Read(b));
  EXPECT_EQ(-1, dump.Start(nullptr));
  EXPECT_EQ(-1, dump.Start((dir_ + "/missing/dir/x.rtp").c_str()));
  capture.Flush();
  EXPECT_EQ(1u, capture.sink().Matching("failed to open the specified file").size());
  // Packets too long for a 16-bit record length are refused.
  ASSERT_EQ(0, dump.Start(b.c_str()));
  std::vector<uint8_t> big(65530, 0x80);
  EXPECT_EQ(-1, dump.DumpPacket(big.data(), static_cast<uint16_t>(big.size())));
  dump.Stop();
  EXPECT_EQ(Head(), Read(b));
}

}  // namespace
}  // namespace TavroRTC
