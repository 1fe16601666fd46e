// Dispatch of whole datagrams: fast paths before the map, uri 103 read as
// the current video packet, unknown uris logged, damaged datagrams dropped.
#include <gtest/gtest.h>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/tests/wire_support.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace {

using testing::bytes;
using testing::packed;

const commons::ip::sockaddr_t kServer = commons::ip::to_address("127.0.0.1", 5000);

class DispatchTest : public commons::testing::LogFileTest {
 protected:
  DispatchTest() : LogFileTest("protocol_dispatch") {}

  PacketDispatcher::Result send(const bytes& b, const commons::ip::sockaddr_t* from = &kServer) {
    const std::vector<char> data(b.begin(), b.end());
    return d_.dispatch(data.data(), data.size(), from);
  }

  PacketDispatcher d_;
};

TEST_F(DispatchTest, Uris103And148ReachOneVideoHandler) {
  std::vector<uint32_t> frames;
  std::function<void(PVideoData4&)> on_video = [&frames](PVideoData4& v) { frames.push_back(v.frameId); };
  d_.onVideoData4 = on_video;
  d_.add(on_video);

  PVideoData4 v;
  v.frameId = 41;
  v.flags = kVideoFlagFecExtension;
  v.fecList = {1, 2};
  v.payload = "x";
  bytes wire = packed(v);
  EXPECT_EQ(send(wire), PacketDispatcher::Result::handled);
  wire[4] = 103;
  EXPECT_EQ(send(wire), PacketDispatcher::Result::handled);
  EXPECT_EQ(frames, (std::vector<uint32_t>{41, 41}));
}

TEST_F(DispatchTest, FastPathsComeBeforeTheMap) {
  int fast = 0, mapped = 0;
  d_.onAudioData = [&fast](PAudioData_v2&) { ++fast; };
  d_.onVideo4RexferRes = [&fast](PVideo4RexferRes&) { ++fast; };
  d_.onAudioRexferRes3 = [&fast](PAudioRexferRes_v3&) { ++fast; };
  for (uint16_t uri : {25, 149, 130}) d_.add(uri, [&mapped](commons::unpacker&, const commons::ip::sockaddr_t*, bool) { ++mapped; });
  EXPECT_EQ(send(packed(PAudioData_v2())), PacketDispatcher::Result::handled);
  EXPECT_EQ(send(packed(PVideo4RexferRes())), PacketDispatcher::Result::handled);
  EXPECT_EQ(send(packed(PAudioRexferRes_v3())), PacketDispatcher::Result::handled);
  EXPECT_EQ(fast, 3);
  EXPECT_EQ(mapped, 0);
}

TEST_F(DispatchTest, UnknownUriIsOnlyLogged) {
  int calls = 0;
  d_.add(std::function<void(PQuitVur&)>([&calls](PQuitVur&) { ++calls; }));
  bytes wire = packed(PQuitVur());
  wire[4] = 0xE7;  // 999
  wire[5] = 0x03;
  EXPECT_EQ(send(wire), PacketDispatcher::Result::unknown);
  EXPECT_EQ(send(wire, nullptr), PacketDispatcher::Result::unknown);
  EXPECT_EQ(calls, 0);
  // Both counted; a line a second, so only the first is written yet.
  EXPECT_EQ(d_.dropped(), 2u);
  EXPECT_EQ(log_count("unrecognized uri 999 from server 127.0.0.1:5000"), 1);
  EXPECT_EQ(log_count("unrecognized uri 999 from server null"), 0);
}

TEST_F(DispatchTest, DamagedAndShortDatagramsReachNoHandler) {
  int calls = 0;
  d_.add(std::function<void(PQuitVur&)>([&calls](PQuitVur&) { ++calls; }));
  const bytes whole = packed(PQuitVur());
  bytes longer_claim = whole;
  longer_claim[0] = 20;
  bytes header_claim = whole;
  header_claim[0] = 4;
  struct Case {
    const char* what;
    bytes data;
    PacketDispatcher::Result expect;
  };
  const Case cases[] = {
      {"length beyond the datagram", longer_claim, PacketDispatcher::Result::damaged},
      {"length below the header", header_claim, PacketDispatcher::Result::damaged},
      {"two bytes", {14, 0}, PacketDispatcher::Result::damaged},
      {"nothing", {}, PacketDispatcher::Result::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(c.data), c.expect);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(log_count("damaged udp packet from 127.0.0.1:5000, packet length 20 exceeded data length 14!"), 1);
  // Bytes after the declared length are not the packet's.
  bytes padded = whole;
  padded.push_back(0x55);
  EXPECT_EQ(send(padded), PacketDispatcher::Result::handled);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
