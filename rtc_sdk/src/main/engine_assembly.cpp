#include "rtc_sdk/src/main/engine_assembly.h"

#include <memory>
#include <string>
#include <utility>

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "chat_engine/assembly/media_engine_assembly.h"
#include "rtc_sdk/src/main/call_media_engine.h"
#include "rtc_sdk/src/main/call_video_encoder_profile.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/vur_call_adapter.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/call/cross_channel_manager.h"
#include "rtc_sdk/src/ap/call/proxy_manager.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/net_test/call/lastmile_echo_test.h"
#include "rtc_sdk/src/net_test/call/lastmile_probe_channel.h"
#include "rtc_sdk/src/net_test/call/network_test_controller.h"
#include "rtc_sdk/src/net_test/ping/ping_client.h"
#include "rtc_sdk/src/report/call/call_reporter.h"
#include "rtc_sdk/src/report/report_service.h"
#include "rtc_sdk/src/report/call/tracer_manager.h"
#include "rtc_sdk_private/src/call_engine/audio_packet_assembler.h"
#include "rtc_sdk_private/src/call_engine/call_stat.h"
#include "rtc_sdk_private/src/call_engine/capability_manager.h"
#include "rtc_sdk_private/src/call_engine/p2p/p2p_controller.h"
#include "rtc_sdk_private/src/call_engine/packet_screener.h"
#include "rtc_sdk_private/src/call_engine/transport_creators.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_controller.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_environment.h"
#include "rtc_sdk_private/src/paced_sender/paced_sender.h"

namespace tavro {
namespace rtc {
namespace {

// The real call context's host is the engine context in the product.
RtcContext* engineOf(CallContext& call) { return dynamic_cast<RtcContext*>(&call.impl().host); }

class ZeziForController : public IVurZezi {
 public:
  explicit ZeziForController(ZeziClient& zezi) : zezi_(zezi) {}
  void updateWanIp(const std::string& ip, int type) override {
    zezi_.updateWanIp(ip, static_cast<ZeziClient::WAN_IP_TYPE>(type));
  }
  bool isRefreshNeeded() const override { return zezi_.isRefreshNeeded(); }
  int rejoinChannelForMultiIp() override { return zezi_.rejoinChannelForMultiIp(); }
  int onDns6Responsed() override { return zezi_.onDns6Responsed(); }

 private:
  ZeziClient& zezi_;
};

// One call's media-server session: the ZEZI client that finds servers and
// the controller of the links to them, over the real call. Declared in
// the order they are made; the controller goes first, the call view last.
class MediaServerSession : public IVurController {
 public:
  MediaServerSession(CallContext& call, RtcContext& engine, ConnectionCallbacks& callbacks)
      : view_(new VurCallAdapter(call, engine)) {
    zezi_.reset(new ZeziClient(call, ZeziClient::contextOf(call), callbacks.checkConnectionTimeout));
    controller_.reset(new VurController(*view_, callbacks, std::unique_ptr<IVurZezi>(new ZeziForController(*zezi_))));
  }
  ~MediaServerSession() override {
    controller_.reset();
    zezi_.reset();
  }

  bool joined() const override { return controller_->joined(); }
  int getRtt() override { return controller_->getRtt(); }
  int getActiveLinkCount() const override { return controller_->getActiveLinkCount(); }
  void sendAudioPacket(audio_packet_t& p) override { controller_->sendAudioPacket(p); }
  void sendAudioPacket(SAudioPacket& p) override { controller_->sendAudioPacket(p); }
  void sendVideoPacket(video_packet_t& p) override { controller_->sendVideoPacket(p); }
  void sendVideoRtcpPacket(std::string&& payload) override { controller_->sendVideoRtcpPacket(std::move(payload)); }
  void sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) override {
    controller_->sendVideoRtcpFeedbackPacket(type, uid, std::move(payload));
  }
  void sendStreamMessage(data_stream_packet_t& p) override { controller_->sendStreamMessage(p); }
  void sendStreamMessageSync(data_stream_sync_packet_t& p) override { controller_->sendStreamMessageSync(p); }
  void sendStreamMessageNak(protocol::PStreamMessageNak& p) override { controller_->sendStreamMessageNak(p); }
  void sendBroadcastPacket(broadcast_packet_t& p) override { controller_->sendBroadcastPacket(p); }
  void sendBroadcastPacket_compat(std::string&& payload) override {
    controller_->sendBroadcastPacket_compat(std::move(payload));
  }
  void sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) override {
    controller_->sendAudioRexferReq3(uid, ts, count, seqs);
  }
  void sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs, uint8_t type) override {
    controller_->sendVideoRexferReq4(uid, ts, count, seqs, type);
  }
  void sendUserReport(const commons::packet& report) override { controller_->sendUserReport(report); }
  void sendClientRoleChangeReq() override { controller_->sendClientRoleChangeReq(); }

 private:
  std::unique_ptr<VurCallAdapter> view_;
  std::unique_ptr<ZeziClient> zezi_;
  std::unique_ptr<VurController> controller_;
};

// The ICMP pinger on the worker's I/O engine.
class WorkerPingTargets : public IPingTargets {
 public:
  WorkerPingTargets(commons::io_engine_base* engine, Callback callback, int intervalMs)
      : client_(nullptr, engine, std::move(callback), intervalMs) {}
  int add_address(const std::string& host, int intervalMs) override { return client_.add_address(host, intervalMs); }
  int remove_all_addresses() override { return client_.remove_all_addresses(); }

 private:
  commons::ping_client client_;
};

// What the call statistics take from the engine: its notification, the
// worker's byte totals, the network and the pinger.
std::unique_ptr<ICallStat> createEngineCallStat(CallContext& call) {
  RtcContext* engine = engineOf(call);
  if (!engine) return std::unique_ptr<ICallStat>();
  CallStatHooks hooks;
  hooks.rtcStats = [engine](const RtcStats& stats) { engine->notification().onRtcStats(stats); };
  hooks.leaveChannel = [engine](const RtcStats& stats) { engine->notification().onLeaveChannel(stats); };
  hooks.trafficTotals = [engine] {
    CallTrafficTotals t;
    commons::io_engine_base* io = engine->worker() ? engine->worker()->getIoEngine() : nullptr;
    if (io) {
      t.txBytes = static_cast<uint32_t>(io->tx_bytes());
      t.rxBytes = static_cast<uint32_t>(io->rx_bytes());
      t.txPackets = static_cast<uint32_t>(io->tx_packets());
      t.rxPackets = static_cast<uint32_t>(io->rx_packets());
      t.damagedPackets = static_cast<uint32_t>(io->damaged_packets());
      t.exceedMtuPackets = static_cast<uint32_t>(io->exceed_mtu_packets());
    }
    return t;
  };
  hooks.reportBytes = [engine] {
    base::ReportService* service = engine->callReportService();
    return service ? service->sentBytes() : 0u;
  };
  hooks.networkInfo = [engine] {
    base::NetworkMonitor* monitor = engine->getServiceContext().networkMonitor();
    return monitor ? monitor->networkInfo() : commons::network::network_info_t();
  };
  hooks.pingClient = [engine](IPingTargets::Callback callback, int intervalMs) {
    commons::io_engine_base* io = engine->worker() ? engine->worker()->getIoEngine() : nullptr;
    return io ? std::unique_ptr<IPingTargets>(new WorkerPingTargets(io, std::move(callback), intervalMs))
              : std::unique_ptr<IPingTargets>();
  };
  return createCallStat(call, std::move(hooks));
}

// The sockets of the service's access-point manager on the call's clock;
// false without one.
bool serviceEnvironment(CallContext& call, base::APEnvironment& env) {
  RtcContext* engine = engineOf(call);
  base::APManager* ap = engine ? engine->getServiceContext().getAPManager() : nullptr;
  if (!ap) return false;
  env = ap->environment();
  env.clock = &call.clock();
  return true;
}

}  // namespace

// One call's direct path over the real call: the call view goes last.
class DirectPathSession : public IP2PController2 {
 public:
  DirectPathSession(CallContext& call, RtcContext& engine, ConnectionCallbacks& callbacks)
      : view_(new VurCallAdapter(call, engine)), controller_(new P2PController2(*view_, callbacks)) {}
  ~DirectPathSession() override { controller_.reset(); }

