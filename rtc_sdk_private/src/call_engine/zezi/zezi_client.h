// The channel-allocation (ZEZI) client on the road of every join: asks the
// ZEZI servers over UDP (plus one TCP link with login strategy 2) to create
// the channel or to find the VUR servers, on a 1000 ms job timer with a
// 2000 ms answer time-out, and publishes each answer and time-out as a
// ZeziEventData on the call's zezi-event signal. Lives on the call's default
// worker; no thread or lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_selector.h"

namespace tavro {
namespace commons {
class udp_server_base;
class tcp_client_base;
class timer_base;
class io_engine_base;
class unpacker;
struct io_engine_factory;
struct address_info_v2;

// `text` with every character at keep <= i < length - keep replaced by '*'.
std::string desensetize(const std::string& text, size_t keep);
}  // namespace commons

namespace base {
class IRtcClock;
class NetworkMonitor;
}  // namespace base

namespace rtc {

class CallContext;
namespace protocol {
struct CmdJoinChannel;
}  // namespace protocol

// What the client runs on: filled from the engine's service context in the
// product; a test fills it with loopback sockets, a seeded source and a
// static resolver.
struct ZeziEnvironment {
  typedef std::function<void(int, const std::vector<std::string>&)> dns_callback;
  // Starts a lookup; releasing the handle cancels it. Null: no lookups.
  typedef std::function<std::shared_ptr<void>(const std::string& host, dns_callback callback)> dns_query;

  // Null: the call context's clock.
  base::IRtcClock* clock = nullptr;
  // Engine and factory the sockets, link and timers are made with (null:
  // no sockets, every job fails to bind).
  commons::io_engine_base* engine = nullptr;
  const commons::io_engine_factory* factory = nullptr;
  // Null reads as an IPv4 network.
  base::NetworkMonitor* monitor = nullptr;
  // Seeded source of the selector's shuffles (rand() when null).
  std::function<int()> random;
  dns_query queryDns;
  // Deployment values; empty by default (see ap_deployment.h).
  std::vector<std::string> hostNames;      // the five numbered host names
  std::string fallbackHost;
  std::vector<std::string> ipv6HostNames;  // two, used on IPv6-only networks
  std::vector<std::string> builtinAddresses;
};

class ZeziClient : public sigslot::has_slots<>, public base::ParameterHasSlots {
 public:
  enum WAN_IP_TYPE { WAN_IP_ZEZI = 0, WAN_IP_VUR = 1 };
  typedef ZeziSelector::IpType IpType;

  // References to the owner's signals; any but zezi_event may be absent.
  struct Context {
    sigslot::signal_with_args<sigslot::thread::st, const protocol::CmdJoinChannel&>* join_channel = nullptr;
    sigslot::signal_with_args<sigslot::thread::st>* refresh_vur_list = nullptr;
    sigslot::signal_with_args<sigslot::thread::st, const signal::ZeziEventData&>* zezi_event = nullptr;
    sigslot::signal_with_args<sigslot::thread::st>* find_vur = nullptr;
    sigslot::signal_with_args<sigslot::thread::st, bool, int, int>* network_changed = nullptr;
    sigslot::signal_with_args<sigslot::thread::st>* proxy_server_changed = nullptr;
    sigslot::signal_with_args<sigslot::thread::st>* rejoin_channel = nullptr;
  };
  // The call's own signals for each slot above.
  static Context contextOf(CallContext& call);

  static constexpr unsigned long kJobIntervalMs = 1000;
  static constexpr int kAnswerTimeoutMs = 2000;
  static constexpr unsigned kMaxWanIps = 3;
  static constexpr uint16_t kFindVurPort = 5888;

  // Makes the environment of clients built without one; installed once by
  // the engine's assembly (none: no sockets, every job fails to bind).
  typedef std::function<ZeziEnvironment(CallContext&)> EnvironmentMaker;
  static void installEnvironmentMaker(EnvironmentMaker maker);
  // What the installed maker gives `context` (an empty environment without one).
  static ZeziEnvironment environmentOf(CallContext& context);

