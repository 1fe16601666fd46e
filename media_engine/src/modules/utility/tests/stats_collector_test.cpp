#include "modules/utility/interface/stats_collector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/tests/temp_folder.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;

std::vector<uint8_t> RtpPacket(uint16_t seq) {
  std::vector<uint8_t> packet(20, 0);
  packet[0] = 0x80;
  packet[2] = static_cast<uint8_t>(seq >> 8);
  packet[3] = static_cast<uint8_t>(seq & 0xff);
  return packet;
}

void Receive(uint32_t uid, uint16_t seq) {
  std::vector<uint8_t> packet = RtpPacket(seq);
  StatsCollector::CountReceivedVideoPacket(uid, packet.data(), static_cast<int32_t>(packet.size()));
}

std::string Remote(const std::string& header, int big, int small, int rx, int lost, int dec_in,
                   int dec_out, int rendered, const std::string& size) {
  char line[512];
  std::snprintf(line, sizeof(line),
                "  sdkRxBig=%d sdkRxSmall=%d Rx=%d lost=%d decInFrms=%d decOutFrms=%d "
                "renderInFrms=%d renderOutSize=%s\n",
                big, small, rx, lost, dec_in, dec_out, rendered, size.c_str());
  return "\n++++++++Remote: " + header + "\n" + line;
}

// The collector is process-wide, so the whole script runs as one case in
// order: before the first report, the scripted period, the next period.
TEST(StatsCollectorTest, ScriptedPeriodsGiveTheExactReportText) {
  ManualMediaClock clock(100000);
  const long long t0 = clock.NowMs();

  // Collection is off: none of these count.
  StatsCollector::Increment(2500);
  StatsCollector::RegisterRemoteUser(7);
  Receive(7, 10);
  StatsCollector::SetRenderOutput(0, 320, 240);

  std::string first = StatsCollector::GetReport();
  const std::string zero_local =
      "\n++++++++local:\n  setCam=0x0@0fps camOut=0x0 videoMuted=0 stopVidSent=0 camOutFrms=0\n"
      "  encInFrms=0 encOutFrmsMaster=0 encOutFrmsSmall=0 willTxMaster=0 willTxSmall=0 "
      "TxMaster=0 TxSmall=0 sdkTxMaster=0 sdkTxSmall=0\n"
      "  renderInFrms=0 renderOutSize=0x0 prp=0.0fps\nnolistener=0\n";
  EXPECT_EQ("Period: " + std::to_string(t0) + " ms (0 - " + std::to_string(t0) +
                ")\nuid: 0 vurTimeout: 0\n" +
                Remote("merge all unknown users", 0, 0, 0, 0, 0, 0, 0, "0x0") + zero_local,
            first);

  clock.AdvanceMs(2000);
  // Users 1..39 take slots 0..38; 40 and 41 share the merge slot.
  for (uint32_t uid = 1; uid <= 39; ++uid) StatsCollector::RegisterRemoteUser(uid);
  StatsCollector::RegisterRemoteUser(0);     // ignored
  StatsCollector::RegisterRemoteUser(4097);  // ignored (local)
  Receive(1, 10);
  Receive(1, 14);  // 11, 12, 13 lost
  Receive(2, 65535);
  Receive(2, 0);  // a wrap counts no loss
  std::vector<uint8_t> short_packet = RtpPacket(99);
  StatsCollector::CountReceivedVideoPacket(2, short_packet.data(), 15);  // too short
  StatsCollector::SetRenderOutput(1, 640, 360);
  StatsCollector::CountSdkReceivedVideoPacket(1, false);
  StatsCollector::CountSdkReceivedVideoPacket(1, true);
  StatsCollector::CountDecoderInputFrame(40);
  StatsCollector::CountDecoderInputFrame(41);
  StatsCollector::CountDecoderOutputFrame(41);
  StatsCollector::SetValue(120, (1280 << 16) | 720);
  StatsCollector::SetValue(122, 30);
  StatsCollector::SetValue(124, (640 << 16) | 480);
  StatsCollector::SetValue(134, 1);
  StatsCollector::Increment(2500);
  StatsCollector::CountSdkSentVideoPacket(555, false);
  StatsCollector::CountSdkSentVideoPacket(555, true);
  StatsCollector::SetRenderOutput(4097, 320, 180);
  StatsCollector::AddPreprocessedFrame(10);
  StatsCollector::AddPreprocessedFrame(30);
  StatsCollector::IncrementVurTimeout();
  StatsCollector::Increment(12345);  // no entry: nothing happens

  // 555 (the sender) took no slot: every slot was already taken.
  std::string expected = "Period: 2000 ms (" + std::to_string(t0) + " - " +
                         std::to_string(t0 + 2000) + ")\nuid: 555 vurTimeout: 1\n";
  expected += Remote("uid=1", 1, 1, 2, 3, 0, 0, 1, "640x360");
  expected += Remote("uid=2", 0, 0, 2, 0, 0, 0, 0, "0x0");
  for (int uid = 3; uid <= 39; ++uid) {
    expected += Remote("uid=" + std::to_string(uid), 0, 0, 0, 0, 0, 0, 0, "0x0");
  }
  expected += Remote("merge all unknown users", 0, 0, 0, 0, 2, 1, 0, "0x0");
  expected +=
      "\n++++++++local:\n  setCam=1280x720@30fps camOut=640x480 videoMuted=0 stopVidSent=0 "
      "camOutFrms=1\n"
      "  encInFrms=0 encOutFrmsMaster=0 encOutFrmsSmall=0 willTxMaster=0 willTxSmall=0 "
      "TxMaster=0 TxSmall=0 sdkTxMaster=1 sdkTxSmall=1\n"
      "  renderInFrms=1 renderOutSize=320x180 prp=50.0fps\nnolistener=1\n";
  EXPECT_EQ(expected, StatsCollector::GetReport());

  // Next period: counters restart, gauges (sizes, camera, uid) stay.
  clock.AdvanceMs(500);
  std::string third = StatsCollector::GetReport();
  EXPECT_NE(third.find("Period: 500 ms"), std::string::npos);
  EXPECT_NE(third.find("uid: 555 vurTimeout: 0\n"), std::string::npos);
  EXPECT_NE(third.find(Remote("uid=1", 0, 0, 0, 0, 0, 0, 0, "640x360")), std::string::npos);
  EXPECT_NE(third.find("setCam=1280x720@30fps camOut=640x480"), std::string::npos);
  EXPECT_NE(third.find("renderInFrms=0 renderOutSize=320x180 prp=0.0fps"), std::string::npos);

  // Freeing a slot gives it to the next new user with cleared counters.
  Receive(3, 100);
  StatsCollector::UnregisterRemoteUser(3);
  StatsCollector::RegisterRemoteUser(77);
  Receive(77, 5);
  std::string fourth = StatsCollector::GetReport();
  EXPECT_EQ(fourth.find("uid=3\n"), std::string::npos);
  EXPECT_NE(fourth.find(Remote("uid=77", 0, 0, 1, 0, 0, 0, 0, "0x0")), std::string::npos);

  // Stopped: updates are dropped again until the next report.
  StatsCollector::Stop();
  StatsCollector::IncrementVurTimeout();
  StatsCollector::Start();
  EXPECT_NE(StatsCollector::GetReport().find("vurTimeout: 0\n"), std::string::npos);
}

