// The fake media-server session of the kit with the real ZEZI client inside:
// the client is built from the call's join, refresh, ZEZI-event, find-VUR,
// network-changed and both proxy signals and the call manager's time-out
// check, on the test's environment (loopback sockets and clock).
#pragma once

#include <memory>

#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"
#include "tests/support/call/fake_call_transport.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class FakeZeziVurController : public FakeVurController {
 public:
  FakeZeziVurController(CallContext& context, ConnectionCallbacks& callbacks, ICallManager& manager,
                        TransportLog& log, const ZeziEnvironment& environment);
  ~FakeZeziVurController() override;

  ZeziClient& zezi() { return *zezi_; }

 private:
  std::unique_ptr<ZeziClient> zezi_;
};

// Installs the session above (on `environment`) as the media-server
// session's creator of `creators`.
void addFakeZeziVurController(CallServiceCreators& creators, TransportLog& log, const ZeziEnvironment& environment);

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
