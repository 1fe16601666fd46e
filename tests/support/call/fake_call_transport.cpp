#include "tests/support/call/fake_call_transport.h"

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/call/call_context_impl.h"

namespace tavro {
namespace rtc {
namespace fake_call {

FakeVurController::FakeVurController(CallContext& context, ConnectionCallbacks& callbacks, ICallManager& manager,
                                     TransportLog& log)
    : context_(context), callbacks_(callbacks), manager_(manager), log_(log) {
  ++log_.vurMade;
  log_.callbacks = &callbacks_;
  log_.callManager = &manager_;
  context_.impl().signals.zeziEvent.connect(this, [this](const signal::ZeziEventData& e) {
    if (e.code != 0 || e.uid == 0) return;
    CallContext::Impl& d = context_.impl();
    if (d.uid != 0 && d.uid != e.uid) return;
    if (d.cid == 0) d.cid = e.cid;
    if (d.uid == 0) d.uid = e.uid;
    if (!log_.joinOnZeziEvent) return;
    manager_.onJoinChannelSuccess(0);
    manager_.onLinkStatusChanged(0, 0);
  });
}

FakeVurController::~FakeVurController() {
  if (log_.callbacks == &callbacks_) log_.callbacks = nullptr;
  if (log_.callManager == &manager_) log_.callManager = nullptr;
}

void FakeVurController::sendUserReport(const commons::packet& report) {
  commons::packer p;
  report.pack(p);
  log_.vurSends.push_back("report " + std::to_string(report.uri));
  log_.vurReports.emplace_back(p.buffer(), p.length());
}

void addFakeCallTransport(CallServiceCreators& c, TransportLog& log, bool vur, bool p2p) {
  TransportLog* l = &log;
  if (vur)
    c.vurController = [l](CallContext& cc, ConnectionCallbacks& cb, ICallManager& cm) {
      return std::unique_ptr<IVurController>(new FakeVurController(cc, cb, cm, *l));
    };
  if (p2p)
    c.p2pController = [l](CallContext&, ConnectionCallbacks*, ICallManager&) {
      return std::unique_ptr<IP2PController2>(new FakeP2PController(*l));
    };
  c.packetEncryption = [l](CallContext&) { return std::unique_ptr<IPacketEncryption>(new FakePacketEncryption(*l)); };
  c.bitrateController = [l](CallContext&) {
    return std::unique_ptr<IBitrateController>(new FakeBitrateController(*l));
  };
  c.audioPacketAssembler = [l](CallContext&) {
    return std::unique_ptr<IAudioPacketAssembler>(new FakeAudioPacketAssembler(*l));
  };
  c.audioPacketCache = [l](CallContext&) { return std::unique_ptr<IAudioPacketCache>(new FakeAudioPacketCache(*l)); };
  c.videoPacketCache = [l](CallContext&) { return std::unique_ptr<IVideoPacketCache>(new FakeVideoPacketCache(*l)); };
  c.dataStreamPacketCache = [l](CallContext&) {
    return std::unique_ptr<IDataStreamPacketCache>(new FakeDataStreamPacketCache(*l));
  };
  c.callStat = [l](CallContext&) { return std::unique_ptr<ICallStat>(new FakeCallStat(*l)); };
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