  // `isTimedOut`: the call manager's connection-timeout check (may be null).
  ZeziClient(CallContext& context, Context&& zeziContext, std::function<bool()> isTimedOut);
  ZeziClient(CallContext& context, Context&& zeziContext, std::function<bool()> isTimedOut,
             ZeziEnvironment environment);
  ~ZeziClient() override;
  ZeziClient(const ZeziClient&) = delete;
  ZeziClient& operator=(const ZeziClient&) = delete;

  // ---- triggers (on the default worker) ----
  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  int onRefreshVurList();
  int onFindVur();
  void onNetworkChanged(bool reset, int, int);
  int onDns6Responsed();
  void onProxyServerChanged();
  void onRejoinChannel();
  void onRenewToken(const std::string& token);

  // ---- for the VUR controller ----
  void updateWanIp(const std::string& ip, WAN_IP_TYPE type);
  bool isRefreshNeeded() const;
  int rejoinChannelForMultiIp();

  // ---- views for tests ----
  const ZeziSelector& selector() const { return *m_selector; }
  bool jobPending() const { return m_jobPending; }
  bool hasTcpLink() const { return m_tcpClient != nullptr; }
  bool hasTimer() const { return m_timer != nullptr; }
  const std::set<std::string>& wanIps() const { return m_wanIps; }
  int successCount() const { return m_successCount; }
  // The UDP socket's bound port, 0 before the first job.
  uint16_t udpPort() const;
  // Answers dropped unread: from outside the list, to no request of ours,
  // cut short or not holding together.
  uint64_t droppedAnswers() const { return m_droppedAnswers; }

  // Why an answer does not hold together (null when it does): a success
  // without a channel, a user or usable servers, or one whose server time
  // is not after the last answer taken from its server (`lastServerTs`, 0
  // for none): a copy played again.
  static const char* incoherence(const protocol::PCreateChannelAndGetAddrs_Res_v5& res, uint64_t lastServerTs);
  static const char* incoherence(const protocol::PGetVur_Res_v1& res, uint64_t lastServerTs);
  static const char* incoherence(const protocol::PGetVur_Res_v2& res, uint64_t lastServerTs);

  // ---- internal steps (public for their tests) ----
  int selectAndOpenChannels(bool create);
  int selectAndOpenChannelsWithIpType(IpType type, bool create);
  int selectServer(commons::ip::sockaddr_t& out, IpType type);
  int createChannel(IpType type);
  int createChannelWithAddress(const commons::ip::sockaddr_t* server);
  int createChannelTcp();
  int findVur(IpType type);
  int findVurWithAddress(const commons::ip::sockaddr_t* server);
  int findVurTcp();
  void initializeZeziList();
  bool loadZeziFromConfig();
  bool loadVurFromConfig(std::vector<protocol::vur_address_info>& list, uint16_t port);
  void loadVurAddressList(std::vector<protocol::vur_address_info>& out,
                          const std::vector<commons::address_info_v2>& in);
  void onParsedDns(int code, const std::vector<std::string>& addresses);
  void onTimer(bool create);
  void updateBitrate(protocol::PCreateChannelAndGetAddrs_v5& request);
  static void pushWanIpInList(std::list<std::string>& list, const std::string& ip, unsigned max);
  std::string generateWanIps() const;
  // CityHash32(application id + channel name) % 5 + 1.
  static int zeziHostIndex(const std::string& appId, const std::string& channel);

