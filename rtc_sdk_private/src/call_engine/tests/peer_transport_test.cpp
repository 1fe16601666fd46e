// The peer layer with the transport's real screeners installed through the
// creators: what a remote user's packets meet in a call.
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/call/peer_manager.h"
#include "rtc_sdk_private/src/call_engine/tests/transport_test_support.h"
#include "rtc_sdk_private/src/call_engine/transport_creators.h"

namespace tavro {
namespace rtc {
namespace testing {
namespace {

class PeerTransportTest : public TransportCallTest {
 protected:
  void SetUp() override {
    ReceiveFilterCreators creators;
    addTransportReceiveCreators(creators, &host_.clock);
    installReceiveFilterCreators(creators);
    TransportCallTest::SetUp();
    // The media server announces user 9.
    protocol::PUsersStreamInfoRes list;
    list.streams.push_back({9, 0, now()});
    pm().updateUsersStreamInfo(list, 0, 0);
  }
  void TearDown() override {
    TransportCallTest::TearDown();
    installReceiveFilterCreators(ReceiveFilterCreators());
  }
  PeerManager& pm() { return static_cast<PeerManager&>(*call_->impl().peerManager); }
  audio_packet_t audio(uint16_t seq) {
    audio_packet_t p;
    p.uid = 9;
    p.seq = seq;
    p.mediaTs = seq * 960u;  // 20 ms frames at 48 kHz, as a sender stamps them
    p.codec = 1;
    p.sourceKind = SOURCE_KIND_VUR;
    p.recvTs = static_cast<int64_t>(now());
    p.payload = "audio";
    return p;
  }
};

TEST_F(PeerTransportTest, AudioGapsAreAskedByTheScreenerAndTheDownlinkRetransmission) {
  audio_packet_t a = audio(10);
  EXPECT_EQ(pm().onFilterAudioPacket(a), 0);
  std::set<uint16_t> seqs;
  EXPECT_FALSE(pm().getAudioResendList(9, 0, seqs));
  audio_packet_t b = audio(13);
  EXPECT_EQ(pm().onFilterAudioPacket(b), 0);
  EXPECT_TRUE(pm().getAudioResendList(9, 0, seqs));
  EXPECT_EQ(seqs, (std::set<uint16_t>{11, 12}));
  audio_packet_t again = audio(13);
  EXPECT_NE(pm().onFilterAudioPacket(again), 0) << "a duplicate is dropped";
  advance(100);
  bool asked = false;
  for (const auto& r : services_.rexferRequests)
    if (r.streamType == -1 && r.uid == 9 && std::set<uint16_t>(r.seqs.begin(), r.seqs.end()) == seqs) asked = true;
  EXPECT_TRUE(asked);
}

// Per case, audio frames as a link hands them on (the number, and the
// frame whose time stamp it carries), each followed by the list the link
// asks for: what is asked in all. Copies damaged in their number are
// refused by the stream's continuity; they must neither ask for numbers
// the sender has not sent nor hide a loss the real frames show.
TEST_F(PeerTransportTest, AudioResendListsFollowOnlyTheFramesTaken) {
  struct Frame {
    uint16_t seq;
    uint16_t stampOf;  // the frame whose time stamp it carries
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::set<uint16_t> asked;
  };
  const std::vector<Case> cases = {
      {"a loss", {{10, 10}, {11, 11}, {14, 14}}, {12, 13}},
      {"a copy after its frame, 16 ahead", {{10, 10}, {26, 10}, {11, 11}, {12, 12}}, {}},
      {"a copy after its frame, 2 ahead, then a loss", {{10, 10}, {12, 10}, {11, 11}, {13, 13}}, {12}},
      {"a copy 256 ahead hides no loss", {{10, 10}, {266, 10}, {12, 12}}, {11}},
  };
  uint32_t uid = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++uid;  // a user of its own per case
    protocol::PUsersStreamInfoRes list;
    list.streams.push_back({uid, 0, now()});
    pm().updateUsersStreamInfo(list, 0, 0);
    std::set<uint16_t> asked;
    for (const Frame& f : c.frames) {
      SAudioFrame frame;
      frame.uid = uid;
      frame.seq = f.seq;
      frame.mediaTs = f.stampOf * 960u;
      frame.codec = 1;
      frame.frameFlag = 1;
      frame.sourceKind = SOURCE_KIND_VUR;
      frame.recvTs = static_cast<int64_t>(now());
      frame.payload = "audio";
      pm().onFilterAudioFrame(frame);
      std::set<uint16_t> seqs;
      pm().getAudioResendList(uid, 0, seqs);
      asked.insert(seqs.begin(), seqs.end());
      advance(20);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(PeerTransportTest, ReliableStreamGapsAreNakedAndHeldMessagesDeliveredInOrder) {
  for (uint32_t seq : {1u, 3u}) {
    data_stream_packet_t m;
    m.uid = 9;
    m.seq = seq;
    m.streamId = 0x8001;
    m.recvTs = static_cast<int64_t>(now());
    m.payload = "m" + std::to_string(seq);
    pm().onFilterDataStreamPacket(m);
  }
  advance(200);
  ASSERT_FALSE(services_.naks.empty());
  EXPECT_EQ(services_.naks[0].seqs, (std::vector<uint32_t>{2}));
  EXPECT_EQ(services_.naks[0].peerUid, 9u);
  data_stream_rexferred_packet_t two;
  two.uid = 9;
  two.seq = 2;
  two.streamId = 0x8001;
  two.payload = "m2";
  pm().onFilterDataStreamRexferredPacket(two);
  std::vector<std::string> delivered;
  for (const std::string& e : host_.events)
    if (e.rfind("onStreamMessage 9 32769 ", 0) == 0) delivered.push_back(e.substr(24));
  EXPECT_EQ(delivered, (std::vector<std::string>{"m2", "m3"}));
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavro
