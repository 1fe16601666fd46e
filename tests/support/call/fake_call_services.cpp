#include "tests/support/call/fake_call_services.h"

namespace tavro {
namespace rtc {
namespace fake_call {

void installFakeCallServices(ServiceLog* log) {
  CallServiceCreators creators;
  if (log) {
    creators.mediaEngine = [log](CallContext&) { return std::unique_ptr<MediaEngine>(new FakeMediaEngine(*log)); };
    creators.callManager = [log](CallContext&) {
      return std::unique_ptr<ICallManager>(new ScriptedCallManager(*log));
    };
    creators.lastMileTest = [log](CallContext&) { return std::unique_ptr<ILastMileTest>(new FakeLastMileTest(*log)); };
    creators.lastmileProbe = [log](CallContext&, bool up, bool down, int upRate, int downRate) {
      log->calls.push_back("probe " + std::to_string(up) + std::to_string(down) + " " + std::to_string(upRate) +
                           " " + std::to_string(downRate));
      return std::unique_ptr<ILastmileTestController>(new FakeLastmileProbe(*log));
    };
    creators.capabilityManager = [log](std::function<bool(capability::Capabilities&)> local,
                                       std::function<void(const capability::Capabilities&)> remote) {
      return std::unique_ptr<ICapabilityManager>(new FakeCapabilityManager(*log, std::move(local), std::move(remote)));
    };
    creators.customizedDataReport = [log](CallContext&, const std::string& sid, const signal::CustomizedData& data) {
      log->customizedData.emplace_back(sid, data);
      return 0;
    };
    creators.crossChannelManager = [log](CallContext&) {
      return std::unique_ptr<ICrossChannelManager>(new FakeCrossChannelManager(*log));
    };
    creators.videoEncoderProfile = [log](CallContext&) {
      return log->videoProfile ? std::unique_ptr<IVideoEncoderProfile>(new FakeVideoEncoderProfile(*log))
                               : std::unique_ptr<IVideoEncoderProfile>();
    };
    creators.proxyManager = [log](CallContext&) {
      ++log->proxyManagersMade;
      return std::unique_ptr<IProxyManager>(new FakeProxyManager(*log));
    };
  }
  installCallServiceCreators(creators);
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
