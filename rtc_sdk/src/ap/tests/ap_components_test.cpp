// The service context's seam: initializeAPManager makes the one manager on
// the default worker, createAPClient hands out its clients, and the
// network monitor's changes reach it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "rtc_sdk/src/ap/ap_components.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"

namespace tavro {
namespace base {
namespace {

class Components : public ServiceComponents {
 public:
  void start(BaseContext&) override {}
  void stopBeforeLoopBreak(BaseContext&) override {}
  void stopAfterLoopBreak(BaseContext&) override { ap.stop(); }
  bool createAPManager(BaseContext& c, NetworkMonitor* m) override { return ap.createAPManager(c, m); }
  APClient* createAPClient() override { return ap.createAPClient(); }
  APManager* apManager() override { return ap.manager(); }
  APComponents ap;
};

TEST(ApComponentsTest, ContextMakesOneManagerAndItsClients) {
  char tmpl[] = "/tmp/rtc_ap_components.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    BaseContextConfig config;
    config.data_dir = dir;
    config.config_dir = dir;
    config.device_id = "dev-1";
    auto* components = new Components;
    BaseContext ctx(config, std::unique_ptr<ServiceComponents>(components));
    auto worker = ctx.acquireDefaultWorker();
    ASSERT_TRUE(worker);
    commons::cjson::JsonWrapper r;
    int sent = 0;
    size_t listSize = 99;
    bool sameManager = false;
    ASSERT_EQ(worker->await_async_call(
                  [&] {
                    if (ctx.getAPManager()) return commons::cjson::JsonWrapper();
                    ctx.initializeAPManager();
                    APManager* first = components->ap.manager();
                    ctx.initializeAPManager();
                    sameManager = first && first == components->ap.manager();
                    std::unique_ptr<APClient> client(ctx.createAPClient());
                    if (!client) return commons::cjson::JsonWrapper();
                    // Nothing configured: no access point to open a channel to.
                    sent = client->requireInCallAddress(1, "c", "k", 1, 1, "s", "");
                    // What the call layer does when "rtc.ap_list" changes.
                    ctx.getAPManager()->updateDefaultAPList({"127.0.0.1"}, 9);
                    if (ctx.networkMonitor()) {
                      commons::network::network_info_t info;
                      info.network_type = 2;
                      ctx.networkMonitor()->onNetworkChange(std::move(info));
                    }
                    listSize = components->ap.manager()->apList().size();
                    client.reset();
                    components->ap.stop();
                    return commons::cjson::JsonWrapper();
                  },
                  &r, 5000),
              0);
    EXPECT_TRUE(ctx.apManagerInitialized());
    EXPECT_TRUE(sameManager);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(listSize, 2u);  // the address and its twin, rebuilt after the change
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace base
}  // namespace tavro