 private:
  typedef std::function<void(commons::unpacker&, const commons::ip::sockaddr_t&, bool)> handler_type;
  template <class Packet>
  void registerHandler(uint16_t uri,
                       void (ZeziClient::*member)(const Packet&, const commons::ip::sockaddr_t&, bool));

  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t& from, commons::unpacker& u,
                uint16_t service, uint16_t uri);
  void on_packet(commons::tcp_client_base* link, commons::unpacker& u, uint16_t service, uint16_t uri);
  void on_connect(commons::tcp_client_base* link, bool connected);
  void on_socket_error(commons::tcp_client_base* link);
  void dispatch(commons::unpacker& u, uint16_t uri, const commons::ip::sockaddr_t& from, bool udp);
  // A request in flight: an answer is taken from the server (over the way)
  // it went to, once, for a while after it left; late ones and those after
  // the job included.
  struct Asked {
    commons::ip::sockaddr_t to{};
    bool udp = true;
    bool create = true;
    int64_t atMs = 0;
    uint64_t lastServerTs = 0;
    // Its server's answers cut short, a line a second.
    std::shared_ptr<commons::drop_log> truncated;
  };
  static constexpr int64_t kAskedForMs = 5 * kAnswerTimeoutMs;
  void noteAsked(const commons::ip::sockaddr_t& to, bool udp, bool create);
  // The request an answer of `uri` answers, or none.
  Asked* askedFor(const commons::ip::sockaddr_t& from, bool udp, uint16_t uri);
  uint64_t lastServerTs(const commons::ip::sockaddr_t& from, bool udp) const;
  void dropAnswer(commons::drop_log& lines, const char* why, uint16_t uri, const commons::ip::sockaddr_t& from,
                  bool udp);

  void onCreateChannelRes_v5(const protocol::PCreateChannelAndGetAddrs_Res_v5& res,
                             const commons::ip::sockaddr_t& from, bool udp);
  void onCreateChannelRes(const protocol::PCreateChannelAndGetAddrs_Res& res,
                          std::vector<protocol::vur_address_info>& list, const commons::ip::sockaddr_t& from,
                          bool udp);
  void onGetVurRes_v1(const protocol::PGetVur_Res_v1& res, const commons::ip::sockaddr_t& from, bool udp);
  void onGetVurRes(const protocol::PGetVur_Res& res, const commons::ip::sockaddr_t& from, bool udp);

  void createUdp();
  void closeUdp();
  void destroyTcp();
  // After a successful answer: UDP destroys the link, TCP closes it with
  // deferred self-release and forgets it.
  void releaseTcpAfterAnswer(bool udp);
  void ensureTimer();
  void rebuildServerList();
  void afterListRebuilt();
  void emit(const signal::ZeziEventData& event);
  int networkIpType() const;
  uint64_t now() const;

  CallContext& m_callContext;
  Context m_zeziContext;
  std::function<bool()> m_isTimedOut;
  ZeziEnvironment m_env;
  base::IRtcClock& m_clock;
  std::unique_ptr<ZeziSelector> m_selector;
  std::unique_ptr<commons::udp_server_base> m_udpServer;
  std::unique_ptr<commons::tcp_client_base> m_tcpClient;
  std::unique_ptr<commons::timer_base> m_timer;
  std::list<std::shared_ptr<void>> m_dnsQueries;
  std::list<std::string> m_zeziWanIps;
  std::list<std::string> m_vurWanIps;
  std::set<std::string> m_wanIps;
  std::vector<std::string> m_ipv6HostNames;
  int m_successCount = 0;
  int64_t m_jobStartMs = 0;
  bool m_jobPending = false;
  bool m_createChannel = true;
  bool m_serverHandlesMultiIp = false;
  bool m_loggedUnconfigured = false;
  std::unordered_map<uint16_t, handler_type> m_handlers;
  // The link an answer is being read from, so its release is deferred.
  commons::tcp_client_base* m_readingLink = nullptr;
  std::vector<Asked> m_asked;
  // The server time of the last answer taken from each server, each way.
  struct ServerTime {
    commons::ip::sockaddr_t from{};
    bool udp = true;
    uint64_t ts = 0;
  };
  std::vector<ServerTime> m_serverTs;
  uint64_t m_droppedAnswers = 0;
  commons::drop_log m_unknownUris{[this] { return now(); }, "answers dropped"};
  commons::drop_log m_strangers{[this] { return now(); }, "answers dropped"};
  commons::drop_log m_unasked{[this] { return now(); }, "answers dropped"};
  // A line a second for each way of not holding together.
  std::map<const char*, std::unique_ptr<commons::drop_log>> m_incoherent;
};

}  // namespace rtc
}  // namespace tavro
