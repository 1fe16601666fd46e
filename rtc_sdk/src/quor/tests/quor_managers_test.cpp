// The login's managers on a context without service context: numbering,
// channels, compression, server-command answers and the sending-rate window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quor_test_support.h"
#include "rtc_sdk/src/common/zip_wrapper.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_message_manager.h"
#include "rtc_sdk/src/quor/quor_peer_manager.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace quor {
namespace {

void setUint(base::ParameterBase& slot, unsigned v) {
  cJSON* n = cJSON_CreateNumber(v);
  slot.onSetParameter("", n);
  cJSON_Delete(n);
}

class QuorManagersTest : public ::testing::Test {
 protected:
  QuorManagersTest() : context_(nullptr, nullptr, std::string(32, 'a'), &handler_, options()), chat_(context_) {}
  QuorContext::Options options() {
    QuorContext::Options o;
    o.clock = clock_;
    return o;
  }
  void prepare() {
    protocol::CmdLogin cmd;
    cmd.user_id = "me";
    chat_.prepareContext(cmd);
  }
  message_packet_t to(const std::string& peer, uint32_t type = 0) {
    message_packet_t m;
    m.from = "me", m.to = peer, m.type = type, m.payload = "x";
    m.sent_ms = static_cast<int64_t>(clock_->steadyMs());
    return m;
  }

  testing::RecordingHandler handler_;
  std::shared_ptr<tavro::testing::ManualRtcClock> clock_ = std::make_shared<tavro::testing::ManualRtcClock>();
  QuorContext context_;
  QuorChatContext chat_;
};

TEST_F(QuorManagersTest, PeersNumberTheirMessagesAndTheLeastRecentlyUsedIsEvicted) {
  setUint(chat_.parameters->chat.peer_cache_limit, 2);
  prepare();
  QuorPeerManager& peers = *chat_.peerManager();
  std::vector<message_packet_t> sent;
  for (const char* peer : {"A", "A", "B", "A", "C", "B"}) {
    sent.push_back(to(peer));
    ASSERT_EQ(peers.onFilterTxMessage(sent.back()), 0);
  }
  EXPECT_EQ(sent[0].seq, 1u);
  EXPECT_EQ(sent[1].seq, 2u);
  EXPECT_EQ(sent[1].dial, sent[0].dial);
  EXPECT_GE(sent[0].dial, uint64_t(1) << 32);
  EXPECT_EQ(sent[3].seq, 3u) << "A is kept";
  EXPECT_NE(sent[5].dial, sent[2].dial) << "B was evicted by C";
  EXPECT_EQ(sent[5].seq, 1u);
  EXPECT_EQ(peers.size(), 2u);
  message_packet_t channel = to("room", 1);
  EXPECT_EQ(peers.onFilterTxMessage(channel), 0);
  EXPECT_EQ(channel.seq, 0u) << "channel messages are not the peer manager's";
}

TEST_F(QuorManagersTest, APeerCacheLimitOfZeroKeepsThePeerBeingStamped) {
  setUint(chat_.parameters->chat.peer_cache_limit, 0);
  prepare();
  QuorPeerManager& peers = *chat_.peerManager();
  message_packet_t a = to("A"), b = to("B"), b2 = to("B");
  ASSERT_EQ(peers.onFilterTxMessage(a), 0);
  ASSERT_EQ(peers.onFilterTxMessage(b), 0);
  ASSERT_EQ(peers.onFilterTxMessage(b2), 0);
  EXPECT_EQ(b2.seq, 2u);
  EXPECT_EQ(b2.dial, b.dial);
  EXPECT_EQ(peers.getPeerFromCache("A"), nullptr);
}

TEST_F(QuorManagersTest, OwnMessagesAreDroppedOnReceipt) {
  prepare();
  message_packet_t own = to("me");
  EXPECT_EQ(chat_.peerManager()->onFilterRxMessage(own), 1);
  message_packet_t ownChannel = to("room", 1);
  EXPECT_EQ(chat_.channelManager()->onFilterRxMessage(ownChannel), 1);
  message_packet_t other = to("me");
  other.from = "bob", other.seq = 7;
  EXPECT_EQ(chat_.peerManager()->onFilterRxMessage(other), 0);
  EXPECT_EQ(chat_.messageManager()->onReceiveMessage(own), 1);
  EXPECT_EQ(chat_.messageManager()->onReceiveMessage(other), 0);
  EXPECT_EQ(chat_.messageManager()->onReceiveMessage(other), 1) << "a duplicate";
  ASSERT_TRUE(handler_.waitFor(1));
  EXPECT_EQ(handler_.calls().size(), 1u);
  EXPECT_EQ(handler_.calls()[0].text, "bob:x");
}

TEST_F(QuorManagersTest, ReceiveCacheRecognisesADuplicateWithinItsLimit) {
  setUint(chat_.parameters->chat.peer_msg_rx_cache_limit, 3);
  prepare();
  QuorMessageManager& messages = *chat_.messageManager();
  auto from = [](uint64_t seq) {
    message_packet_t m;
    m.from = "bob", m.to = "me", m.type = 1, m.seq = seq;  // type 1: never delivered
    return m;
  };
  struct Row {
    uint64_t seq;
    int result;
  } rows[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 1}, {5, 0}, {1, 0}};
  for (const Row& r : rows) {
    message_packet_t m = from(r.seq);
    EXPECT_EQ(messages.onReceiveMessage(m), r.result) << r.seq;
  }
  EXPECT_EQ(messages.receiveCacheSize(), 4u) << "the limit plus one";
}

