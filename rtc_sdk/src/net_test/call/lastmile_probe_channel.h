// The last-mile probe on a call: the probe client's UDP socket on the call's
// worker, its server from the access points' last-mile answer (or from
// "rtc.voet_list"), and the controller reporting to the application. Made
// through the call layer's creator; single-threaded on the default worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/net_test/call/lastmile_probe_controller.h"

namespace tavro {
namespace commons {
class io_engine_base;
struct io_engine_factory;
class udp_server_base;
}  // namespace commons
namespace base {
class NetworkMonitor;
}  // namespace base

namespace rtc {

class CallContext;

struct LastmileProbeEnvironment {
  // Null: the call's clock.
  base::IRtcClock* clock = nullptr;
  commons::io_engine_base* engine = nullptr;
  const commons::io_engine_factory* factory = nullptr;
  // Null reads as an IPv4 network of unknown type.
  base::NetworkMonitor* monitor = nullptr;
  // The client's own access-point client; none: no server is ever found.
  std::unique_ptr<base::APClient> apClient;
  std::function<void(const LastmileProbeResult&)> onResult;
};

// The client's socket and server search.
class LastmileProbeChannel : public ILastmileProbeTransport, public sigslot::has_slots<> {
 public:
  static constexpr uint16_t kDefaultVoetPort = 5889;
  // The access-point service flag of last-mile test addresses.
  static constexpr uint16_t kLastmileFlag = 512;

  LastmileProbeChannel(CallContext& call, LastmileProbeEnvironment& env);
  ~LastmileProbeChannel() override;

  // The client whose server this finds; then asks the access points.
  void attach(LastmileTestClient& client);
  void reinitialize();

  bool prepareChannel() override;
  void sendToServer(const commons::packet& p) override;

  void onAPEvent(const signal::APEventData& event);
  bool loadVoetFromConfig();

  const std::string& key() const { return key_; }
  const commons::ip::sockaddr_t& server() const { return server_; }

 private:
  bool ipv6Only() const;
  bool setServer(const std::string& ip, uint16_t port, const std::string& ticket);

  CallContext& call_;
  base::NetworkMonitor* monitor_;
  std::unique_ptr<base::APClient> apClient_;
  std::unique_ptr<commons::udp_server_base> socket_;
  LastmileTestClient* client_ = nullptr;
  std::string key_;
  commons::ip::sockaddr_t server_;
  bool haveServer_ = false;
};

// The controller with its channel and the application's notifications.
class LastmileProbe : public ILastmileTestController, public ILastmileProbeHost {
 public:
  LastmileProbe(CallContext& call, LastmileProbeEnvironment env, bool uplink, bool downlink,
                uint32_t expectedUplinkBps, uint32_t expectedDownlinkBps);
  ~LastmileProbe() override;

  int networkType() const override;
  void onLastmileQuality(int quality) override;
  void onLastmileProbeResult(const LastmileProbeResult& result) override;

  LastmileTestController& controller() { return *controller_; }
  LastmileProbeChannel& channel() { return channel_; }

 private:
  CallContext& call_;
  LastmileProbeEnvironment env_;
  LastmileProbeChannel channel_;
  std::unique_ptr<LastmileTestController> controller_;
};

}  // namespace rtc
}  // namespace tavro
