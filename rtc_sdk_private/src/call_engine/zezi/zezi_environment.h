// The ZEZI client's environment in the product, taken from the service
// context; the engine's assembly installs it as the client's maker.
#pragma once

#include "rtc_sdk_private/src/call_engine/zezi/zezi_client.h"

namespace tavro {
namespace base {
class BaseContext;
}  // namespace base

namespace rtc {

// The default worker's engine and factory, the network monitor, the
// context's resolver and rand(); the clock stays the call context's. The
// context must outlive every client made with it.
ZeziEnvironment zeziEnvironmentFrom(base::BaseContext& context);

}  // namespace rtc
}  // namespace tavro
