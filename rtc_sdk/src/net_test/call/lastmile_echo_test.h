// The older last-mile quality test: pings the first fitting media server of
// the channel-allocation answer with echo-test pings, feeds the pongs to
// receive statistics and every 2 s rates loss and jitter (0 to 6) for the
// application. Lives on the call's default worker; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk_private/src/call_engine/simple_receive_stat.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"

namespace tavro {
namespace commons {
class timer_base;
class udp_server_base;
class unpacker;
}  // namespace commons

namespace rtc {
namespace protocol {
struct PPongET;
}  // namespace protocol

class LastMileTest : public ILastMileTest, public sigslot::has_slots<> {
 public:
  enum TestState { kIdle = 0, kRunning = 1 };
  struct NetworkState {
    int quality = 0;
    int loss = -1;
    int jitter = -1;
    uint64_t lastReportMs = 0;
  };

  static constexpr uint32_t kReportIntervalMs = 2000;
  static constexpr uint32_t kStatDeferMs = 850;
  static constexpr uint32_t kMinPayload = 120;

  // With the environment the channel-allocation client would get.
  explicit LastMileTest(CallContext& call);
  // `env` gives the clock, io engine, factory and network monitor.
  LastMileTest(CallContext& call, ZeziEnvironment env);
  ~LastMileTest() override;
  LastMileTest(const LastMileTest&) = delete;
  LastMileTest& operator=(const LastMileTest&) = delete;

  // Quality, loss and jitter of the last report.
  void results(int32_t out[3]) const override;

  void onStartTest(const signal::ZeziEventData& event);
  void trigger(TestState state, uint64_t startMs);
  void onPingTimer();
  static uint32_t getTxInterval(uint32_t kbps);
  bool selectServer(const std::vector<protocol::vur_address_info>& servers);
  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t* from, commons::unpacker& u,
                uint16_t serviceId, uint16_t uri);
  void onPong(const protocol::PPongET& pong);
  void onTimer();
  void reportQuality(int quality, uint64_t nowMs, int loss, int jitter);
  void onNetworkChanged(bool ipLayerChanged, int, int);

  // Read-outs for tests.
  TestState state() const { return state_; }
  const NetworkState& networkState() const { return networkState_; }
  uint32_t pingInterval() const { return pingInterval_; }
  uint32_t payloadSize() const { return payloadSize_; }
  const commons::ip::sockaddr_t& echoServer() const { return server_; }
  bool socketBound() const;

 private:
  ZeziClient::Context toZeziContext(CallContext& call);
  void pingEchoTestServer();
  bool bindSocket();
  void replacePingTimer();
  bool ipv6Only() const;
  int networkType() const;
  // The video profile's bitrate when video is on and it is known; 0 else.
  uint32_t videoBitrate() const;
  uint64_t now() const;

  CallContext& call_;
  ZeziEnvironment env_;
  sigslot::signal_with_args<sigslot::thread::st> findServers_;
  sigslot::signal_with_args<sigslot::thread::st, const signal::ZeziEventData&> serversFound_;
  std::unique_ptr<ZeziClient> zezi_;
  std::unique_ptr<commons::udp_server_base> socket_;
  commons::ip::sockaddr_t server_;
  bool haveServer_ = false;
  TestState state_ = kIdle;
  uint64_t startMs_ = 0;
  commons::ReceiveStat stat_;
  uint32_t pingInterval_ = 20;
  uint32_t pingCounter_ = 0;
  uint32_t payloadSize_ = 1200;
  std::unique_ptr<commons::timer_base> reportTimer_;
  std::unique_ptr<commons::timer_base> pingTimer_;
  NetworkState networkState_;
};

}  // namespace rtc
}  // namespace tavro
