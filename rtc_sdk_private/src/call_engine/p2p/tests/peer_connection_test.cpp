// One peer link against a peer played by hand over loopback, and two links
// against each other, on the manual clock.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rtc_sdk_private/src/call_engine/p2p/peer_connection.h"
#include "rtc_sdk_private/src/call_engine/p2p/tests/p2p_fixture.h"
#include "rtc_sdk_private/src/call_engine/tests/log_lines.h"

namespace tavro {
namespace rtc {
namespace {

using p2p_test::LoopbackCall;
using p2p_test::RawPeer;
using protocol::IcePeer;

struct IceEvents : sigslot::has_slots<> {
  explicit IceEvents(CallContext::SignalCollection& s) { s.icePeerEvent.connect(this, &IceEvents::on); }
  void on(const signal::IcePeerEventData& e) {
    events.push_back(e.event);
    reasons.push_back(e.reason);
    servers.push_back(e.stunServers);
  }
  std::vector<uint32_t> events;
  std::vector<std::string> reasons;
  std::vector<std::unordered_set<std::string>> servers;
};

IcePeer candidates(uint32_t uid, const commons::ip::sockaddr_t& lan, const commons::ip::sockaddr_t& wan) {
  IcePeer p;
  p.uid = uid;
  p.addresses.push_back(IcePeer::AddressInfo{lan, false});
  p.addresses.push_back(IcePeer::AddressInfo{wan, true});
  return p;
}

// The local side: a call (uid 1), its socket and one link to peer 2.
struct Side {
  Side() : events(call.callSignals) {
    socket = call.makeSocket([this](commons::udp_server_base* s, const commons::ip::sockaddr_t& from,
                                    commons::unpacker& u, uint16_t service, uint16_t uri) {
      if (link) link->onPacket(s, from, u, service, uri);
    });
    call.peerTable.onlinePeers.insert(2);
    PeerConnection::Callbacks cb;
    cb.onTimeout = [this](uint32_t uid) {
      timeouts.push_back(uid);
      link.reset();  // the owner's way: destroyed inside the call
    };
    link.reset(new PeerConnection(call, *socket, std::move(cb), 20, 2));
  }
  commons::ip::sockaddr_t local() const {
    return commons::ip::to_address("127.0.0.1", ntohs(socket->local_address().sin.sin_port));
  }
  // The peer answers the link's last touch after `delay` ms of the clock.
  bool answerTouch(RawPeer& peer, uint64_t delay, uint32_t peerDataSetVersion = 0) {
    protocol::PPeerTouchReq req;
    if (!call.pump([&] { return peer.last(&req); }, 2000)) return false;
    call.manualClock.advance(delay);
    protocol::PPeerTouchRes res;
    res.cid = 7;
    res.uid = 1;
    res.echoedTs = req.ts;
    res.responderUid = 2;
    res.peerDataSetVersion = peerDataSetVersion;
    peer.got.clear();
    const size_t before = touchResponses();
    return peer.send(local(), res) && call.pump([&] { return touchResponses() > before; }, 2000);
  }
  size_t touchResponses() const { return link ? link->qos().data(P2PQos::kTotal).rxPackets : 0; }

