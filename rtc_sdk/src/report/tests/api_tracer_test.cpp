// The API tracer and its reporter on a manual clock, reporting into a
// recording report service; the items are decoded back from the envelope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/kelda_report_items.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/message.pb-c.h"
#include "rtc_sdk/src/report/api_tracer_impl.h"
#include "tests/support/call/recording_report_service.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

struct Decoded {
  std::string head;  // "level type retry"
  int32_t id = 0;
  std::string sid;
  int64_t lts = 0;
  std::string payload;
  bool isCache = false;
  bool suppressed = false;
};

Decoded decode(const std::string& recorded) {
  Decoded d;
  const size_t colon = recorded.find(':');
  d.head = recorded.substr(0, colon);
  const std::string bytes = recorded.substr(colon + 1);
  auto* env = io__tavro__pb__message__message__unpack(nullptr, bytes.size(),
                                                      reinterpret_cast<const uint8_t*>(bytes.data()));
  if (!env) return d;
  d.id = env->id;
  if (auto* item = io__tavro__pb__kelda__api_exec__unpack(nullptr, env->msg.len, env->msg.data)) {
    d.sid = item->sid;
    d.lts = item->lts;
    d.payload = item->apipayload;
    d.isCache = item->iscache;
    d.suppressed = item->isnotificationsuppressed;
    io__tavro__pb__kelda__api_exec__free_unpacked(item, nullptr);
  }
  io__tavro__pb__message__message__free_unpacked(env, nullptr);
  return d;
}

class ApiTracerTest : public ::testing::Test {
 protected:
  ApiTracerTest() : service_(shared_) {
    env_.clock = &clock_;
    env_.reportService = [this] { return &service_; };
    env_.serviceId = [] { return std::string("service-uuid-1"); };
    tracer_.reset(new ApiTracerImpl(env_));
  }
  std::vector<Decoded> sent() {
    std::vector<Decoded> out;
    for (const std::string& r : shared_.reports) out.push_back(decode(r));
    return out;
  }

  testing::ManualRtcClock clock_;
  rtc::fake_call::RecordingReportService::Shared shared_;
  rtc::fake_call::RecordingReportService service_;
  ApiTracerEnv env_;
  std::unique_ptr<ApiTracerImpl> tracer_;
};

TEST_F(ApiTracerTest, AnItemCarriesTheServiceIdTheTextAndTheFlags) {
  tracer_->trace("{\"rtc.api.join_channel\":\"room\",\"uid\":7}", true, false);
  auto got = sent();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].head, "10 1 5");
  EXPECT_EQ(got[0].id, 154);
  EXPECT_EQ(got[0].sid, "service-uuid-1");
  EXPECT_EQ(got[0].lts, static_cast<int64_t>(clock_.wallMs()));
  EXPECT_EQ(got[0].payload, "{\"rtc.api.join_channel\":\"room\",\"uid\":7}");
  EXPECT_TRUE(got[0].isCache);
  EXPECT_FALSE(got[0].suppressed);
}

TEST(ApiReporterPayload, SecretsNeverLeaveAndLongTextsAreCut) {
  const std::string long801(801, 'a');
  const std::string long800(800, 'b');
  struct Row {
    const char* what;
    std::string text;
    std::string reported;
  } rows[] = {
      {"renew token", "{\"rtc.renew_token\":\"abc\"}", "rtc.renew_token"},
      {"master key", "{\"rtc.encryption.master_key\":\"k\"}", "rtc.encryption.master_key"},
      {"both keys", "{\"rtc.encryption.master_key\":\"k\",\"rtc.renew_token\":\"t\"}", "rtc.renew_token"},
      {"another token", "{\"rtc.proxy_server\":[\"h\",1],\"Token\":\"x\"}", "rtc.proxy_server"},
      {"a password", "{\"rtc.local.proxy\":{\"user\":\"u\",\"password\":\"p\"}}", "rtc.local.proxy"},
      {"a secret in plain text", "rtc.cloud_secret=abc", "rtc.cloud_secret"},
      {"801 characters", long801, long801.substr(0, 800)},
      {"800 characters", long800, long800},
      {"an ordinary key", "rtc.api.leave_channel", "rtc.api.leave_channel"},
  };
  for (const Row& r : rows) EXPECT_EQ(ApiReporter::reportedPayload(r.text), r.reported) << r.what;
}

TEST_F(ApiTracerTest, CallsWithin99MsAreQueuedAndDrainedOnePerTick) {
  tracer_->trace("rtc.api.a", false, false);
  clock_.advance(50);
  tracer_->trace("rtc.api.b", false, false);
  tracer_->trace("rtc.api.c", false, false);
  ASSERT_EQ(sent().size(), 1u) << "the first call after start goes at once";
  EXPECT_TRUE(tracer_->reporter().timerRunning());
  clock_.advance(100);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].payload, "rtc.api.b");
  EXPECT_TRUE(tracer_->reporter().timerRunning());
  clock_.advance(100);
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[2].payload, "rtc.api.c");
  EXPECT_FALSE(tracer_->reporter().timerRunning()) << "the tick that empties the queue ends the timer";
  // More than 99 ms after the last send: at once, overtaking nothing queued.
  clock_.advance(100);
  tracer_->trace("rtc.api.d", false, true);
  ASSERT_EQ(sent().size(), 4u);
  EXPECT_TRUE(sent()[3].suppressed);
}

TEST_F(ApiTracerTest, AtMost501ItemsAndNothingWhileDisabled) {
  tracer_->enable(false);
  tracer_->trace("rtc.api.off", false, false);
  tracer_->trace("", false, false);
  tracer_->enable(true);
  EXPECT_TRUE(sent().empty());
  for (int i = 0; i < 502; ++i) {
    clock_.advance(100);
    tracer_->trace("rtc.api.n" + std::to_string(i), false, false);
  }
  auto got = sent();
  ASSERT_EQ(got.size(), 501u);
  EXPECT_EQ(got.back().payload, "rtc.api.n500");
}

TEST_F(ApiTracerTest, QueuedItemsDieWithTheTracerUnsent) {
  tracer_->trace("rtc.api.a", false, false);
  tracer_->trace("rtc.api.b", false, false);
  tracer_.reset();
  clock_.advance(1000);
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

}  // namespace
}  // namespace base
}  // namespace tavro
