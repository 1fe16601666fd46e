#include "tests/support/call/fake_zezi_vur_controller.h"

#include <utility>

#include "rtc_sdk/src/call/call_context_impl.h"

namespace tavro {
namespace rtc {
namespace fake_call {

FakeZeziVurController::FakeZeziVurController(CallContext& context, ConnectionCallbacks& callbacks,
                                             ICallManager& manager, TransportLog& log,
                                             const ZeziEnvironment& environment)
    : FakeVurController(context, callbacks, manager, log) {
  zezi_.reset(new ZeziClient(context, ZeziClient::contextOf(context), callbacks.checkConnectionTimeout,
                             environment));
}

FakeZeziVurController::~FakeZeziVurController() = default;

void addFakeZeziVurController(CallServiceCreators& creators, TransportLog& log, const ZeziEnvironment& environment) {
  TransportLog* l = &log;
  creators.vurController = [l, environment](CallContext& cc, ConnectionCallbacks& cb, ICallManager& cm) {
    return std::unique_ptr<IVurController>(new FakeZeziVurController(cc, cb, cm, *l, environment));
  };
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
