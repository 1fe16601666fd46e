// The capability exchange, the statistics and the subscription of a direct
// link, each on its own with the manual clock.
#include <gtest/gtest.h>

#include "rtc_sdk_private/src/call_engine/p2p/p2p_qos.h"
#include "rtc_sdk_private/src/call_engine/p2p/peer_subscription.h"
#include "rtc_sdk_private/src/call_engine/p2p/sdp_manager.h"
#include "tests/support/call/fake_vur_call.h"

namespace tavro {
namespace rtc {
namespace {

struct Sent {
  std::string text;
  int code = 0;
  uint32_t seq = 0;
  uint32_t version = 0;
};

struct SdpRig {
  SdpRig()
      : call(false),
        sdp(call,
            [this](const std::string& t, uint32_t seq) {
              requests.push_back(Sent{t, 0, seq, 0});
              return 0;
            },
            [this](const std::string& t, int code, uint32_t seq, uint32_t v) {
              responses.push_back(Sent{t, code, seq, v});
              return 0;
            }) {}
  fake_call::FakeVurCall call;
  std::vector<Sent> requests, responses;
  SdpManager sdp;
};

std::string request(const std::vector<std::pair<uint8_t, uint64_t>>& entries) {
  // By hand, so a repeated key can be written.
  std::string b(8, '\0');
  b[2] = 0;
  b[4] = 1;
  b[6] = static_cast<char>(entries.size());
  for (const auto& e : entries) {
    b.push_back(static_cast<char>(e.first));
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(e.second >> (8 * i)));
  }
  b[0] = static_cast<char>(b.size());
  return b;
}

TEST(SdpManager, TheLocalRequestIsSeventeenBytesAndAMatchingAnswerEndsTheTimer) {
  SdpRig r;
  r.sdp.StartSynchronise();
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.requests[0].seq, 1u);
  // length 17, service 0, uri 1, count 1, key 0, bits 3
  EXPECT_EQ(r.requests[0].text,
            std::string("\x11\x00\x00\x00\x01\x00\x01\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 17));
  EXPECT_TRUE(r.sdp.requesting());
  std::string none;
  r.sdp.OnReceiveSdpResponse(0, 7, 1, none);  // another seq: still running
  r.call.manualClock.advance(10000);
  EXPECT_TRUE(r.sdp.requesting());
  r.sdp.OnReceiveSdpResponse(0, 1, 1, none);
  EXPECT_FALSE(r.sdp.requesting());
  EXPECT_EQ(r.requests.size(), 1u);  // never repeated
}

TEST(SdpManager, AnUnansweredRequestIsGivenUpAfterTwentyOneRounds) {
  SdpRig r;
  r.sdp.StartSynchronise();
  r.call.manualClock.advance(20 * 200);
  EXPECT_TRUE(r.sdp.requesting());
  r.call.manualClock.advance(200);
  EXPECT_FALSE(r.sdp.requesting());
  EXPECT_FALSE(r.sdp.IsSupportAudioFec());
}

TEST(SdpManager, PeerRequestsByTheirSequence) {
  struct Case {
    uint32_t first, second;
    int secondCode;
  } cases[] = {{3, 2, 2}, {2, 2, 0}, {2, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first * 10 + c.second);
    SdpRig r;
    std::string a = request({{0, 1}});
    std::string b = request({{0, 3}});
    r.sdp.OnReceiveSdp(a, c.first);
    r.sdp.OnReceiveSdp(b, c.second);
    ASSERT_EQ(r.responses.size(), 2u);
    EXPECT_EQ(r.responses[0].code, 0);
    EXPECT_EQ(r.responses[0].text, "");
    EXPECT_EQ(r.responses[0].version, 1u);
    EXPECT_EQ(r.responses[1].code, c.secondCode);
    EXPECT_EQ(r.responses[1].seq, c.second);
    if (c.secondCode == 2) {
      EXPECT_EQ(r.responses[1].text, b);  // the received text comes back
      EXPECT_FALSE(r.sdp.IsSupportVideo4());
    } else {
      EXPECT_TRUE(r.sdp.IsSupportVideo4());
    }
    EXPECT_TRUE(r.sdp.IsSupportAudioFec());
  }
}

TEST(SdpManager, TextsThatDoNotDecodeAreAnsweredWithCodeOne) {
  const std::string good = request({{0, 2}, {0, 1}, {4, 0}});
  std::string shortText("\x04\x00\x00\x00", 4);
  std::string longer = good;
  longer[0] = static_cast<char>(good.size() + 1);
  std::string otherUri = good;
  otherUri[4] = 9;
  std::string runsPast = good.substr(0, good.size() - 3);
  runsPast[0] = static_cast<char>(runsPast.size());
  for (std::string* t : {&shortText, &longer, &otherUri, &runsPast}) {
    SdpRig r;
    const std::string sent = *t;
    r.sdp.OnReceiveSdp(*t, 1);
    ASSERT_EQ(r.responses.size(), 1u);
    EXPECT_EQ(r.responses[0].code, 1);
    EXPECT_EQ(r.responses[0].text, sent);
    EXPECT_TRUE(r.sdp.peerCapabilities().empty());
  }
  // Two key-0 entries: the first is kept.
  SdpRig r;
  std::string t = good;
  r.sdp.OnReceiveSdp(t, 1);
  EXPECT_EQ(r.sdp.peerCapabilities().at(0), 2u);
  EXPECT_TRUE(r.sdp.IsSupportVideo4());
  EXPECT_FALSE(r.sdp.IsSupportAudioFec());
  EXPECT_EQ(SdpManager::GetCapabilitiesString(r.sdp.peerCapabilities()), "0: [1],4: ],");
  EXPECT_EQ(SdpManager::GetCapabilitiesString({{0, 3}}), "0: [0,1],");
}

struct LinkStub : IP2PQosLink {
  uint16_t getRtt() const override { return rtt; }
  int32_t linkId() const override { return 20; }
  uint32_t getPeerUid() const override { return 2; }
  uint64_t nowMs() const override { return now; }
  uint16_t rtt = 0;
  uint64_t now = 100000;
};

TEST(P2PQos, LossIsRoundedUpAndNeedsMoreThanNinetySent) {
  struct Case {
    uint32_t sent, received;
    uint16_t loss;
  } cases[] = {{100, 97, 3}, {101, 99, 2}, {90, 0, 0}, {91, 91, 0}, {100, 101, 0}, {200, 0, 100}};
  for (const Case& c : cases) {
    uint16_t out = 0;
    P2PQos::calcStatLost(P2PQos::Stat{c.received, c.sent}, out);
    EXPECT_EQ(out, c.loss) << c.sent << "/" << c.received;
  }
}

TEST(P2PQos, TouchAnswersGiveLossAndRatesOverTheWindow) {
  LinkStub link;
  P2PQos q(link);
  EXPECT_EQ(q.getPeerP2PStat().uid, 2u);
  for (int i = 0; i < 10; ++i) q.incTxBytes(P2PQos::kAudio, 100);
  q.incTxBytes(P2PQos::kSdpRequest, 100);  // never counted
  q.incTxBytes(P2PQos::kControl, 50);
  q.incRxBytes(P2PQos::kVideo, 300);
  EXPECT_EQ(q.getTotalTxPacketCounter(P2PQos::kAudio), 10u);
  EXPECT_EQ(q.getTotalTxPacketCounter(P2PQos::kTotal), 11u);
  EXPECT_EQ(q.getTotalTxPacketCounter(P2PQos::kControl), 0u);
  EXPECT_EQ(q.getTotalRxPacketCounter(P2PQos::kVideo), 1u);

  protocol::PPeerTouchRes r;
  link.rtt = 40;
  q.onPeerTouchRes(r);  // the first sample: no rate, no loss
  EXPECT_EQ(q.getPeerP2PStat().rtt, 40);
  EXPECT_EQ(q.getPeerP2PStat().audio.txRate, 0);
  // 2000 ms later: 250 audio bytes more, 100 sent and 97 received.
  link.now += 2000;
  for (int i = 0; i < 5; ++i) q.incTxBytes(P2PQos::kAudio, 50);
  r.audioStat.echoedTx = 100;
  r.audioStat.responderRx = 97;
  q.onPeerTouchRes(r);
  EXPECT_EQ(q.getPeerP2PStat().audio.txLost, 3);
  EXPECT_EQ(q.getPeerP2PStat().audio.txRate, 1);  // 250 bytes * 8 / 2000 ms
  // The samples older than 6500 ms drop out: only the last counts.
  link.now += 7000;
  r.audioStat.echoedTx = 200;
  r.audioStat.responderRx = 197;
  q.onPeerTouchRes(r);
  EXPECT_EQ(q.getPeerP2PStat().audio.txLost, 0);
  link.now += 100;
  r.audioStat.echoedTx = 260;  // 160 in the window, 100 of them received
  r.audioStat.responderRx = 197;
  q.onPeerTouchRes(r);
  EXPECT_EQ(q.getPeerP2PStat().audio.txLost, 38);
}

TEST(PeerSubscription, TheVersionGrowsOncePerChangeAndTellsTheObserver) {
  struct Observer : IPeerSubscriptionObserver {
    void onSubscriptionUpdated() override { ++calls; }
    int calls = 0;
  } observer;
  fake_call::FakeVurCall call(false);
  call.peerTable.streamFlags[2] = 1;
  PeerSubscription s(call, 2, observer);
  EXPECT_EQ(s.version(), 1u);
  EXPECT_EQ(s.subscription(), 1u);
  call.peerTable.streamFlags[2] = 5;
  call.callSignals.remoteStreamSwitch(3, 0);  // another peer: nothing
  EXPECT_EQ(observer.calls, 0);
  call.callSignals.peerExpectedStreamType(2, 0);
  call.callSignals.peerVideoMuteState(2, false, false, false);  // the same bits again
  EXPECT_EQ(s.version(), 2u);
  EXPECT_EQ(s.subscription(), 5u);
  EXPECT_EQ(observer.calls, 1);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
