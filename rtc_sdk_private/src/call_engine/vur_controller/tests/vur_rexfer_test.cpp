// Video retransmission answered by a link's real controller, against the VUR
// stand-in relaying a second member's requests, on manual clocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The link's fakes first: they name the clock kit's namespace before the
// call-context fixture opens one of the same name here.
#include "tests/support/call/fake_vur_call.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/tests/link_fixture.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_client.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_rexfer_controller.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"
#include "rtc_sdk_private/src/call_engine/audio_packet_assembler.h"
#include "rtc_sdk_private/src/call_engine/packet_screener.h"
#include "rtc_sdk_private/src/call_engine/tests/transport_test_support.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::VurStandIn;
namespace p = protocol;

constexpr uint32_t kCid = 77;
constexpr uint32_t kLocalUid = 2;
constexpr uint32_t kRequester = 9;

class VurRexferTest : public testing::TransportCallTest {
 protected:
  void SetUp() override {
    TransportCallTest::SetUp();
    services_.videoCache = &cache_;
    vur_.cid_ = kCid;
    vur_.uid_ = kLocalUid;
    vur_.params.bools["rtc.video.enabled"] = true;
    vur_.rexferMaker = [this](VurClient& link, bool paced) {
      return makeVurRexferController(link, vur_, cc(), paced);
    };
    ASSERT_TRUE(server_.ok());
    server_.setRexferRelay(true);
    link_.reset(new VurClient(vur_, owner_, 3, [] {}));
    ASSERT_EQ(link_->join(server_.address(), "ticket", 1), 0);
    ASSERT_TRUE(vur_.pump([&] { return link_->joined(); }));
    requester_.reset(new test_support::ScriptedVurClient(server_.address(), kCid, kRequester));
    ASSERT_TRUE(requester_->login());
  }
  void TearDown() override {
    requester_.reset();
    link_.reset();
    services_.videoCache = nullptr;
    TransportCallTest::TearDown();
  }
  void cacheSent(uint16_t seq, size_t payload) {
    video_packet_t v;
    v.seq = seq;
    v.packetCount = 1;
    v.frameId = 500u + seq;
    v.payload.assign(payload, static_cast<char>('a' + seq % 26));
    cache_.onFilterVideoPacket(v);
  }
  void ask(const std::vector<uint16_t>& seqs) {
    p::PVideoRexferReq4 req;
    req.cid = kCid;
    req.uid = kRequester;
    req.toUid = kLocalUid;
    req.seqs.insert(seqs.begin(), seqs.end());
    req.echoTs = 4321;
    req.streamType = 0;
    ASSERT_TRUE(requester_->send(req));
    // The relayed request reaches the link.
    vur_.pumpFor(50);
  }
  // Moves the call's and the link's clocks together, 20 ms at a time,
  // reading the requester's answers as they come (its socket buffer would
  // not hold a whole burst).
  void run(int ms) {
    for (int t = 0; t < ms; t += 20) {
      advance(20);
      vur_.advance(20, 20);
      for (auto& a : answers(1)) collected_.push_back(std::move(a));
    }
  }
  std::vector<p::PVideo4RexferRes> collected() {
    for (auto& a : answers(100)) collected_.push_back(std::move(a));
    std::vector<p::PVideo4RexferRes> out;
    out.swap(collected_);
    return out;
  }
  std::vector<p::PVideo4RexferRes> answers(int waitMs) {
    std::vector<p::PVideo4RexferRes> out;
    p::PVideo4RexferRes res;
    while (requester_->waitFor(&res, waitMs)) out.push_back(res);
    return out;
  }

  VideoPacketCache cache_;
  VurStandIn server_;
  fake_call::FakeVurCall vur_;
  link_test::OwnerStub owner_;
  std::unique_ptr<VurClient> link_;
  std::unique_ptr<test_support::ScriptedVurClient> requester_;
  std::vector<p::PVideo4RexferRes> collected_;
};

