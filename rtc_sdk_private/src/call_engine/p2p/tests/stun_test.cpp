// The rendezvous-server selector on its own, and one STUN client against
// the stand-in over loopback on the manual clock.
#include <gtest/gtest.h>

#include "rtc_sdk_private/src/call_engine/p2p/stun_selector.h"
#include "rtc_sdk_private/src/call_engine/p2p/tests/p2p_fixture.h"

namespace tavro {
namespace rtc {
namespace {

using p2p_test::LoopbackCall;
using p2p_test::StunEvents;
using p2p_test::v4;
using protocol::general_address_info;
using test_support::StunStandIn;

general_address_info entry(const std::string& ip, uint16_t port, const std::string& ticket = "t") {
  general_address_info g;
  g.ip = ip;
  g.port = port;
  g.ticket = ticket;
  return g;
}

std::vector<std::string> texts(const StunSelector::Refs& refs) {
  std::vector<std::string> out;
  for (const StunSelector::Server* s : refs) out.push_back(commons::ip::to_string(s->address));
  return out;
}

TEST(StunSelector, AnswersGoToTheFrontInTheirOrderAndFailedOnesComeBackOnlyWhenListedAgain) {
  uint64_t now = 5000;
  StunSelector sel([&] { return now; });
  sel.updateStunList({entry("127.0.0.9", 9)});
  sel.updateStunList({entry("127.0.0.1", 1), entry("127.0.0.2", 2), entry("127.0.0.3", 3), entry("bad", 4)});
  EXPECT_EQ(texts(sel.available()),
            (std::vector<std::string>{"127.0.0.1:1", "127.0.0.2:2", "127.0.0.3:3", "", "127.0.0.9:9"}));

  commons::ip::sockaddr_t a{};
  std::string ticket;
  ASSERT_TRUE(sel.select(a, ticket, true));
  EXPECT_EQ(commons::ip::to_string(a), "127.0.0.1:1");
  EXPECT_TRUE(sel.isInuse(a));
  // Not timed out before 1500 ms; then restarted.
  EXPECT_FALSE(sel.timedout(a, now + 1499, 1500, true));
  EXPECT_TRUE(sel.timedout(a, now + 1500, 1500, true));
  sel.reportFailure(a, 1);
  EXPECT_FALSE(sel.isInuse(a));
  EXPECT_EQ(texts(sel.failed()), (std::vector<std::string>{"127.0.0.1:1"}));
  // Listed again: at the front, selectable at once.
  sel.updateStunList({entry("127.0.0.1", 1)});
  EXPECT_EQ(texts(sel.available()).front(), "127.0.0.1:1");
  ASSERT_TRUE(sel.select(a, ticket, true));
  EXPECT_EQ(commons::ip::to_string(a), "127.0.0.1:1");
  // A server listed again while in use stays in use.
  sel.updateStunList({entry("127.0.0.1", 1)});
  EXPECT_TRUE(sel.isInuse(a));
  sel.recycleAll();
  EXPECT_EQ(sel.available().size(), 5u);
  sel.clearAll();
  EXPECT_TRUE(sel.empty());
  EXPECT_EQ(sel.size(), 0u);
}

TEST(StunSelector, FamiliesFollowTheNetwork) {
  uint64_t now = 5000;
  StunSelector sel([&] { return now; });
  sel.updateStunList({entry("2001:db8::1", 3478)});
  commons::ip::sockaddr_t a{};
  std::string ticket;
  EXPECT_FALSE(sel.select(a, ticket, true));  // IPv6 only on an IPv4 network: none
  sel.updateStunList({entry("127.0.0.5", 3478)});
  ASSERT_TRUE(sel.select(a, ticket, false));  // IPv6-only network: the IPv4 server in 64:ff9b::/96
  EXPECT_EQ(commons::ip::to_string(a), "[64:ff9b::7f00:5]:3478");
  // The embedded form finds the IPv4 server.
  EXPECT_TRUE(sel.isInuse(a));
  EXPECT_TRUE(sel.isInuse(v4("127.0.0.5", 3478)));
  EXPECT_TRUE(StunSelector::matches(commons::ip::to_address("::ffff:127.0.0.5", 3478), v4("127.0.0.5", 3478)));
  EXPECT_FALSE(StunSelector::matches(commons::ip::to_address("2001:db8::7f00:5", 3478), v4("127.0.0.5", 3478)));
}

// One client on a socket of the test, routed by hand.
struct ClientRig {
  explicit ClientRig(LoopbackCall& c, StunStandIn& s) : call(c), server(s), events(c.callSignals) {
    socket = call.makeSocket([this](commons::udp_server_base* sk, const commons::ip::sockaddr_t& from,
                                    commons::unpacker& u, uint16_t service, uint16_t uri) {
      if (client && service == protocol::kStunService) client->onPacket(sk, from, u, service, uri);
    });
    client.reset(new StunClient(call, callbacks, *socket, server.address(), 10, &rates));
  }
  bool pump(const std::function<bool()>& done) { return call.pump(done, 3000); }

