// The access-point part of the service context's components: the context's
// one manager, made by initializeAPManager and connected to the network
// monitor, and the clients createAPClient hands out.
#pragma once

#include <memory>

#include "rtc_sdk/src/ap/ap_manager.h"

namespace tavro {
namespace base {

class APComponents {
 public:
  // Once, on the default worker; false when the manager exists already.
  bool createAPManager(BaseContext& context, NetworkMonitor* monitor);
  // Owned by the caller; null without a manager.
  APClient* createAPClient();
  // On the default worker, before it stops.
  void stop() { manager_.reset(); }
  APManager* manager() const { return manager_.get(); }

 private:
  std::unique_ptr<APManager> manager_;
};

}  // namespace base
}  // namespace tavro
