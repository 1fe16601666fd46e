// The direct-path controller over loopback: one or two controllers, the
// STUN stand-in, the manual clock; an injected socket loses media one way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "rtc_sdk_private/src/call_engine/p2p/p2p_controller.h"
#include "rtc_sdk_private/src/call_engine/p2p/tests/p2p_fixture.h"

namespace tavro {
namespace rtc {
namespace {

using p2p_test::LoopbackCall;
using test_support::StunStandIn;

// The real socket, but every `dropEvery`-th media datagram (service 1) it
// sends is lost on the way; `onSend` sees every packet sent.
class LossySocket : public commons::udp_server_base {
 public:
  LossySocket(commons::udp_server_base* inner, std::shared_ptr<std::atomic<int>> dropEvery,
              std::function<void(const commons::packet&)> onSend)
      : inner_(inner), dropEvery_(std::move(dropEvery)), onSend_(std::move(onSend)) {}
  void close() override { inner_->close(); }
  void set_port_allocator(std::shared_ptr<commons::port_allocator>& a) override { inner_->set_port_allocator(a); }
  void set_proxy_server(const commons::socks5_client* p) override { inner_->set_proxy_server(p); }
  void set_callbacks(commons::udp_server_callbacks&& cb) override { inner_->set_callbacks(std::move(cb)); }
  bool bind(int family, const std::string& ip, unsigned short port, unsigned long tries) override {
    return inner_->bind(family, ip, port, tries);
  }
  int send_message(const commons::ip::sockaddr_t& to, const commons::packet& pk) override {
    unsigned long sent = 0;
    return send_message(to, pk, sent);
  }
  int send_message(const commons::ip::sockaddr_t& to, const commons::packet& pk, unsigned long& sent) override {
    onSend_(pk);
    const int n = dropEvery_->load();
    if (pk.service_id == 1 && n > 0 && ++media_ % n == 0) {
      sent = commons::packed_bytes(pk).size();
      return 0;
    }
    return inner_->send_message(to, pk, sent);
  }
  int send_buffer(const commons::ip::sockaddr_t& to, const char* d, unsigned long n) override {
    return inner_->send_buffer(to, d, n);
  }
  const commons::ip::sockaddr_t& local_address() const override { return inner_->local_address(); }
  bool binded() const override { return inner_->binded(); }
  int set_socket_buffer_size(int bytes) override { return inner_->set_socket_buffer_size(bytes); }