TEST_F(QuorManagersTest, ChannelsAreBoundedAndUnjoinedChannelMessagesDropped) {
  prepare();
  struct Sink : sigslot::has_slots<> {
    std::vector<JoinChannelEventData> seen;
  } sink;
  chat_.signals.joinChannelResult.connect(&sink, [&](const JoinChannelEventData& e) { sink.seen.push_back(e); });
  message_packet_t unjoined = to("room0", 1);
  EXPECT_EQ(chat_.channelManager()->onFilterTxMessage(unjoined), 1);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(chat_.joinChannel("room" + std::to_string(i)), 0) << i;
  EXPECT_TRUE(sink.seen.empty());
  EXPECT_EQ(chat_.joinChannel("room21"), -5);
  EXPECT_EQ(chat_.joinChannel("room0"), -5) << "a known channel too";
  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_EQ(sink.seen[0].result, 5);
  EXPECT_EQ(sink.seen[0].channel_id, "room21");
  message_packet_t a = to("room0", 1), b = to("room0", 1);
  ASSERT_EQ(chat_.channelManager()->onFilterTxMessage(a), 0);
  ASSERT_EQ(chat_.channelManager()->onFilterTxMessage(b), 0);
  EXPECT_EQ(a.seq, 1u);
  EXPECT_EQ(b.seq, 2u);
  EXPECT_EQ(a.dial, b.dial);
  // A response to a channel that is not joining changes nothing.
  join_channel_res_t res;
  res.channel_id = "room0", res.seq = 1;
  chat_.channelManager()->onJoinChannelRes(res);
  ASSERT_EQ(sink.seen.size(), 3u);
  EXPECT_EQ(sink.seen[2].result, 0);
  EXPECT_EQ(sink.seen[2].seq, 1u);
  chat_.channelManager()->onJoinChannelRes(res);
  EXPECT_EQ(sink.seen.size(), 3u);
  EXPECT_EQ(chat_.leaveChannel("room0"), 0);
  EXPECT_EQ(chat_.channelManager()->channel("room0"), nullptr);
  EXPECT_EQ(chat_.leaveChannel(""), -2);
}

