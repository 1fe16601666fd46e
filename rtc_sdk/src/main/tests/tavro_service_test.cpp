#include "rtc_sdk/src/main/tavro_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/net_test/network_tester.h"
#include "rtc_sdk/src/report/log_reporter.h"

using tavro::base::TavroService;

namespace {

int count_lines(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos;
  return n;
}

TEST(TavroServiceTest, InitializeInTheWorkingDirectoryWritesTheBannerOnce) {
  char tmpl[] = "/tmp/rtc_service_cwd.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  auto* service = static_cast<TavroService*>(createTavroService());
  EXPECT_EQ(service->initialize(tavro::base::TavroServiceContext{}), 0);
  ASSERT_NE(service->context(), nullptr);
  EXPECT_EQ(service->context()->getService(), service) << "built with the service as back reference";
  EXPECT_NE(service->context()->getPluginManager(), nullptr);
  EXPECT_EQ(service->context()->dataDir(), std::string(tmpl));
  EXPECT_EQ(service->initialize(tavro::base::TavroServiceContext{}), 0);
  service->release();
  ASSERT_EQ(chdir(old_cwd), 0);
  const std::string log = std::string(tmpl) + "/tavrosdk.log";
  EXPECT_EQ(count_lines(log, "Tavro SDK ver 3.0.6 build 972, built on"), 1);
  EXPECT_EQ(count_lines(log, "Tavro SDK git ver:"), 1);
  std::system((std::string("rm -rf '") + tmpl + "'").c_str());
}

TEST(TavroServiceTest, LogReporterIsMadeWhenTheServiceStartsAndGoesWhenItStops) {
  char tmpl[] = "/tmp/rtc_service_logrep.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto* service = static_cast<TavroService*>(createTavroService());
  tavro::base::TavroServiceContextEx record{};
  record.dataDir = record.configDir = dir.c_str();
  ASSERT_EQ(service->initializeEx(record), 0);
  tavro::base::BaseContext* context = service->context();
  ASSERT_NE(context, nullptr);
  auto worker = context->acquireDefaultWorker();
  ASSERT_TRUE(worker);
  bool made = false;
  std::string logFile, archive;
  worker->await_async_call(
      [&] {
        tavro::base::LogReporter* reporter = context->getLogReporter();
        made = reporter != nullptr;
        if (reporter) {
          logFile = reporter->getLogFile();
          archive = reporter->getLogFileName(tavro::base::LOG_FILE_TYPE_LOG, "");
        }
        return tavro::commons::cjson::JsonWrapper();
      },
      nullptr, 5000);
  EXPECT_TRUE(made);
  // The RTC log the service opened is the file it would collect.
  EXPECT_EQ(logFile, dir + "/tavrosdk.log");
  EXPECT_EQ(archive, dir + "/tavrolog.zip");
  worker->stop();
  EXPECT_EQ(context->getLogReporter(), nullptr);
  service->release();
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TavroServiceTest, NetworkTesterLivesWhileTheServiceRunsAndUnconfiguredSendsNothing) {
  char tmpl[] = "/tmp/rtc_service_tester.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto* service = static_cast<TavroService*>(createTavroService());
  tavro::base::TavroServiceContextEx record{};
  record.dataDir = record.configDir = dir.c_str();
  ASSERT_EQ(service->initializeEx(record), 0);
  tavro::base::BaseContext* context = service->context();
  auto worker = context->acquireDefaultWorker();
  ASSERT_TRUE(worker);
  tavro::base::NetworkTester* tester = nullptr;
  auto onWorker = [&](const std::function<void()>& task) {
    worker->await_async_call(
        [&] {
          task();
          return tavro::commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  };
  onWorker([&] { tester = dynamic_cast<tavro::base::NetworkTester*>(context->networkTester()); });
  ASSERT_NE(tester, nullptr);
  ASSERT_TRUE(context->acquireWorker(tavro::base::NetworkTester::kWorkerName));
  context->setAppId("app");
  tester->startNetworkTest();
  tester->stopNetworkTest();
  std::string appId;
  tavro::commons::cjson::JsonWrapper r;
  tester->worker()->await_async_call(
      [&] {
        appId = tester->getAppId();
        return tavro::commons::cjson::JsonWrapper();
      },
      &r, 5000);
  EXPECT_EQ(appId, "app");
  worker->stop();
  EXPECT_EQ(context->networkTester(), nullptr);
  service->release();
  const std::string log = dir + "/tavrosdk.log";
  EXPECT_EQ(count_lines(log, "[nt/et] no access point configured"), 1);
  EXPECT_EQ(count_lines(log, "[nt/dt] no public domain configured"), 1);
  // Nothing to ask, nothing resolved, no server tested.
  EXPECT_EQ(count_lines(log, "[nt/et] request voet list"), 0);
  EXPECT_EQ(count_lines(log, "[nt/et] test with"), 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TavroServiceTest, LogPathFollowsTheDataDirectory) {
  EXPECT_EQ(TavroService::logFilePath("d/"), "d/tavrosdk.log");
  EXPECT_EQ(TavroService::logFilePath("d"), "d/tavrosdk.log");
  EXPECT_EQ(TavroService::logFilePath("d\\"), "d\\tavrosdk.log");
  EXPECT_EQ(TavroService::logFilePath(""), "tavrosdk.log");
}

TEST(TavroServiceTest, Validators) {
  const std::string allowed64(64, 'a');
  struct Case {
    std::string text;
    bool channel, user_id, account;
  };
  const Case cases[] = {
      {allowed64, true, true, true},
      {allowed64 + "a", false, false, true},
      {"", false, false, false},
      {"null", false, false, true},
      {"Null", true, true, true},
      {"a/b", false, false, false},
      {"a*b", false, false, false},
      {"a\"b", false, false, false},
      {"a\\b", false, false, false},
      {" lead", true, false, true},
      {"trail ", true, true, true},
      {"in side", true, true, true},
      {"!#$%&()+,-.:;<=>?@[]^_{|}~`", true, true, true},
      {"caf\xc3\xa9", false, false, false},
      {std::string("a\x01", 2), false, false, false},
      {std::string(255, 'x'), false, false, true},
      {std::string(256, 'x'), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TavroService::isValidChannelName(c.text), c.channel) << c.text;
    EXPECT_EQ(TavroService::isValidUserId(c.text), c.user_id) << c.text;
    EXPECT_EQ(TavroService::isValidUserAccount(c.text), c.account) << c.text;
  }
}

TEST(TavroServiceTest, ExportsAnswerVersionsAndDescriptions) {
  EXPECT_STREQ(getTavroSdkErrorDescription(20), "API call is not completed yet");
  EXPECT_STREQ(getTavroSdkErrorDescription(1324), "error occurs when releasing audio capture device");
  EXPECT_STREQ(getTavroSdkErrorDescription(108), "");
  EXPECT_STREQ(getTavroSdkErrorDescription(-2), "");
  EXPECT_STREQ(getTavroSdkVersion(nullptr), "3.0.6");
  int build = 0;
  EXPECT_STREQ(getTavroSdkVersion(&build), "3.0.6");
  EXPECT_EQ(build, 972);
  EXPECT_STREQ(tavro::base::ITavroServiceEx::getSdkVersion(nullptr), "3.0.6");
  EXPECT_GT(std::string(tavro::base::ITavroServiceEx::getSourceVersion()).size(), 0u);
  tavro::base::ConfigEngine* registry = createTavroConfigEngine();
  EXPECT_NE(registry, nullptr);
  delete registry;
  auto* a = createTavroService();
  auto* b = createTavroService();
  EXPECT_STRNE(static_cast<TavroService*>(a)->getServiceId(), static_cast<TavroService*>(b)->getServiceId());
  EXPECT_EQ(static_cast<TavroService*>(a)->getApiTracer(), nullptr);
  a->release();
  b->release();
}

}  // namespace
