#include "tests/support/call/fake_call_layer.h"

#include <atomic>
#include <mutex>

#include "rtc_sdk/src/main/rtc_context.h"

namespace tavro {
namespace rtc {

namespace {
std::mutex g_lock;
std::vector<CallContext*> g_alive;
std::atomic<int> g_created{0};
}  // namespace

CallContext::Impl::Impl(RtcContext& context, const std::string& dir)
    : rtc(context),
      configDir(dir),
      audioQualityIndication(&context.parameters(), "rtc.audio_quality_indication", true),
      transportQualityIndication(&context.parameters(), "rtc.transport_quality_indication", false),
      reportType(&context.parameters(), "rtc.report_type", 0),
      apList(&context.parameters(), "rtc.ap_list"),
      apPort(&context.parameters(), "rtc.ap_port", 0),
      cacheConfig(&context.parameters(), "rtc.cache_config", true),
      applyDefaultConfig(&context.parameters(), "rtc.apply_default_config", true),
      testConfigService(&context.parameters(), "rtc.test_config_service") {}

CallContext::CallContext(ICallEngineContext& context, const std::string& configDir)
    : impl_(new Impl(static_cast<RtcContext&>(context), configDir)) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_alive.push_back(this);
  ++g_created;
}

CallContext::~CallContext() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto it = g_alive.begin(); it != g_alive.end(); ++it)
    if (*it == this) {
      g_alive.erase(it);
      break;
    }
}

bool CallContext::loadConfigFromFile(const std::string& dir) {
  impl_->operations.push_back("loadConfigFromFile " + dir);
  std::string path = "tavrosdk.json";
  if (!dir.empty()) path = (dir.back() == '/' || dir.back() == '\\') ? dir + path : dir + "/" + path;
  commons::cjson::JsonWrapper file;
  if (!file.fromFile(path.c_str())) return false;
  impl_->rtc.onSetParameters(file, false, false, false, "config-file");
  impl_->configLoaded = true;
  return true;
}

void CallContext::applyConfiguration(const std::string& text, unsigned long) {
  impl_->operations.push_back("applyConfiguration " + text);
}

void CallContext::applyStoreConfiguration(std::list<std::string>& items, uint32_t) {
  impl_->operations.push_back("applyStoreConfiguration " + std::to_string(items.size()));
}

void CallContext::applyABTestConfiguration(std::list<signal::ABTestData>& items) {
  impl_->operations.push_back("applyABTestConfiguration " + std::to_string(items.size()));
}

int CallContext::reportAPEvent(const signal::APEventData&) {
  impl_->operations.push_back("reportAPEvent");
  return 0;
}

int CallContext::leaveChannel() {
  impl_->operations.push_back("leaveChannel");
  if (impl_->callState != kInCall) return -18;
  impl_->callState = kIdle;
  impl_->ops.callManager.reset();
  return 0;
}

CallContext::SignalCollection& CallContext::signals() { return impl_->signals; }
int CallContext::getConnectionState() const { return 1; }
int CallContext::callState() const { return impl_->callState; }
int CallContext::clientRole() const { return impl_->clientRole; }
MediaEngine* CallContext::getMediaEngine() { return nullptr; }
namespace {
std::string relayText(const char* what, const protocol::CmdCrossChannelInfos& infos) {
  std::string text = std::string(what) + " " + infos.srcInfo.channelName + "/" + std::to_string(infos.srcInfo.uid);
  for (const protocol::CmdChannelInfo& d : infos.destInfos)
    text += " " + d.channelName + ":" + d.token + "/" + std::to_string(d.uid);
  return text;
}
}  // namespace
// The real one's answers outside a call.
int CallContext::startChannelMediaRelay(const protocol::CmdCrossChannelInfos& infos) {
  impl_->operations.push_back(relayText("startMediaRelay", infos));
  return impl_->callState == kInCall ? 0 : -5;
}
int CallContext::updateChannelMediaRelay(const protocol::CmdCrossChannelInfos& infos) {
  impl_->operations.push_back(relayText("updateMediaRelay", infos));
  return -5;
}
int CallContext::stopChannelMediaRelay() {
  impl_->operations.push_back("stopMediaRelay");
  return -12;
}
bool CallContext::setRemoteUserPriority(uint32_t uid, int priority) {
  impl_->operations.push_back("setRemoteUserPriority " + std::to_string(uid) + " " + std::to_string(priority));
  return impl_->ops.callManager != nullptr;
}
// Like the real one: -5 when busy or when no echo test runs.
int CallContext::startEchoTest() {
  impl_->operations.push_back("startEchoTest");
  if (impl_->callState != kIdle) return -5;
  impl_->callState = kInEchoTest;
  return 0;
}
int CallContext::stopEchoTest() {
  impl_->operations.push_back("stopEchoTest");
  if (impl_->callState != kInEchoTest) return -5;
  impl_->callState = kIdle;
  return 0;
}
int CallContext::doStartLastmileProbeTest(bool up, bool down, unsigned upKbps, unsigned downKbps) {
  impl_->operations.push_back("startLastmileProbe " + std::to_string(up) + " " + std::to_string(down) + " " +
                              std::to_string(upKbps) + " " + std::to_string(downKbps));
  return 0;
}
int CallContext::doStopLastmileProbeTest() {
  impl_->operations.push_back("stopLastmileProbe");
  return 0;
}
int CallContext::sendStreamMessage(uint16_t streamId, uint32_t seq, std::string&& message) {
  impl_->operations.push_back("sendStreamMessage " + std::to_string(streamId) + " " + std::to_string(seq) + " " +
                              std::to_string(message.size()));
  return 0;
}
bool CallContext::mediaLinkUp() const { return impl_->linkUp; }
std::string CallContext::channelName() const { return impl_->channel; }
uint32_t CallContext::localUid() const { return impl_->uid; }
uint32_t CallContext::joinStartTime() const { return impl_->joinStart; }
bool CallContext::audioQualityIndication() const { return impl_->audioQualityIndication.value(); }
bool CallContext::transportQualityIndication() const { return impl_->transportQualityIndication.value(); }
int CallContext::reportType() const { return impl_->reportType.value(); }
uint16_t CallContext::apPort() const { return impl_->apPort.value(); }
bool CallContext::cacheConfig() const { return impl_->cacheConfig.value(); }
bool CallContext::applyDefaultConfig() const { return impl_->applyDefaultConfig.value(); }
commons::cjson::JsonWrapper CallContext::testConfigService() const { return impl_->testConfigService.value(); }
int CallContext::loginStrategy() const { return impl_->loginStrategy; }

std::vector<std::string> CallContext::apList() const {
  std::vector<std::string> out;
  const commons::cjson::JsonWrapper& list = impl_->apList.value();
  for (int i = 0; i < list.getArraySize(); ++i) {
    const char* text = list.getStringValue(i, nullptr);
    if (text) out.push_back(text);
  }
  return out;
}

namespace fake_call {

CallContext* current() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_alive.empty() ? nullptr : g_alive.back();
}

int createdCount() { return g_created.load(); }

void onWorker(RtcContext& context, std::function<void()> fn) {
  context.worker()->await_async_call(
      [&fn] {
        fn();
        return commons::cjson::JsonWrapper();
      },
      nullptr, -1);
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