using test::TempFolder;

TEST(BitstreamRecorderTest, WritesIntoTheDumpFolderAndRefusesEmptyWrites) {
  tavro::me_test::ScopedTraceCapture trace;
  TempFolder folder("me_stats");
  BitstreamRecorder::SetDumpFolder(folder.path());
  std::string name;
  {
    BitstreamRecorder named("rx");
    BitstreamRecorder unnamed(nullptr);
    name = named.file_name();
    EXPECT_EQ(0u, name.rfind(folder.path() + "/rx_", 0));
    EXPECT_EQ(0u, unnamed.file_name().rfind(folder.path() + "/dec_", 0));
    EXPECT_NE(name.find(".vp8"), std::string::npos);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(0, named.Write(bytes, 5));
    EXPECT_EQ(0, named.Write(bytes, 2));
    EXPECT_EQ(-1, named.Write(bytes, 0));
    EXPECT_EQ(-1, named.Write(nullptr, 3));
    EXPECT_EQ(7, named.bytes_written());
  }
  FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(7, std::ftell(f));
  std::fclose(f);
  EXPECT_FALSE(trace.Flush().empty());
  EXPECT_FALSE(trace.sink().Matching("Decoder: will record stream to " + name).empty());

  BitstreamRecorder::SetDumpFolder(folder.path() + "/missing");
  BitstreamRecorder unopened("x");
  const uint8_t byte = 0;
  EXPECT_EQ(-1, unopened.Write(&byte, 1));
  BitstreamRecorder::SetDumpFolder("");
}

}  // namespace
}  // namespace TavroRTC
