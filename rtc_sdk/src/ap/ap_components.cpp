#include "rtc_sdk/src/ap/ap_components.h"

#include "rtc_sdk/src/base/network_monitor.h"

namespace tavro {
namespace base {

bool APComponents::createAPManager(BaseContext& context, NetworkMonitor* monitor) {
  if (manager_) return false;
  manager_.reset(new APManager(context, nullptr));
  if (monitor) {
    manager_->setNetworkChangedSignal(&monitor->networkChangedSignal);
    manager_->setDns64ResponsedSignal(&monitor->dns64ResponsedSignal);
  }
  return true;
}

APClient* APComponents::createAPClient() { return manager_ ? manager_->createAPClient().release() : nullptr; }

}  // namespace base
}  // namespace tavro