  LoopbackCall call;
  IceEvents events;
  std::unique_ptr<commons::udp_server_base> socket;
  std::vector<uint32_t> timeouts;
  std::unique_ptr<PeerConnection> link;
};

TEST(PeerConnection, RttIsTheMeanOfTheFourSmallestOfTheLastEight) {
  PeerConnection::Connection c;
  for (uint16_t s : {10, 20, 30, 40, 50}) c.updateRtt(s);
  EXPECT_EQ(c.rtt, 25);
  for (int i = 0; i < 8; ++i) c.updateRtt(100);
  EXPECT_EQ(c.rttSamples.size(), 8u);
  EXPECT_EQ(c.rtt, 100);
}

TEST(PeerConnection, LanCandidatesGoFirstAndANeverHeardAddressExpiresThenTheLinkTimesOutOnce) {
  Side side;
  RawPeer dead;
  ASSERT_TRUE(dead.ok());
  const commons::ip::sockaddr_t a = dead.address();
  side.link->updateIcePeer(candidates(2, a, a), "127.0.0.1:3478");
  ASSERT_EQ(side.link->connections().size(), 2u);  // the same address as LAN and as WAN
  EXPECT_FALSE(side.link->connections().front().isWan);
  EXPECT_TRUE(side.link->hasTouchTimer());
  ASSERT_TRUE(side.call.pump([&] { return dead.count(200, 1) == 2; }));
  // Nothing new: no touch.
  side.link->updateIcePeer(candidates(2, a, a), "127.0.0.1:3478");
  side.call.pumpFor(20);
  EXPECT_EQ(dead.count(200, 1), 2u);
  EXPECT_EQ(side.link->getActiveLinkCount(), 0u);
  video_packet_t v;
  EXPECT_EQ(side.link->sendVideoPacket(v), -3);
  side.call.advance(4000, 100);
  ASSERT_TRUE(side.link);
  EXPECT_EQ(side.link->connections().size(), 2u);
  side.call.advance(2000, 100);  // the round at 6000 ms is the first past 4500
  EXPECT_FALSE(side.link);
  EXPECT_EQ(side.timeouts, (std::vector<uint32_t>{2}));
  EXPECT_EQ(side.events.events, (std::vector<uint32_t>{1}));
  EXPECT_EQ(side.events.reasons, (std::vector<std::string>{"Timedout"}));
}

TEST(PeerConnection, AValidTouchAnswerConnectsAndARemappedWanPortKeepsItsRtt) {
  Side side;
  RawPeer peer, moved;
  ASSERT_TRUE(peer.ok() && moved.ok());
  side.link->updateIcePeer(candidates(2, p2p_test::v4("127.0.0.2", 9), peer.address()), "127.0.0.1:3478");
  ASSERT_TRUE(side.answerTouch(peer, 30));
  ASSERT_TRUE(side.link->isConnected());
  EXPECT_EQ(side.events.events, (std::vector<uint32_t>{0}));
  EXPECT_EQ(side.events.servers[0], (std::unordered_set<std::string>{"127.0.0.1:3478"}));
  EXPECT_EQ(side.link->getRtt(), 30);
  EXPECT_EQ(side.call.peerTable.p2pDelays.back(), std::make_pair(2u, uint16_t{15}));
  // The capability request went out with the connection.
  ASSERT_TRUE(side.call.pump([&] { return peer.count(200, 4) == 1; }));
  // The NAT moves the peer to another port: the WAN address follows, RTT kept.
  protocol::PPeerSyncDataSet ds;
  ds.uid = 2;
  ASSERT_TRUE(moved.send(side.local(), ds));
  ASSERT_TRUE(side.call.pump([&] { return side.link->ownTheConnection(moved.address()); }));
  EXPECT_FALSE(side.link->ownTheConnection(peer.address()));
  EXPECT_EQ(side.link->connections().size(), 2u);
  EXPECT_EQ(side.link->connections().back().rtt, 30);
  EXPECT_EQ(side.link->getRtt(), 30);
}

// On a LAN the answer comes within the millisecond of its touch: the
// address still gets an RTT, so the link has an active address to offer for
// the start.
TEST(PeerConnection, AnAnswerInTheSameMillisecondGivesAnRttOfOne) {
  Side side;
  RawPeer peer;
  ASSERT_TRUE(peer.ok());
  side.link->updateIcePeer(candidates(2, p2p_test::v4("127.0.0.2", 9), peer.address()), "127.0.0.1:3478");
  ASSERT_TRUE(side.answerTouch(peer, 0));
  ASSERT_TRUE(side.link->isConnected());
  EXPECT_EQ(side.link->getRtt(), 1);
  IcePeer active;
  EXPECT_TRUE(side.link->getActiveIcePeer(active));
}

TEST(PeerConnection, TheWantedStreamTypeSwitchesOnceAndSelectsWhatIsSent) {
  Side side;
  RawPeer peer;
  ASSERT_TRUE(peer.ok());
  side.link->updateIcePeer(candidates(2, peer.address(), peer.address()), "s");
  ASSERT_TRUE(side.answerTouch(peer, 5));
  auto dataSet = [&](uint32_t version, uint32_t bits) {
    protocol::PPeerSyncDataSet ds;
    ds.uid = 2;
    ds.version = version;
    ds.subscription = bits;
    const size_t before = side.link->qos().data(P2PQos::kTotal).rxPackets;
    ASSERT_TRUE(peer.send(side.local(), ds));
    ASSERT_TRUE(side.call.pump([&] { return side.link->qos().data(P2PQos::kTotal).rxPackets > before; }));
  };
  dataSet(1, 4);  // video of type 0
  dataSet(2, 2);  // type 1
  dataSet(3, 3);  // type 1 again, with audio
  dataSet(3, 4);  // not newer: ignored
  EXPECT_EQ(side.call.keyFrameRequests, (std::vector<std::pair<uint32_t, int>>{{2, 0}, {2, 1}}));
  EXPECT_EQ(side.link->peerDataSetFlags(), 3u);
  // Before a packet of the wanted type passed, the other type goes too.
  video_packet_t high;
  high.streamType = 0;
  high.payload = "h";
  video_packet_t low;
  low.streamType = 1;
  low.payload = "l";
  EXPECT_EQ(side.link->sendVideoPacket(high), 0);
  EXPECT_EQ(side.link->sendVideoPacket(low), 0);
  EXPECT_EQ(side.link->sendVideoPacket(high), 0);
  EXPECT_EQ(high.payload, "h");  // the payload comes back
  ASSERT_TRUE(side.call.pump([&] { return peer.count(1, 103) == 2; }));
  side.call.pumpFor(20);
  EXPECT_EQ(peer.count(1, 103), 2u);  // the old format before the capabilities
  EXPECT_EQ(side.link->qos().data(P2PQos::kVideo).txPackets, 2u);
}

TEST(PeerConnection, MediaOfAnotherUidOrCallIsDroppedAndTheRestDeliveredAsPeerMedia) {
  Side side;
  RawPeer peer;
  ASSERT_TRUE(peer.ok());
  side.call.params.setBool("rtc.audio.enabled", true);
  side.link->updateIcePeer(candidates(2, peer.address(), peer.address()), "s");
  ASSERT_TRUE(side.answerTouch(peer, 5));
  struct Case {
    uint32_t cid, uid;
    bool delivered;
  } cases[] = {{7, 99, false}, {8, 2, false}, {7, 2, true}};
  size_t delivered = 0;
  for (const Case& c : cases) {
    protocol::PAudioData_v2 a;
    a.cid = c.cid;
    a.uid = c.uid;
    a.payload = "voice";
    ASSERT_TRUE(peer.send(side.local(), a));
    side.call.pumpFor(30);
    if (c.delivered) ++delivered;
    EXPECT_EQ(side.call.log.audio.size(), delivered) << c.cid << "/" << c.uid;
  }
  ASSERT_EQ(side.call.log.audio.size(), 1u);
  EXPECT_EQ(side.call.log.audio[0].sourceKind, SOURCE_KIND_PEER);
  EXPECT_EQ(side.call.log.audio[0].linkId, 20);
  EXPECT_EQ(side.call.log.audio[0].payload, "voice");
  // A touch of another uid gets no answer.
  protocol::PPeerTouchReq t;
  t.cid = 7;
  t.uid = 3;
  ASSERT_TRUE(peer.send(side.local(), t));
  side.call.pumpFor(30);
  EXPECT_EQ(peer.count(200, 2), 0u);
  t.uid = 2;
  ASSERT_TRUE(peer.send(side.local(), t));
  ASSERT_TRUE(side.call.pump([&] { return peer.count(200, 2) == 1; }));
}

// Whoever reaches the socket can send these as often as it likes: each
// kind's line comes once, then once a second with the count left out.
TEST(PeerConnection, RecordsAnyoneCanRepeatAreLoggedOnceASecond) {
  call_engine_test::LogLines lines;
  Side side;
  RawPeer peer;
  ASSERT_TRUE(peer.ok());
  side.link->updateIcePeer(candidates(2, peer.address(), peer.address()), "s");
  ASSERT_TRUE(side.answerTouch(peer, 5));
  protocol::PAudioData_v2 otherUid;
  otherUid.cid = 7;
  otherUid.uid = 99;
  protocol::PPeerTouchReq touch;
  touch.cid = 7;
  touch.uid = 3;
  protocol::PPeerTouchRes answer;
  answer.cid = 7;
  answer.uid = 5;
  answer.responderUid = 2;
  protocol::PVideoRexferReq4 rexfer;
  rexfer.cid = 7;
  rexfer.uid = 2;
  const struct {
    const char* line;
    const char* more;
    const commons::packet& record;
  } rows[] = {
      {"dropped uri", "(19 more dropped since the last line)", otherUid},
      {"received invalid touch", "(19 more dropped since the last line)", touch},
      {"invalid touchres", "(19 more dropped since the last line)", answer},
      {"P2P not support video rexfer now!", "(19 more requests since the last line)", rexfer},
  };
  std::map<std::string, size_t> counted;  // lines with each count so far
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(peer.send(side.local(), r.record));
    side.call.pumpFor(30);
    EXPECT_EQ(lines.count(r.line), 1u);
    side.call.run(1000);
    ASSERT_TRUE(side.link);
    ASSERT_TRUE(peer.send(side.local(), r.record));
    side.call.pumpFor(30);
    EXPECT_EQ(lines.count(r.line), 2u);
    EXPECT_EQ(lines.count(r.more), ++counted[r.more]);
  }
}

TEST(PeerConnection, TwoLinksConnectExchangeCapabilitiesAndCarryVideo) {
  LoopbackCall a(1), b(2);
  std::unique_ptr<PeerConnection> la, lb;
  auto sa = a.makeSocket([&](commons::udp_server_base* s, const commons::ip::sockaddr_t& f, commons::unpacker& u,
                             uint16_t sv, uint16_t ur) { la->onPacket(s, f, u, sv, ur); });
  auto sb = b.makeSocket([&](commons::udp_server_base* s, const commons::ip::sockaddr_t& f, commons::unpacker& u,
                             uint16_t sv, uint16_t ur) { lb->onPacket(s, f, u, sv, ur); });
  a.peerTable.streamFlags[2] = 4;  // a wants b's high video
  b.peerTable.streamFlags[1] = 4;
  la.reset(new PeerConnection(a, *sa, {}, 20, 2));
  lb.reset(new PeerConnection(b, *sb, {}, 20, 1));
  const auto addrA = commons::ip::to_address("127.0.0.1", ntohs(sa->local_address().sin.sin_port));
  const auto addrB = commons::ip::to_address("127.0.0.1", ntohs(sb->local_address().sin.sin_port));
  auto both = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      // Each side's clock moves after it ran, so every answer is at least
      // 1 ms after its request.
      a.pumpFor(1);
      a.manualClock.advance(1);
      b.pumpFor(1);
      b.manualClock.advance(1);
      if (done()) return true;
    }
    return false;
  };
  la->updateIcePeer(candidates(2, addrB, addrB), "s");
  lb->updateIcePeer(candidates(1, addrA, addrA), "s");
  b.manualClock.advance(1);  // b's first touch is answered after it was sent
  ASSERT_TRUE(both([&] { return la->isConnected() && lb->isConnected() && la->getRtt() && lb->getRtt(); }));
  // The data sets and the capabilities cross.
  ASSERT_TRUE(both([&] { return la->sdp().IsSupportVideo4() && lb->peerDataSetFlags() == 4; }));
  video_packet_t v;
  v.streamType = 0;
  v.payload = "frame";
  EXPECT_EQ(lb->sendVideoPacket(v), 0);
  ASSERT_TRUE(both([&] { return a.log.video.size() == 1; }));
  EXPECT_EQ(a.log.video[0].sourceKind, SOURCE_KIND_PEER);
  EXPECT_EQ(a.log.video[0].uid, 2u);
  EXPECT_EQ(a.log.video[0].payload, "frame");
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