 private:
  std::unique_ptr<commons::udp_server_base> inner_;
  std::shared_ptr<std::atomic<int>> dropEvery_;
  std::function<void(const commons::packet&)> onSend_;
  int media_ = 0;
};

// A call whose socket factory is injectable: lossy sends, or none at all;
// the manual time of each STUN login it sent.
struct InjectedCall : LoopbackCall {
  explicit InjectedCall(uint32_t uid) : LoopbackCall(uid) {
    const commons::io_engine_factory* real = LoopbackCall::ioEngineFactory();
    factory = *real;
    auto creator = real->udp_server_creator;
    auto drop = dropEvery;
    auto onSend = [this](const commons::packet& pk) {
      if (pk.service_id == protocol::kStunService && pk.uri == protocol::PStunLoginReq::kUri)
        loginsSentAt.push_back(manualClock.steadyMs());
    };
    factory.udp_server_creator = [creator, drop, onSend](commons::io_engine_base* e,
                                                         commons::udp_server_callbacks&& cb) {
      return static_cast<commons::udp_server_base*>(new LossySocket(creator(e, std::move(cb)), drop, onSend));
    };
    params.setBool("rtc.try_p2p_only_once", true);
  }
  const commons::io_engine_factory* ioEngineFactory() override { return noSockets ? nullptr : &factory; }
  commons::io_engine_factory factory;
  std::shared_ptr<std::atomic<int>> dropEvery = std::make_shared<std::atomic<int>>(0);
  bool noSockets = false;
  std::vector<uint64_t> loginsSentAt;
};

signal::APEventData stunAnswer(const std::vector<uint16_t>& ports, uint16_t flag = 2, int error = 0) {
  signal::APEventData e;
  e.flag = flag;
  e.errorCode = error;
  e.localWanIp = "127.0.0.1";
  for (uint16_t p : ports) {
    protocol::general_address_info g;
    g.ip = "127.0.0.1";
    g.port = p;
    g.ticket = "t";
    e.addresses.push_back(g);
  }
  return e;
}

struct Signals : sigslot::has_slots<> {
  explicit Signals(CallContext::SignalCollection& s) {
    s.p2pStarted.connect(this, [this](uint32_t t, const std::string&) { starts.push_back(t); });
    s.p2pStopped.connect(this, [this](const std::string& r) { stops.push_back(r); });
    s.inCallAddressRequest.connect(this, [this]() { ++addressRequests; });
    s.icePeerConnected.connect(this,
                               [this](uint32_t uid, const commons::ip::sockaddr_t*) { connected.push_back(uid); });
  }
  std::vector<uint32_t> starts;
  std::vector<std::string> stops;
  std::vector<uint32_t> connected;
  int addressRequests = 0;
};

// One side of a call: controller, its call and its recorders.
struct Member {
  explicit Member(uint32_t uid, uint32_t other) : call(uid), signals(call.callSignals) {
    call.peerTable.onlinePeers.insert(other);
    call.peerTable.streamFlags[other] = 5;  // audio and high video from the other
    controller.reset(new P2PController2(call, callbacks));
  }
  InjectedCall call;
  ConnectionCallbacks callbacks;
  Signals signals;
  std::unique_ptr<P2PController2> controller;
};

// Runs both members' clocks and loops together, 10 ms per step.
bool runBoth(Member& a, Member& b, uint64_t ms, const std::function<bool()>& until = nullptr) {
  for (uint64_t t = 0; t < ms; t += 10) {
    a.call.pumpFor(1);
    a.call.manualClock.advance(10);
    b.call.pumpFor(1);
    b.call.manualClock.advance(10);
    if (until && until()) return true;
  }
  return !until;
}

size_t countFrom(const StunStandIn& s, uint16_t uri, uint32_t uid) {
  size_t n = 0;
  for (const StunStandIn::Arrival& a : s.arrivals()) n += a.uri == uri && a.uid == uid;
  return n;
}

TEST(P2PController, ASilentServerGetsElevenLoginsWithResendsAndIsGivenUpAtThreeSeconds) {
  struct Case {
    int strategy;
    size_t logins;
  } cases[] = {{2, 11}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy);
    StunStandIn server;
    ASSERT_TRUE(server.ok());
    server.setSilent(true);
    Member m(1, 2);
    m.call.setLoginStrategy(c.strategy);
    m.call.callSignals.apEvent(stunAnswer({server.port()}));
    ASSERT_EQ(m.controller->stunClients().size(), 1u);
    EXPECT_EQ(m.controller->stunClients().front()->linkId(), 10);
    // The manual time of each login as it was sent, from the start; every
    // one reaches the server.
    const uint64_t start = m.call.manualClock.steadyMs();
    uint64_t gone = 0;
    for (uint64_t t = 0; t < 4000 && !gone; t += 100) {
      m.call.advance(100, 100);
      if (m.controller->stunClients().empty()) gone = t + 100;
    }
    EXPECT_EQ(gone, 3000u);
    ASSERT_TRUE(StunStandIn::waitUntil([&] { return server.count(1) == c.logins; }, 2000));
    std::vector<uint64_t> at;
    for (uint64_t sent : m.call.loginsSentAt) at.push_back(sent - start);
    if (c.strategy == 1) {
      ASSERT_EQ(at.size(), 2u);
      EXPECT_GE(at[1] - 0, 1500u);
      EXPECT_LE(at[1] - 0, 2000u);
    } else {
      // Resends every 200 ms to 1800, the second attempt at 1500.
      EXPECT_EQ(std::count(at.begin(), at.end(), 1500u), 1);
      EXPECT_EQ(at.back(), 1800u);
    }
    EXPECT_EQ(m.controller->selector().failed().size(), 1u);
    EXPECT_GE(m.signals.addressRequests, 1);
  }
}

TEST(P2PController, ThreeStunAddressesGiveTwoClientsAndNoSocketGivesMinusThirteen) {
  StunStandIn s1, s2, s3;
  Member m(1, 2);
  m.call.callSignals.apEvent(stunAnswer({s1.port()}, 0));  // no flag 2: only the WAN text
  EXPECT_TRUE(m.controller->stunClients().empty());
  m.call.callSignals.apEvent(stunAnswer({s1.port(), s2.port(), s3.port()}, 2, 1));  // an error
  EXPECT_TRUE(m.controller->stunClients().empty());
  s2.setLoginCode(3);
  m.call.callSignals.apEvent(stunAnswer({s1.port(), s2.port(), s3.port()}));
  ASSERT_EQ(m.controller->stunClients().size(), 2u);
  EXPECT_EQ(m.controller->stunClients().back()->linkId(), 11);
  EXPECT_EQ(commons::ip::to_string(m.controller->stunClients().front()->address()),
            "127.0.0.1:" + std::to_string(s1.port()));
  // The second refuses: that client goes inside its event and the third
  // server takes its place.
  ASSERT_TRUE(m.call.pump(
      [&] {
        return m.controller->stunClients().size() == 2 &&
               m.controller->stunClients().back()->address().sin.sin_port == htons(s3.port());
      },
      2000));
  EXPECT_EQ(m.controller->selector().failed().size(), 1u);

  InjectedCall bare(3);
  bare.noSockets = true;
  ConnectionCallbacks cb;
  P2PController2 c(bare, cb);
  EXPECT_FALSE(c.hasSocket());
  EXPECT_EQ(c.joinStunServer(), -13);
  video_packet_t v;
  EXPECT_EQ(c.sendVideoPacket(v), -3);
}

// Two members connected through one stand-in, started with `threshold`.
struct Pair {
  explicit Pair(uint32_t threshold) : a(1, 2), b(2, 1) {
    server.setStart(threshold, "L");
    a.call.callSignals.apEvent(stunAnswer({server.port()}));
    b.call.callSignals.apEvent(stunAnswer({server.port()}));
  }
  bool startBoth() {
    return runBoth(a, b, 6000, [&] { return !a.signals.starts.empty() && !b.signals.starts.empty(); });
  }
  PeerConnection& linkOf(Member& m) { return *m.controller->peers().front(); }
  StunStandIn server;
  Member a, b;
};

TEST(P2PController, TwoMembersConnectStartAndSendVideoDirectly) {
  Pair p(10);
  // Both links are up within one touch round of the later one's birth.
  ASSERT_TRUE(runBoth(p.a, p.b, 3000,
                      [&] { return !p.a.controller->peers().empty() && !p.b.controller->peers().empty(); }));
  const uint64_t born = p.a.call.manualClock.steadyMs();
  ASSERT_TRUE(runBoth(p.a, p.b, 3000, [&] { return p.linkOf(p.a).isConnected() && p.linkOf(p.b).isConnected(); }));
  EXPECT_LT(p.a.call.manualClock.steadyMs() - born, 2000u);
  ASSERT_TRUE(p.startBoth());
  ASSERT_EQ(p.a.controller->peers().size(), 1u);
  EXPECT_EQ(p.linkOf(p.a).linkId(), 20);
  EXPECT_EQ(p.a.signals.connected, (std::vector<uint32_t>{2}));
  EXPECT_EQ(p.a.signals.starts, (std::vector<uint32_t>{10}));
  EXPECT_TRUE(p.a.controller->isReady());
  EXPECT_EQ(p.a.controller->label(), "L");
  EXPECT_EQ(p.a.call.log.linkStatus.front(), std::make_pair(20, 0));
  // The capabilities have crossed by now: the current video format.
  ASSERT_TRUE(runBoth(p.a, p.b, 2000, [&] { return p.linkOf(p.a).sdp().IsSupportVideo4(); }));
  video_packet_t v;
  v.streamType = 0;
  v.packetCount = 300;  // the compact format would carry 44
  v.payload = "frame";
  EXPECT_EQ(p.a.controller->sendVideoPacket(v), 0);
  EXPECT_EQ(v.payload, "frame");
  ASSERT_TRUE(runBoth(p.a, p.b, 1000, [&] { return p.b.call.log.video.size() == 1; }));
  EXPECT_EQ(p.b.call.log.video[0].sourceKind, SOURCE_KIND_PEER);
  EXPECT_EQ(p.b.call.log.video[0].packetCount, 300);
  EXPECT_GT(p.a.controller->videoTxBytes(), 0u);
  EXPECT_GT(p.b.controller->videoRxBytes(), 0u);
  EXPECT_EQ(p.a.controller->transportBytes(1, true), p.a.controller->videoTxBytes());
  std::list<PeerP2PStat> stats;
  EXPECT_TRUE(p.a.controller->getQosStats(stats));
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats.front().uid, 2u);
  EXPECT_GT(p.a.controller->getActiveLinkCount(), 0);
}

// Sends 1000 audio packets from a at once with every fifth lost (a loss of
// 20 whatever few control packets share the window), and lets the touch
// answers measure it; the largest loss a saw.
uint16_t lossyAudio(Pair& p) {
  EXPECT_TRUE(runBoth(p.a, p.b, 3000, [&] { return (p.linkOf(p.a).peerDataSetFlags() & 1) != 0; }));
  *p.a.call.dropEvery = 5;
  for (int i = 0; i < 1000; ++i) {
    audio_packet_t pk;
    pk.seq = static_cast<uint32_t>(i);
    pk.payload = "voice";
    EXPECT_EQ(p.a.controller->sendAudioPacket(pk), 0) << i;
  }
  *p.a.call.dropEvery = 0;
  uint16_t peak = 0;
  runBoth(p.a, p.b, 4500, [&] {
    if (!p.a.controller->peers().empty())
      peak = std::max(peak, p.linkOf(p.a).getPeerP2PStat().total.txLost);
    return false;
  });
  return peak;
}

// A new WAN port of b at the stand-in: a's STUN client reports new
// candidates (event 1), which tries a start again.
void newCandidates(Pair& p, uint16_t port) { p.server.setReportedWanPort(2, port); }

TEST(P2PController, LossAboveTheThresholdStopsAndEqualLossKeepsIt) {
  {
    Pair p(19);
    ASSERT_TRUE(p.startBoth());
    EXPECT_EQ(lossyAudio(p), 20);
    EXPECT_EQ(p.a.signals.stops, (std::vector<std::string>{"Stop P2P since lost exceeds threshold"}));
    EXPECT_FALSE(p.a.controller->isReady());
    audio_packet_t pk;
    EXPECT_EQ(p.a.controller->sendAudioPacket(pk), -3);
    // Only once: new candidates bring no new start after a loss stop.
    newCandidates(p, 40001);
    runBoth(p.a, p.b, 4000);
    EXPECT_EQ(p.a.signals.starts.size(), 1u);
  }
  {
    Pair p(20);
    ASSERT_TRUE(p.startBoth());
    EXPECT_EQ(lossyAudio(p), 20);
    EXPECT_TRUE(p.a.signals.stops.empty());
    EXPECT_TRUE(p.a.controller->isReady());
  }
}

TEST(P2PController, AfterALossStopANewStartNeedsTheOnlyOnceParameterOff) {
  Pair p(10);
  p.a.call.params.setBool("rtc.try_p2p_only_once", false);
  ASSERT_TRUE(p.startBoth());
  lossyAudio(p);
  ASSERT_EQ(p.a.signals.stops.size(), 1u);
  newCandidates(p, 40001);
  ASSERT_TRUE(runBoth(p.a, p.b, 4000, [&] { return p.a.signals.starts.size() == 2; }));
}

TEST(P2PController, AZeroThresholdStartsButIsNotReady) {
  Pair p(0);
  ASSERT_TRUE(p.startBoth());
  EXPECT_TRUE(p.a.controller->started());
  EXPECT_FALSE(p.a.controller->isReady());
  audio_packet_t pk;
  EXPECT_EQ(p.a.controller->sendAudioPacket(pk), -3);
  runBoth(p.a, p.b, 3000);
  EXPECT_EQ(p.a.signals.starts.size(), 1u);
  EXPECT_TRUE(p.a.signals.stops.empty());
}

TEST(P2PController, ResetsOfflinePeersAndANewPortOfAKnownPeer) {
  Pair p(10);
  ASSERT_TRUE(p.startBoth());
  // Mobile to mobile: nothing.
  p.a.call.callSignals.networkChanged(false, 4, 5);
  EXPECT_TRUE(p.a.controller->isReady());
  // Offline as audience keeps the link; quitting removes it.
  p.a.call.callSignals.peerOffline(2, "", 2);
  EXPECT_EQ(p.a.controller->peers().size(), 1u);
  p.a.call.callSignals.peerOffline(2, "", 0);
  EXPECT_TRUE(p.a.controller->peers().empty());
  // New candidates bring the link back with a fresh id.
  newCandidates(p, 40001);
  ASSERT_TRUE(runBoth(p.a, p.b, 3000, [&] { return p.a.controller->peers().size() == 1; }));
  EXPECT_EQ(p.linkOf(p.a).linkId(), 20);

  // A touch from a new port of peer 2 reaches its link, read whole.
  p2p_test::RawPeer moved;
  protocol::PPeerTouchReq t;
  t.cid = 7;
  t.uid = 2;
  ASSERT_TRUE(moved.ok());
  ASSERT_TRUE(p.linkOf(p.a).connections().size() > 0);
  // The controller's socket port is the one the peer link's answers come from.
  commons::ip::sockaddr_t to{};
  for (const StunStandIn::Arrival& x : p.server.arrivals())
    if (x.uri == 1 && x.uid == 1) to = commons::ip::to_address("127.0.0.1", ntohs(x.port));
  ASSERT_TRUE(moved.send(to, t));
  ASSERT_TRUE(runBoth(p.a, p.b, 1000, [&] { return moved.count(200, 2) == 1; }));
  EXPECT_TRUE(p.linkOf(p.a).ownTheConnection(moved.address()));
  // A short touch claiming to be one is not read past its end.
  protocol::PStunQuitReq shortOne;
  shortOne.service_id = 200;
  shortOne.uri = 1;
  p2p_test::RawPeer other;
  const uint64_t strangers = p.a.controller->otherSourceDatagrams();
  ASSERT_TRUE(other.send(to, shortOne));
  ASSERT_TRUE(runBoth(p.a, p.b, 1000, [&] { return p.a.controller->otherSourceDatagrams() == strangers + 1; }))
      << p.a.controller->otherSourceDatagrams() << " after " << strangers;
  EXPECT_FALSE(p.linkOf(p.a).ownTheConnection(other.address()));
  // A media record from an address no link owns is counted, not taken.
  protocol::PVideoData4 video;
  video.uid = 2;
  video.payload = "frame";
  const size_t taken = p.a.call.log.video.size();
  ASSERT_TRUE(other.send(to, video));
  ASSERT_TRUE(runBoth(p.a, p.b, 1000, [&] { return p.a.controller->otherSourceDatagrams() == strangers + 2; }));
  EXPECT_EQ(p.a.call.log.video.size(), taken);

  // Type 2 to type 1: everything goes, ids start over.
  p.a.call.log.linkStatus.clear();
  p.a.call.callSignals.networkChanged(false, 2, 1);
  EXPECT_FALSE(p.a.controller->started());
  EXPECT_TRUE(p.a.controller->stunClients().empty());
  EXPECT_TRUE(p.a.controller->peers().empty());
  EXPECT_EQ(p.a.controller->selector().size(), 0u);
  EXPECT_FALSE(p.a.controller->socketBound());
  EXPECT_EQ(p.a.call.log.linkStatus, (std::vector<std::pair<int, int>>{{-1, 20}}));
  p.a.call.callSignals.apEvent(stunAnswer({p.server.port()}));
  ASSERT_EQ(p.a.controller->stunClients().size(), 1u);
  EXPECT_EQ(p.a.controller->stunClients().front()->linkId(), 10);
  newCandidates(p, 40002);
  ASSERT_TRUE(runBoth(p.a, p.b, 3000, [&] { return p.a.controller->peers().size() == 1; }));
  EXPECT_EQ(p.linkOf(p.a).linkId(), 20);
}

TEST(P2PController, APeerGoneSilentTimesOutItsLinkInsideTheTimeoutAndStopsTheMode) {
  Pair p(10);
  ASSERT_TRUE(p.startBoth());
  std::vector<std::pair<uint32_t, std::string>> gone;
  struct Recorder : sigslot::has_slots<> {
  } recorder;
  p.a.call.callSignals.p2pPeerDisconnected.connect(
      &recorder, [&](uint32_t uid, const std::string& reason) { gone.emplace_back(uid, reason); });
  p.b.controller.reset();  // b's socket closes: a hears nothing more
  for (int i = 0; i < 80 && !p.a.controller->peers().empty(); ++i) {
    p.a.call.advance(100, 50);
    p.a.call.pumpFor(1);
  }
  EXPECT_TRUE(p.a.controller->peers().empty());
  EXPECT_EQ(gone, (std::vector<std::pair<uint32_t, std::string>>{{2, "Timedout"}}));
  EXPECT_EQ(p.a.call.log.linkStatus.back(), std::make_pair(20, 11));
  p.a.call.advance(1000, 100);
  EXPECT_EQ(p.a.signals.stops, (std::vector<std::string>{"Stop P2P since some peer is not available with P2P"}));
  video_packet_t v;
  EXPECT_EQ(p.a.controller->sendVideoPacket(v), -3);
}

TEST(P2PController, TwentyOneOpenTouchesEndTheClientInsideItsEvent) {
  StunStandIn server;
  ASSERT_TRUE(server.ok());
  Member m(1, 2);
  m.call.callSignals.apEvent(stunAnswer({server.port()}));
  ASSERT_TRUE(m.call.pump([&] { return m.controller->stunClients().front()->joined(); }, 2000));
  server.setTouchAck(false);
  for (int i = 0; i < 25 && !m.controller->stunClients().empty(); ++i) {
    m.call.advance(1000, 100);
    m.call.pump([&] { return countFrom(server, 24, 1) >= static_cast<size_t>((i + 2) * (i + 3) / 2); }, 300);
  }
  EXPECT_TRUE(m.controller->stunClients().empty());
  EXPECT_EQ(m.controller->selector().failed().size(), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
