// The real call context in a call, on a recording engine context with a
// manual clock, fake receive filters and a fake data set; the peer manager
// is the one the context made for the call.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/peer_manager.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/fake_receive_filters.h"

namespace tavro {
namespace rtc {
namespace testing {

// Every peer signal as one line of text, in emission order.
struct PeerEvents : sigslot::has_slots<> {
  explicit PeerEvents(CallContext::SignalCollection& s);
  std::vector<std::string> lines;
  int count(const std::string& prefix) const;
  void clear() { lines.clear(); }
  void add(const std::string& line) { lines.push_back(line); }
};

class PeerLayerTest : public commons::testing::LogFileTest {
 protected:
  PeerLayerTest() : LogFileTest("peer_layer_test") {}
  void SetUp() override;
  void TearDown() override;

  // Joins "room" as uid 7; the media link is up and the join succeeded.
  void join(bool linkUp = true);
  // The context made the real one for the call.
  PeerManager& pm() { return static_cast<PeerManager&>(*call_->impl().peerManager); }
  CallContext::Impl& d() { return call_->impl(); }
  uint64_t now() { return host_.clock.steadyMs(); }
  void advance(uint64_t ms) { host_.clock.advance(ms); }

  audio_packet_t audio(uint32_t uid, uint32_t seq, uint8_t sourceKind = SOURCE_KIND_VUR);
  SAudioFrame frame(uint32_t uid, uint16_t seq, uint8_t flags = SOURCE_KIND_VUR);
  video_packet_t video(uint32_t uid, uint32_t seq, uint8_t streamType = 0, uint8_t sourceKind = SOURCE_KIND_VUR);
  data_stream_packet_t message(uint32_t uid, uint16_t streamId, uint32_t seq, const std::string& payload = "m");
  data_stream_rexferred_packet_t rexferred(uint32_t uid, uint16_t streamId, uint32_t seq,
                                           const std::string& payload = "m");
  broadcast_packet_t broadcast(uint32_t uid, uint32_t seq);
  // The media server's users list names these users (stream type 0): the
  // only way a user comes online.
  void announce(std::initializer_list<uint32_t> uids);

  fake_call::ServiceLog services_;
  fake_call::FakeCallEngineContext host_;
  fake_call::ReceiveKit kit_;
  fake_call::FakePeerDataSet dataSet_;
  std::unique_ptr<CallContext> call_;
  std::unique_ptr<PeerEvents> events_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavro
