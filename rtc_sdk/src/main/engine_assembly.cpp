#include "rtc_sdk/src/main/engine_assembly.h"

#include <memory>
#include <string>
#include <utility>

#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "chat_engine/assembly/media_engine_assembly.h"
#include "rtc_sdk/src/main/call_media_engine.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/vur_call_adapter.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/net_test/call/lastmile_echo_test.h"
#include "rtc_sdk/src/net_test/call/lastmile_probe_channel.h"
#include "rtc_sdk/src/net_test/call/network_test_controller.h"
#include "rtc_sdk/src/report/call/call_reporter.h"
#include "rtc_sdk/src/report/call/tracer_manager.h"
#include "rtc_sdk_private/src/call_engine/audio_packet_assembler.h"
#include "rtc_sdk_private/src/call_engine/packet_screener.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_controller.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"
#include "rtc_sdk_private/src/call_engine/zezi/zezi_environment.h"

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

// The call's statistics as far as this build keeps them: bytes sent and
// received and the call's length. Like the call statistics it stands for,
// it reports them to the application as the call's end when it goes (the
// call manager drops it at each leave).
class CallEndStatistics : public ICallStat {
 public:
  CallEndStatistics(CallContext& call, RtcContext& engine)
      : call_(call), engine_(engine), startMs_(call.clock().steadyMs()) {}
  ~CallEndStatistics() override {
    RtcStats stats{};
    stats.duration = static_cast<unsigned>((call_.clock().steadyMs() - startMs_) / 1000);
    stats.txAudioBytes = txAudio_;
    stats.txVideoBytes = txVideo_;
    stats.rxAudioBytes = rxAudio_;
    stats.rxVideoBytes = rxVideo_;
    stats.txBytes = txAudio_ + txVideo_;
    stats.rxBytes = rxAudio_ + rxVideo_;
    engine_.notification().onLeaveChannel(stats);
  }
  void forceReport() override {}
  void countAssembledAudio(bool, uint8_t, uint32_t) override {}
  void countSentAudio(bool, uint8_t, uint32_t bytes) override { txAudio_ += bytes; }
  void countSentVideo(uint8_t, bool, uint32_t bytes) override { txVideo_ += bytes; }
  void recordSend(Kind, bool, uint32_t) override {}
  void recordReceive(Kind kind, bool dropped, uint32_t bytes, uint32_t) override {
    if (dropped || kind == kAudioFrame) return;
    (kind == kVideoPacket ? rxVideo_ : rxAudio_) += bytes;
  }
  uint32_t sentVideoFrameRate() const override { return 0; }
  uint32_t sentVideoBitrate() const override { return 0; }

 private:
  CallContext& call_;
  RtcContext& engine_;
  uint64_t startMs_;
  uint32_t txAudio_ = 0, txVideo_ = 0, rxAudio_ = 0, rxVideo_ = 0;
};

}  // namespace

CallServiceCreators assembledCallServiceCreators() {
  CallServiceCreators c;
  c.vurController = [](CallContext& call, ConnectionCallbacks& callbacks, ICallManager&) {
    RtcContext* engine = engineOf(call);
    if (!engine) return std::unique_ptr<IVurController>();
    return std::unique_ptr<IVurController>(new MediaServerSession(call, *engine, callbacks));
  };
  c.callStat = [](CallContext& call) {
    RtcContext* engine = engineOf(call);
    return engine ? std::unique_ptr<ICallStat>(new CallEndStatistics(call, *engine)) : std::unique_ptr<ICallStat>();
  };
  // The real media engine behind the call's media object.
  c.mediaEngine = [](CallContext& call) {
    RtcContext* engine = engineOf(call);
    return engine ? createCallMediaEngine(call, *engine) : std::unique_ptr<MediaEngine>();
  };
  c.tracerManager = createTracerManager;
  c.callReporter = createCallReporter;
  c.apEventReport = [](CallContext& call, const std::string& sid, const signal::APEventData& event) {
    base::ReportService* service = call.impl().host.callReportService();
    return service ? CallReporter::sendApEvent(*service, sid, event) : -1;
  };
  c.networkTestController = createNetworkTestController;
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
  // What this client sent, kept for the media server's retransmission
  // requests and the peers' NAKs.
  c.videoPacketCache = [](CallContext&) { return std::unique_ptr<IVideoPacketCache>(new VideoPacketCache()); };
  c.dataStreamPacketCache = [](CallContext&) {
    return std::unique_ptr<IDataStreamPacketCache>(new DataStreamPacketCache());
  };
  return c;
}

void installEngineAssembly() {
  media::installMediaEngineAssembly();
  installCallServiceCreators(assembledCallServiceCreators());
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