TEST_F(QuorManagersTest, TextsFromTheMinimumLengthAreZippedAndABadStreamIsDropped) {
  prepare();
  CompressionManager& zip = *chat_.compressionManager();
  message_packet_t shorter = to("A"), longer = to("A");
  shorter.payload = std::string(127, 'z');
  longer.payload = std::string(128, 'z');
  ASSERT_EQ(zip.onFilterTxMessage(shorter), 0);
  ASSERT_EQ(zip.onFilterTxMessage(longer), 0);
  EXPECT_EQ(shorter.zip, 0u);
  EXPECT_TRUE(shorter.zipped_payload.empty());
  EXPECT_EQ(longer.zip, 1u);
  EXPECT_EQ(longer.zipped_payload.substr(0, 2), "\x78\x9c");
  message_packet_t back;
  back.zip = 1, back.zipped_payload = longer.zipped_payload;
  ASSERT_EQ(zip.onFilterRxMessage(back), 0);
  EXPECT_EQ(back.payload, longer.payload);
  message_packet_t bad;
  bad.zip = 1, bad.zipped_payload = "\x78\x9c\x01\x02";
  EXPECT_EQ(zip.onFilterRxMessage(bad), 1);
  message_packet_t other;
  other.zip = 2, other.zipped_payload = "?";
  EXPECT_EQ(zip.onFilterRxMessage(other), 0) << "only method 1 is inflated";
}

TEST_F(QuorManagersTest, ServerCommandAnswersCountFromOneOnTheirOwnDialogue) {
  prepare();
  ServerCommandManager& commands = *chat_.serverCommandManager();
  message_packet_t first = to("svc", kServerCommandType), second = first, peer = to("A");
  ASSERT_EQ(commands.onFilterTxMessage(first), 0);
  ASSERT_EQ(commands.onFilterTxMessage(second), 0);
  ASSERT_EQ(commands.onFilterTxMessage(peer), 0);
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(second.seq, 2u);
  EXPECT_EQ(first.dial, commands.dial());
  EXPECT_GE(commands.dial(), uint64_t(1) << 31);
  EXPECT_EQ(peer.seq, 0u);
  // Without a configured sender every command is consumed without effect.
  message_packet_t cmd;
  cmd.type = kServerCommandType, cmd.from = "", cmd.payload = "{\"server_command\":\"enable_msg_report\"}";
  EXPECT_EQ(commands.onFilterRxMessage(cmd), 1);
  EXPECT_FALSE(chat_.parameters->chat.msg_report_enabled.value());
}

TEST_F(QuorManagersTest, TheRateWindowTakesTheLimitPlusOneAndRestartsAfterItsSeconds) {
  struct Row {
    unsigned seconds, qps;
    size_t accepted;
  } rows[] = {{3, 1000, 3001}, {0, 2, 3}, {2, 0, 3}};
  for (const Row& r : rows) {
    setUint(chat_.parameters->chat.peer_msg_stat_seconds, r.seconds);
    setUint(chat_.parameters->chat.peer_msg_qps_limit, r.qps);
    prepare();
    ASSERT_EQ(chat_.chatManager()->login(), 0);  // a link controller, no links
    QuorMessageManager& messages = *chat_.messageManager();
    size_t accepted = 0;
    for (size_t i = 0; i < r.accepted + 1; ++i) {
      message_packet_t m = to("A");
      accepted += messages.sendMessage(m) == 0;
    }
    EXPECT_EQ(accepted, r.accepted) << r.seconds << "/" << r.qps;
    message_packet_t late = to("A");
    EXPECT_EQ(messages.sendMessage(late), -5);
    clock_->advance((r.seconds ? r.seconds : 1) * 1000);
    message_packet_t next = to("A");
    EXPECT_EQ(messages.sendMessage(next), 0) << "a new window";
    chat_.cleanupContext();
  }
}

}  // namespace
}  // namespace quor
}  // namespace tavro