  LoopbackCall& call;
  StunStandIn& server;
  ConnectionCallbacks callbacks;
  p2p_test::RatesStub rates;
  StunEvents events;
  std::unique_ptr<commons::udp_server_base> socket;
  std::unique_ptr<StunClient> client;
};

TEST(StunClient, LoginCarriesTheLocalAddressAndAnAnswerStartsTouchesEverySecond) {
  StunStandIn server;
  ASSERT_TRUE(server.ok());
  LoopbackCall call;
  ClientRig rig(call, server);
  ASSERT_EQ(rig.client->join("ticket-1", 2), 0);
  ASSERT_TRUE(rig.pump([&] { return rig.client->joined(); }));
  const StunStandIn::Arrival login = server.arrivals().front();
  EXPECT_EQ(login.uri, 1);
  EXPECT_EQ(login.uid, 1u);
  EXPECT_EQ(login.ticket, "ticket-1");
  EXPECT_EQ(login.ip, htonl(0x7F000001));
  EXPECT_EQ(login.port, rig.socket->local_address().sin.sin_port);
  EXPECT_EQ(rig.events.types.front(), 3u);
  // The first touch went out at once, acknowledged by a type-3 notify.
  ASSERT_TRUE(rig.pump([&] { return rig.client->pendingTouches() == 0 && rig.events.countOf(6) == 1; }));
  call.run(3000);
  EXPECT_EQ(server.count(24), 4u);
  EXPECT_EQ(rig.client->status(), 6);
  // Leaving sends two quits; a second leave nothing.
  EXPECT_EQ(rig.client->leave(), 0);
  EXPECT_EQ(rig.client->leave(), -3);
  ASSERT_TRUE(rig.pump([&] { return server.count(21) == 2; }));
  EXPECT_EQ(rig.client->status(), 2);
}

TEST(StunClient, OpenTouchesAreRepeatedInAscendingSeqUntilTwentyOneEndTheClientInsideItsEvent) {
  StunStandIn server;
  ASSERT_TRUE(server.ok());
  LoopbackCall call;
  ClientRig rig(call, server);
  server.setTouchAck(false);
  rig.events.after = [&](const signal::StunEventData& e) {
    if (e.type == 5) rig.client.reset();  // the owner's way: destroyed inside the event
  };
  ASSERT_EQ(rig.client->join("t", 2), 0);
  ASSERT_TRUE(rig.pump([&] { return rig.client && rig.client->joined() && server.count(24) == 1; }));
  for (int round = 2; round <= 21 && rig.client; ++round) {
    call.run(1000);
    // Every open touch again, in ascending seq: 1..round.
    const size_t expected = static_cast<size_t>(round) * (round + 1) / 2;
    ASSERT_TRUE(rig.pump([&] { return server.count(24) == expected; })) << round;
  }
  ASSERT_TRUE(rig.client);
  std::vector<uint64_t> last;
  for (const StunStandIn::Arrival& a : server.arrivals())
    if (a.uri == 24) last.push_back(a.seq);
  last.erase(last.begin(), last.end() - 21);
  for (size_t i = 0; i < last.size(); ++i) EXPECT_EQ(last[i], i + 1);
  EXPECT_EQ(rig.client->pendingTouches(), 21u);
  call.run(1000);
  EXPECT_FALSE(rig.client);
  EXPECT_EQ(rig.events.countOf(5), 1);
}

TEST(StunClient, AcknowledgedTouchesLeaveTheOthersOpen) {
  StunStandIn server;
  ASSERT_TRUE(server.ok());
  LoopbackCall call;
  ClientRig rig(call, server);
  server.setSilent(true);
  ASSERT_EQ(rig.client->join("t", 2), 0);
  ASSERT_TRUE(rig.pump([&] { return server.count(1) == 1; }));
  // The answer comes by hand: login accepted, then an ack of touch 2 only.
  commons::ip::sockaddr_t from = server.address();
  auto feed = [&](const commons::packet& pk) {
    const std::string b = commons::packed_bytes(pk);
    commons::unpacker u(b.data(), b.size(), 2);
    rig.client->onPacket(rig.socket.get(), from, u, pk.service_id, pk.uri);
  };
  protocol::PStunLoginRes ok;
  feed(ok);
  ASSERT_TRUE(rig.client->joined());
  call.run(2000);
  EXPECT_EQ(rig.client->pendingTouches(), 3u);
  protocol::PStunNotifyV2 n;
  n.type = 3;
  n.seq = 2;
  feed(n);
  EXPECT_EQ(rig.client->pendingTouches(), 2u);
  // From another address: dropped.
  from = v4("127.0.0.1", static_cast<uint16_t>(server.port() + 1));
  n.seq = 1;
  feed(n);
  EXPECT_EQ(rig.client->pendingTouches(), 2u);
}

TEST(StunClient, NotifiesOfCandidatesRaiseEventOneOnlyForNews) {
  StunStandIn server;
  ASSERT_TRUE(server.ok());
  LoopbackCall a(1), b(2);
  ClientRig ra(a, server), rb(b, server);
  ASSERT_EQ(rb.client->join("t", 2), 0);
  ASSERT_TRUE(rb.pump([&] { return rb.client->joined(); }));
  ASSERT_EQ(ra.client->join("t", 2), 0);
  ASSERT_TRUE(ra.pump([&] { return ra.events.countOf(1) == 1; }));
  ASSERT_EQ(ra.client->icePeers().size(), 1u);
  const protocol::IcePeer& p = ra.client->icePeers().front();
  EXPECT_EQ(p.uid, 2u);
  ASSERT_EQ(p.addresses.size(), 2u);
  EXPECT_FALSE(p.addresses.front().isWan);
  EXPECT_TRUE(p.addresses.back().isWan);
  EXPECT_EQ(commons::ip::to_string(p.addresses.back().address),
            "127.0.0.1:" + std::to_string(ntohs(rb.socket->local_address().sin.sin_port)));
  EXPECT_EQ(ra.client->status(), 1);
  // The same candidates again: nothing.
  a.run(1000);
  ASSERT_TRUE(ra.pump([&] { return server.count(24) >= 3 && ra.client->pendingTouches() == 0; }));
  EXPECT_EQ(ra.events.countOf(1), 1);
  // A new WAN port: event 1 again.
  server.setReportedWanPort(2, 40000);
  a.run(1000);
  ASSERT_TRUE(ra.pump([&] { return ra.events.countOf(1) == 2; }));
  EXPECT_EQ(ntohs(ra.client->icePeers().front().addresses.back().address.sin.sin_port), 40000);
  // The server stops direct mode, then asks for a new login.
  ASSERT_TRUE(server.push(1, 2));
  ASSERT_TRUE(ra.pump([&] { return ra.events.countOf(2) == 1; }));
  EXPECT_TRUE(ra.client->icePeers().empty());
  const size_t logins = server.count(1);
  ASSERT_TRUE(server.push(1, 0));
  ASSERT_TRUE(ra.pump([&] { return ra.events.countOf(0) == 1 && server.count(1) == logins + 1; }));
  ASSERT_TRUE(ra.pump([&] { return ra.events.countOf(3) == 2; }));  // logged in again
}

TEST(StunClient, RefusalsAndImpossibleLogins) {
  StunStandIn server;
  ASSERT_TRUE(server.ok());
  LoopbackCall call;
  ClientRig rig(call, server);
  server.setLoginCode(5);
  ASSERT_EQ(rig.client->join("t", 2), 0);
  ASSERT_TRUE(rig.pump([&] { return rig.events.countOf(4) == 1; }));
  EXPECT_FALSE(rig.client->joined());
  // No ticket in a normal call without "rtc.stun_list": -2, nothing sent.
  const size_t sent = server.count(1);
  EXPECT_EQ(rig.client->join("", 2), -2);
  call.lists["rtc.stun_list"] = {"127.0.0.1:3478"};
  call.setLoginStrategy(3);
  EXPECT_EQ(rig.client->join("", 2), -20);
  call.pumpFor(20);
  EXPECT_EQ(server.count(1), sent);
  // The connection has timed out: no login.
  rig.callbacks.checkConnectionTimeout = [] { return true; };
  EXPECT_EQ(rig.client->join("t", 2), -5);
  EXPECT_EQ(rig.client->sendStartP2PRequest({}), -3);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
