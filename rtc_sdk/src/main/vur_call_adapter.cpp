#include "rtc_sdk/src/main/vur_call_adapter.h"

#include "ITavroService.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/vur_peer_table.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_rexfer_controller.h"

namespace tavro {
namespace rtc {
namespace {

commons::cjson::JsonWrapper readParameter(RtcContext& engine, const char* key) {
  return readCallParameter(engine.parameters(), key);
}

}  // namespace

VurCallAdapter::VurCallAdapter(CallContext& call, RtcContext& engine) : call_(call), engine_(engine) {
  // Parameters may have been stored quietly since the call was prepared.
  call_.impl().dataSet->updateSubscribedStreams();
  call_.impl().sessionSignals.vurQuality.connect(&qualityRelay_, [this](int link, const signal::QosData& data) {
    call_.signals().qosReport(link, data);
  });
  MediaSessionSignals& session = call_.impl().sessionSignals;
  session.speakerReport.connect(&qualityRelay_, [this](int link, const protocol::PSpeakerReport& report) {
    call_.signals().speakerReport(link, report);
  });
  session.videoSpeakerReport.connect(&qualityRelay_,
                                     [this](int link, const protocol::PVideoSpeakerReport& report) {
                                       call_.signals().videoSpeakerReport(link, report);
                                     });
  session.presenterReport.connect(&qualityRelay_, [this](int link, const protocol::PPresenterReport& report) {
    call_.signals().presenterReport(link, report);
  });
}

VurCallAdapter::~VurCallAdapter() = default;

std::unique_ptr<IVideoRexferController> VurCallAdapter::createRexferController(VurClient& link, bool paced) {
  return makeVurRexferController(link, *this, call_, paced);
}

bool VurCallAdapter::boolParameter(const char* key) const { return call_.impl().stateReader->boolParameter(key); }
int VurCallAdapter::intParameter(const char* key) const { return call_.impl().stateReader->intParameter(key); }
// The key's own slot, without its lookup by name and a JSON value.
int VurCallAdapter::channelProfile() const { return call_.impl().params.misc.channelProfile.value(); }

int VurCallAdapter::clientRole() const { return call_.clientRole(); }

base::IRtcClock& VurCallAdapter::clock() { return call_.clock(); }

const commons::io_engine_factory* VurCallAdapter::ioEngineFactory() {
  return engine_.worker() ? engine_.worker()->getIoEngineFactory() : nullptr;
}

commons::io_engine_base* VurCallAdapter::ioEngine() {
  return engine_.worker() ? engine_.worker()->getIoEngine() : nullptr;
}

std::shared_ptr<commons::port_allocator> VurCallAdapter::portAllocator() { return call_.portAllocator(); }
const commons::socks5_client* VurCallAdapter::proxy() { return call_.proxyClient(); }
CallContext::SignalCollection& VurCallAdapter::signals() { return call_.signals(); }

IVurPeerTable& VurCallAdapter::peers() { return *call_.impl().currentPeers; }
MediaSessionSignals& VurCallAdapter::sessionSignals() { return call_.impl().sessionSignals; }
SyncDataSet& VurCallAdapter::dataSet() { return *call_.impl().dataSet; }

ICallManager* VurCallAdapter::callManager() { return call_.getCallManager(); }

bool VurCallAdapter::hasMediaEngine() const { return call_.impl().mediaEngine != nullptr; }

int VurCallAdapter::requestSwitchVideoStream(uint32_t uid, int streamType) {
  MediaEngine* engine = call_.impl().mediaEngine.get();
  return engine ? engine->requestSwitchVideoStream(uid, streamType) : -7;
}

uint32_t VurCallAdapter::cid() const { return call_.impl().cid; }
uint32_t VurCallAdapter::uid() const { return call_.impl().uid; }
void VurCallAdapter::setCid(uint32_t cid) { call_.impl().cid = cid; }
void VurCallAdapter::setUid(uint32_t uid) { call_.impl().uid = uid; }
int VurCallAdapter::loginStrategy() const { return call_.loginStrategy(); }
void VurCallAdapter::setLoginStrategy(int strategy) { call_.setLoginStrategy(strategy); }
int VurCallAdapter::callMode() const { return call_.callState(); }
std::string VurCallAdapter::channelName() const { return call_.channelName(); }
std::string VurCallAdapter::channelInfo() const { return call_.joinInfo(); }
std::string VurCallAdapter::channelKey() const { return call_.channelKey(); }
std::string VurCallAdapter::userAccount() const { return call_.userAccount(); }
std::string VurCallAdapter::sessionId() const { return call_.sessionId(); }
std::string VurCallAdapter::allocatorDetail() const { return call_.vurLoginHint(); }
uint64_t VurCallAdapter::joinStartTs() const { return static_cast<uint64_t>(call_.impl().startTime); }
int VurCallAdapter::networkType() const { return engine_.callNetworkType(); }

void VurCallAdapter::setActualSendBitrate(int audioKbps, int videoRexferKbps) {
  if (MediaEngine* engine = call_.impl().mediaEngine.get()) engine->setActualSendBitrate(audioKbps, videoRexferKbps);
}

std::string VurCallAdapter::deviceId() const { return engine_.getServiceContext().deviceId(); }

bool VurCallAdapter::hasCallReporter() const { return call_.getICallReporter() != nullptr; }

void VurCallAdapter::setReporterEventCounter(int index, int value) {
  if (ICallReporter* reporter = call_.getICallReporter()) reporter->setEventCounter(index, value);
}

void VurCallAdapter::onVideoRexferBitrate(int bitrate) {
  ICallManager* manager = call_.getCallManager();
  if (ICallCounterReporter* reporter = manager ? manager->getCallCounterReporter() : nullptr)
    reporter->onVideoRexferBitrate(bitrate);
}

commons::network::network_info_t VurCallAdapter::networkInfo() const {
  base::NetworkMonitor* monitor = engine_.getServiceContext().networkMonitor();
  return monitor ? monitor->networkInfo() : commons::network::network_info_t();
}

bool VurCallAdapter::isIpv6Only() const {
  base::NetworkMonitor* monitor = engine_.getServiceContext().networkMonitor();
  return monitor && monitor->isIpv6Only();
}

std::string sdkVersionText() {
  const char* v = getTavroSdkVersion(nullptr);
  return v ? v : "";
}

std::string VurCallAdapter::sdkVersion() const { return sdkVersionText(); }

bool VurCallAdapter::isUnifiedCommunicationMode() const { return call_.impl().unifiedMode; }
bool VurCallAdapter::isAudioMuted() const { return call_.isAudioMuted(); }
bool VurCallAdapter::isVideoMuted() const { return call_.isVideoMuted(); }

bool VurCallAdapter::hasJoinSuccess() const {
  ICallManager* manager = call_.getCallManager();
  return manager && manager->hasJoinSucceeded();
}

std::string VurCallAdapter::stringParameter(const char* key) const {
  commons::cjson::JsonWrapper v = readParameter(engine_, key);
  const char* text = v.isValid() ? v.getStringValue("") : "";
  return text ? text : "";
}

std::vector<std::string> VurCallAdapter::listParameter(const char* key) const {
  std::vector<std::string> out;
  commons::cjson::JsonWrapper v = readParameter(engine_, key);
  if (!v.isValid()) return out;
  for (int i = 0; i < v.getArraySize(); ++i) {
    const char* item = v.getStringValue(i, nullptr);
    if (item) out.push_back(item);
  }
  return out;
}

void VurCallAdapter::setStringParameter(const char* key, const std::string& value) {
  commons::cjson::JsonWrapper object;
  object.setObjectType();
  object.setStringValue(key, value.c_str());
  engine_.applyCallParameters(object, true, "");
}

int VurCallAdapter::onSetParameters(const std::string& json) {
  return engine_.onSetParameters(json, false, false, "");
}

void VurCallAdapter::onClientRoleChanged(int role) { call_.onClientRoleChanged(role); }

void VurCallAdapter::refreshRtt() {
  if (ICallManager* manager = call_.getCallManager()) manager->refreshRtt();
}

void VurCallAdapter::onWarning(int code, const char* text) { engine_.notification().onWarning(code, text); }
void VurCallAdapter::onError(int code, const char* text) { engine_.notification().onError(code, text); }
void VurCallAdapter::onConnectionBanned() { engine_.notification().onConnectionBanned(); }

}  // namespace rtc
}  // namespace tavro