  int sendAudioPacket(audio_packet_t& p) override { return controller_->sendAudioPacket(p); }
  int sendAudioPacket(SAudioPacket& p) override { return controller_->sendAudioPacket(p); }
  int sendVideoPacket(video_packet_t& p) override { return controller_->sendVideoPacket(p); }
  int sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) override {
    return controller_->sendVideoRtcpFeedbackPacket(type, uid, std::move(payload));
  }
  int sendStreamMessage(data_stream_packet_t& p) override { return controller_->sendStreamMessage(p); }
  int sendStreamMessageSync(data_stream_sync_packet_t& p) override { return controller_->sendStreamMessageSync(p); }
  int sendStreamMessageNak(protocol::PStreamMessageNak& p) override { return controller_->sendStreamMessageNak(p); }
  int sendBroadcastPacket(broadcast_packet_t& p) override { return controller_->sendBroadcastPacket(p); }
  int sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) override {
    return controller_->sendAudioRexferReq3(uid, ts, count, seqs);
  }
  int sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs, uint8_t type) override {
    return controller_->sendVideoRexferReq4(uid, ts, count, seqs, type);
  }
  bool isReady() const override { return controller_->isReady(); }
  int getActiveLinkCount() const override { return controller_->getActiveLinkCount(); }
  bool getQosStats(std::list<PeerP2PStat>& stats) override { return controller_->getQosStats(stats); }
  uint64_t transportBytes(int dataType, bool sent) const override {
    return controller_->transportBytes(dataType, sent);
  }

 private:
  std::unique_ptr<VurCallAdapter> view_;
  std::unique_ptr<P2PController2> controller_;
};

