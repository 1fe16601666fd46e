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
  }
  installCallServiceCreators(creators);
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