TEST_F(VurRexferTest, ARequestIsAnsweredFromTheCacheInAscendingOrder) {
  link_->initializeVideoResender(false);
  for (uint16_t seq : {17, 12, 14}) cacheSent(seq, 300);
  ask({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  const std::vector<p::PVideo4RexferRes> got = answers(300);
  ASSERT_EQ(got.size(), 3u);
  std::vector<uint16_t> seqs;
  for (const auto& a : got) {
    seqs.push_back(a.seq);
    EXPECT_EQ(a.uid, kLocalUid);
    EXPECT_EQ(a.echoTs, 4321u);
    EXPECT_EQ(a.frameId, 500u + a.seq);
    EXPECT_EQ(a.payload, std::string(300, static_cast<char>('a' + a.seq % 26)));
  }
  EXPECT_EQ(seqs, (std::vector<uint16_t>{12, 14, 17}));
  EXPECT_EQ(link_->rexferVideoBytes(), 3u * (300 + 88));
}

TEST_F(VurRexferTest, PacedAnswersStopAtFourSecondsOfTheSmoothedRate) {
  link_->initializeVideoResender(true);
  std::vector<uint16_t> seqs;
  for (uint16_t seq = 0; seq < 200; ++seq) {
    cacheSent(seq, 1412);  // 1500-byte answers: 166 fit below 250000 bytes
    seqs.push_back(seq);
  }
  ask(seqs);
  EXPECT_TRUE(answers(50).empty()) << "nothing leaves before the pacer's first step";
  run(12000);
  const std::vector<p::PVideo4RexferRes> got = collected();
  ASSERT_EQ(got.size(), 166u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].seq, i);
}

// A run of loss asks for 200 packets at once: at the pacer's share of the
// send rate (325 kbit/s from the start) they would take five seconds; they
// leave within about 200 ms, in order, through the pacer's steps.
TEST_F(VurRexferTest, APacedBurstLeavesWithinTwoHundredMs) {
  link_->initializeVideoResender(true);
  std::vector<uint16_t> seqs;
  for (uint16_t seq = 0; seq < 200; ++seq) {
    cacheSent(seq, 912);  // 1000-byte answers
    seqs.push_back(seq);
  }
  ask(seqs);
  EXPECT_TRUE(answers(50).empty()) << "nothing leaves before the pacer's first step";
  run(220);
  const std::vector<p::PVideo4RexferRes> got = collected();
  ASSERT_EQ(got.size(), 200u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].seq, i);
  EXPECT_EQ(link_->rexferVideoBytes(), 200u * 1000);
}

TEST_F(VurRexferTest, RelayedAudioRequestsAreAnsweredFromTheAssembler) {
  AudioPacketAssembler assembler(host_.clock);
  vur_.log.audioAssembler = &assembler;
  vur_.params.bools["rtc.audio.enabled"] = true;
  vur_.params.bools["rtc.resend"] = true;
  for (uint16_t seq = 40; seq <= 43; ++seq) {
    auto f = std::make_shared<SAudioFrame>();
    f->seq = seq;
    f->frameFlag = 1;
    f->codec = 3;
    f->mediaTs = seq * 320u;
    f->payload = "frame" + std::to_string(seq);
    assembler.feedAudioFrame(f);
    SAudioPacket sent;
    ASSERT_TRUE(assembler.getAudioSendingPacket(sent));
  }
  p::PAudioRexferReq_v3 req;
  req.cid = kCid;
  req.uid = kRequester;
  req.toUid = kLocalUid;
  req.seqs = {41, 42};  // 43, after the last, is cached too
  req.echoTs = 99;
  ASSERT_TRUE(requester_->send(req));
  std::vector<uint16_t> frames;
  p::PAudioRexferRes_v4 res;
  for (int i = 0; i < 2; ++i) {
    vur_.pumpFor(20);
    ASSERT_TRUE(requester_->waitFor(&res, 500)) << i;
    EXPECT_EQ(res.uid, kLocalUid);
    for (const auto& f : res.frames) frames.push_back(f.seq);
  }
  EXPECT_EQ(frames, (std::vector<uint16_t>{41, 42}));
  EXPECT_GT(link_->rexferAudioBytes(), 0u);
  vur_.log.audioAssembler = nullptr;
}

TEST_F(VurRexferTest, RelayedNaksAreAnsweredFromTheDataStreamCache) {
  DataStreamPacketCache cache;
  vur_.log.dataStreamCache = &cache;
  for (uint32_t seq : {5u, 6u}) {
    data_stream_packet_t m;
    m.streamId = 0x8004;
    m.seq = seq;
    m.sentTs = 1000 + seq;
    m.payload = "msg" + std::to_string(seq);
    cache.onFilterDataStreamPacket(m);
  }
  p::PStreamMessageNak nak;
  nak.cid = kCid;
  nak.uid = kRequester;
  nak.peerUid = kLocalUid;
  nak.streamId = 0x8004;
  nak.seqs = {4, 5, 6};
  nak.requestTs = 777;
  ASSERT_TRUE(requester_->send(nak));
  std::vector<uint32_t> seqs;
  p::PStreamMessageRexferred res;
  for (int i = 0; i < 2; ++i) {
    vur_.pumpFor(20);
    ASSERT_TRUE(requester_->waitFor(&res, 500)) << i;
    EXPECT_EQ(res.nakTs, 777u);
    EXPECT_EQ(res.payload, "msg" + std::to_string(res.seq));
    EXPECT_EQ(res.sentTs, 1000 + res.seq);
    seqs.push_back(res.seq);
  }
  EXPECT_EQ(seqs, (std::vector<uint32_t>{5, 6}));
  vur_.log.dataStreamCache = nullptr;
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