CallServiceCreators assembledCallServiceCreators() {
  CallServiceCreators c;
  c.vurController = [](CallContext& call, ConnectionCallbacks& callbacks, ICallManager&) {
    RtcContext* engine = engineOf(call);
    if (!engine) return std::unique_ptr<IVurController>();
    return std::unique_ptr<IVurController>(new MediaServerSession(call, *engine, callbacks));
  };
  c.p2pController = [](CallContext& call, ConnectionCallbacks* callbacks, ICallManager&) {
    RtcContext* engine = engineOf(call);
    if (!engine || !callbacks) return std::unique_ptr<IP2PController2>();
    return std::unique_ptr<IP2PController2>(new DirectPathSession(call, *engine, *callbacks));
  };
  c.callStat = createEngineCallStat;
  c.proxyManager = [](CallContext& call) {
    base::ProxyManager::Hooks hooks;
    if (!serviceEnvironment(call, hooks.env)) return std::unique_ptr<IProxyManager>();
    hooks.sdkVersion = sdkVersionText;
    return std::unique_ptr<IProxyManager>(new base::ProxyManager(call, std::move(hooks)));
  };
  c.crossChannelManager = [](CallContext& call) {
    base::CrossChannelManager::Hooks hooks;
    RtcContext* engine = engineOf(call);
    if (!engine || !serviceEnvironment(call, hooks.env)) return std::unique_ptr<ICrossChannelManager>();
    hooks.sdkVersion = sdkVersionText;
    hooks.onStateChanged = [engine](int state, int error) {
      engine->notification().onChannelMediaRelayStateChanged(state, error);
    };
    hooks.onEvent = [engine](int event) { engine->notification().onChannelMediaRelayEvent(event); };
    return std::unique_ptr<ICrossChannelManager>(new base::CrossChannelManager(call, std::move(hooks)));
  };
  // The real media engine behind the call's media object.
  c.mediaEngine = [](CallContext& call) {
    RtcContext* engine = engineOf(call);
    return engine ? createCallMediaEngine(call, *engine) : std::unique_ptr<MediaEngine>();
  };
  c.capabilityManager = [](std::function<bool(capability::Capabilities&)> local,
                           std::function<void(const capability::Capabilities&)> remote) {
    return std::unique_ptr<ICapabilityManager>(new CapabilityManager(std::move(local), std::move(remote)));
  };
  c.tracerManager = createTracerManager;
  c.callReporter = createCallReporter;
  c.apEventReport = [](CallContext& call, const std::string& sid, const signal::APEventData& event) {
    base::ReportService* service = call.impl().host.callReportService();
    return service ? CallReporter::sendApEvent(*service, sid, event) : -1;
  };
  c.customizedDataReport = [](CallContext& call, const std::string& sid, const signal::CustomizedData& data) {
    base::ReportService* service = call.impl().host.callReportService();
    return service ? CallReporter::sendCustomizedDataEvent(*service, sid, data) : -1;
  };
  c.callRating = [](RtcContext& engine, const std::string& callId, int rating, const std::string& description) {
    base::ReportService* service = engine.callReportService();
    return service ? CallReporter::sendCallRating(*service, engine.getServiceContext().appId(), callId, rating,
                                                  description)
                   : -1;
  };
  c.logUploadStarted = [](CallContext& call, uint32_t session, const base::LogCollectData& data) {
    if (base::ReportService* service = call.impl().host.callReportService())
      CallReporter::reportStartUploadLog(*service, session, data);
  };
  c.logUploadEnded = [](CallContext& call, uint32_t session, int code, const base::LogCollectData& data) {
    if (base::ReportService* service = call.impl().host.callReportService())
      CallReporter::reportEndUploadLog(*service, session, code, data);
  };
  c.timeConsumptionReport = [](CallContext& call, const std::string& sid, const char* name, int id, unsigned ms) {
    base::ReportService* service = call.impl().host.callReportService();
    return service ? CallReporter::reportTimeConsumption(*service, sid, name, id, ms) : -1;
  };
  c.networkTestController = createNetworkTestController;
  c.videoEncoderProfile = createCallVideoEncoderProfile;
  c.mediaEngineParameters = createCallMediaEngineParameters;
  c.lastMileTest = [](CallContext& call) { return std::unique_ptr<ILastMileTest>(new LastMileTest(call)); };
  c.lastmileProbe = [](CallContext& call, bool up, bool down, int upBps, int downBps) {
    RtcContext* engine = engineOf(call);
    if (!engine) return std::unique_ptr<ILastmileTestController>();
    base::BaseContext& service = engine->getServiceContext();
    const ZeziEnvironment sockets = zeziEnvironmentFrom(service);
    LastmileProbeEnvironment env;
    env.engine = sockets.engine;
    env.factory = sockets.factory;
    env.monitor = sockets.monitor;
    if (base::APManager* ap = service.getAPManager()) env.apClient = ap->createAPClient();
    env.onResult = [engine](const LastmileProbeResult& r) { engine->notification().onLastmileProbeResult(r); };
    return std::unique_ptr<ILastmileTestController>(new LastmileProbe(
        call, std::move(env), up, down, static_cast<uint32_t>(upBps), static_cast<uint32_t>(downBps)));
  };
  // The media engine's encoded audio frames packed for the media server (a
  // listener sends none).
  c.audioPacketAssembler = [](CallContext& call) {
    return std::unique_ptr<IAudioPacketAssembler>(new AudioPacketAssembler(call.clock()));
  };
  // The audio packets the call sent, kept with retransmission on and emptied
  // when the direct path stops.
  c.audioPacketCache = [](CallContext&) { return std::unique_ptr<IAudioPacketCache>(new AudioPacketCache()); };
  // What this client sent, kept for the media server's retransmission
  // requests and the peers' NAKs.
  c.videoPacketCache = [](CallContext&) { return std::unique_ptr<IVideoPacketCache>(new VideoPacketCache()); };
  c.dataStreamPacketCache = [](CallContext&) {
    return std::unique_ptr<IDataStreamPacketCache>(new DataStreamPacketCache());
  };
  // Encrypts what the call sends and decrypts what it receives.
  c.packetEncryption = createPacketEncryption;
  // Without a key, encrypted media is taken and its sender told, never decoded as noise.
  c.encryptedMediaScreen = createEncryptedMediaScreen;
  // The media server's presenter reports steer the encoder's bitrate.
  c.bitrateController = [](CallContext& call) {
    return std::unique_ptr<IBitrateController>(new pacing::BitrateController(call));
  };
  return c;
}

void installEngineAssembly() {
  media::installMediaEngineAssembly();
  installCallServiceCreators(assembledCallServiceCreators());
  // The peers' screeners, FEC video streams and audio retransmission: without
  // them a peer passes everything and never asks for a lost packet.
  static const base::WorkerRtcClock steady(nullptr);
  ReceiveFilterCreators filters;
  addTransportReceiveCreators(filters, &steady);
  installReceiveFilterCreators(filters);
  ZeziClient::installEnvironmentMaker([](CallContext& call) {
    RtcContext* engine = engineOf(call);
    return engine ? zeziEnvironmentFrom(engine->getServiceContext()) : ZeziEnvironment();
  });
}

namespace {
// Programs that link the assembly's objects get it before main.
const bool kInstalled = (installEngineAssembly(), true);
}  // namespace

}  // namespace rtc
}  // namespace tavro
