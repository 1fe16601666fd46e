#include "tests/support/call/fake_vur_call.h"

#include <event2/event.h>

#include <chrono>
#include <thread>

#include "rtc_sdk/src/base/engine_factory.h"
#include "tests/support/test_time.h"

namespace tavro {
namespace rtc {
namespace fake_call {

FakeVurCall::FakeVurCall(bool withSockets)
    : withSockets_(withSockets),
      engine_(new commons::libevent::event_engine(false)),
      factory_(commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine)) {
  params.role = 1;
  params.setInt("rtc.channel_mode", 3);
  params.setInt("rtc.channel_profile", 1);
  params.setInt("rtc.user_set_channel_profile", -1);
  params.setInt("rtc.client_type", 1);
  params.setInt("rtc.client_role", 1);
  params.setInt("rtc.vur_timeout_period", 4000);
  params.setInt("rtc.connection_timeout_period", 1200000);
  params.setInt("rtc.echo_test_interval", 10);
  params.setBool("rtc.audio.enabled", true);
  params.setBool("rtc.video.enabled", true);
  params.setBool("rtc.resend", true);
  netInfo.ipv4 = "192.168.1.20";
  netInfo.ipv4_gateway = "192.168.1.1";
  netInfo.network_type = 1;
  dataSet_.reset(new SyncDataSet(*this, peerTable, mediaSignals));
  dataSet_->updateSubscribedStreams();
}

FakeVurCall::~FakeVurCall() = default;

std::string FakeVurCall::stringParameter(const char* k) const {
  auto it = strings.find(k);
  return it == strings.end() ? std::string() : it->second;
}

std::vector<std::string> FakeVurCall::listParameter(const char* k) const {
  auto it = lists.find(k);
  return it == lists.end() ? std::vector<std::string>() : it->second;
}

bool FakeVurCall::pump(const std::function<bool()>& done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::scaled_ms(timeoutMs));
  for (;;) {
    event_base_loop(engine_->base(), EVLOOP_NONBLOCK);
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) {
      if (done) std::fprintf(stderr, "pump %s\n", test_support::ran_out("", timeoutMs).c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeVurCall::pumpFor(int ms) { pump(nullptr, ms); }

void FakeVurCall::advance(uint64_t ms, uint64_t step) {
  while (ms > 0) {
    uint64_t d = ms < step ? ms : step;
    event_base_loop(engine_->base(), EVLOOP_NONBLOCK);
    manualClock.advance(d);
    ms -= d;
  }
  event_base_loop(engine_->base(), EVLOOP_NONBLOCK);
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
