// The real call context in a joined call, on a recording engine context with
// a manual clock and the fake call manager and media engine, for the
// transport's screeners and controllers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"

namespace tavro {
namespace rtc {
namespace testing {

class TransportCallTest : public commons::testing::LogFileTest {
 protected:
  TransportCallTest() : LogFileTest("transport_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    commons::log_config::set_log_filters(0xFFFF);
    fake_call::installFakeCallServices(&services_);
    call_.reset(new CallContext(host_, dir_));
    ASSERT_EQ(host_.set("{\"rtc.channel_profile\":" + std::to_string(profile_) + "}"), 0);
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "abcdefgh";
    cmd.channelName = "room";
    cmd.uid = 7;
    cmd.startTs = static_cast<int64_t>(now());
    ASSERT_EQ(call_->joinChannel(cmd), 0);
    ASSERT_NE(call_->getCallManager(), nullptr);
    call_->impl().cid = 4242;
    call_->impl().joined = true;
    call_->signals().joinSuccess.emit(0);
  }
  void TearDown() override {
    call_.reset();
    fake_call::installFakeCallServices(nullptr);
    commons::log_config::set_log_filters(0x000F);
    LogFileTest::TearDown();
  }
  void set(const std::string& json) { ASSERT_EQ(host_.set(json), 0); }
  uint64_t now() { return host_.clock.steadyMs(); }
  void advance(uint64_t ms) { host_.clock.advance(ms); }
  CallContext& cc() { return *call_; }

  int profile_ = 1;  // the channel profile the call joins with
  fake_call::ServiceLog services_;
  fake_call::FakeCallEngineContext host_;
  std::unique_ptr<CallContext> call_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavro
