// The log reporter on a real service context and its default worker,
// posting to the HTTP stand-in on 127.0.0.1; wall and steady time from a
// manual clock, local time in UTC. Archives and the cache file live in a
// temporary storage folder; what is posted is opened again with libzip.
#include "rtc_sdk/src/report/log_reporter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/common/dns_resolver.h"
#include "tests/support/network/http_standin.h"
#include "tests/support/network/standin_loop.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using test_support::HttpStandin;
using test_support::StandinLoop;
using Strings = std::vector<std::string>;

// Mon Jan  6 09:05:03 2025 UTC.
constexpr uint64_t kNow = 1736154303;
constexpr uint64_t kWeek = 604800;
const char kUploadName[] = "tavro_Mon Jan  6 09:05:03 2025_tavrolog_I1_R9.zip";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Entries of an archive held in memory, as libzip reads them.
std::vector<std::pair<std::string, std::string>> unzipAll(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!za) {
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_file_t* f = zip_fopen_index(za, i, 0);
    std::string content;
    char buf[4096];
    zip_int64_t n;
    while (f && (n = zip_fread(f, buf, sizeof(buf))) > 0) content.append(buf, static_cast<size_t>(n));
    if (f) zip_fclose(f);
    out.emplace_back(zip_get_name(za, i, 0), content);
  }
  zip_discard(za);
  zip_error_fini(&error);
  return out;
}

struct Ended {
  uint32_t session;
  int code;
  LogCollectData data;
};

class LogReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/log_reporter_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    rtcLog_ = dir_ + "/rtc.log";
    commons::open_log(rtcLog_.c_str(), 1 << 22);
    logFile_ = dir_ + "/tavrosdk.log";
    logBytes_ = "INFO (09:05:03) first line of the log\n" + std::string(5000, 'x') + "\nlast line\n";
    writeFile(logFile_, logBytes_);
    clock_.setWallMs(kNow * 1000);
    loop_.run([this] { http_.reset(new HttpStandin(loop_.base(), {HttpStandin::reply("200 OK", "ok")})); });
  }

  void TearDown() override {
    stopContext();
    loop_.run([this] { http_.reset(); });
    commons::close_log();
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  void onWorker(const std::function<void()>& task) {
    auto worker = ctx_->acquireDefaultWorker();
    ASSERT_TRUE(worker);
    ASSERT_EQ(worker->await_async_call(
                  [&] {
                    task();
                    return commons::cjson::JsonWrapper();
                  },
                  nullptr, 10000),
              0);
  }

  // A context on `dir` with install id I1 and a reporter on its worker that
  // posts to the stand-in (unless `configure` is false).
  void startContext(const std::string& dir, bool configure = true) {
    BaseContextConfig config;
    config.data_dir = config.config_dir = dir;
    config.device_id = "D7";
    ctx_.reset(new BaseContext(config, nullptr));
    ctx_->setAppId("app-1");
    onWorker([&] {
      *ctx_->cacheManager().document().getString("installid") = "I1";
      commons::network::network_info_t info;
      info.network_type = commons::network::NETWORK_WIFI;
      ctx_->networkMonitor()->onNetworkChange(std::move(info));
      LogReporterHooks hooks;
      hooks.clock = &clock_;
      hooks.logFile = [this] { return logFile_; };
      hooks.sdkVersion = [] { return std::string("3.0.6"); };
      reporter_.reset(new LogReporter(*ctx_, std::move(hooks)));
      ReportCallbacks callbacks;
      callbacks.uploadStarted = [this](uint32_t session, LogCollectData& data) {
        std::lock_guard<std::mutex> lock(mutex_);
        started_.push_back(Ended{session, 0, data});
      };
      callbacks.uploadEnded = [this](uint32_t session, int code, LogCollectData& data) {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_.push_back(Ended{session, code, data});
      };
      reporter_->SetReportCallbacks(std::move(callbacks));
      if (configure) {
        reporter_->SetOnlineUploadServerPath("127.0.0.1", "/upload/api/upload", http_->port());
        reporter_->SetOfflineUploadServerPath("127.0.0.1", "/upload/api/upload_offline", http_->port());
      }
    });
  }

  void stopContext() {
    if (!ctx_) return;
    onWorker([&] { reporter_.reset(); });
    ctx_.reset();
  }

  void collect(const std::string& id, bool online, LogCollectData data = LogCollectData()) {
    onWorker([&] { reporter_->CollectLog(data, id, "sid-1", online); });
  }

  size_t endedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_.size();
  }
  std::vector<Ended> ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  std::vector<Ended> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

  // Lines of the RTC log that hold `text`.
  int logCount(const std::string& text) {
    commons::flush_log();
    std::ifstream in(rtcLog_);
    int n = 0;
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

  // The next case may upload R9 again.
  void forget() {
    onWorker([&] { ctx_->cacheManager().logUploadedList().get().items.clear(); });
  }

  std::string archive() const { return dir_ + "/tavrolog_I1_R9.zip"; }

  StandinLoop loop_;
  std::unique_ptr<HttpStandin> http_;
  testing::ManualRtcClock clock_;
  std::unique_ptr<BaseContext> ctx_;
  std::unique_ptr<LogReporter> reporter_;
  std::mutex mutex_;
  std::vector<Ended> started_;
  std::vector<Ended> ended_;
  std::string dir_, rtcLog_, logFile_, logBytes_;
};

Strings partNames(const HttpStandin::Request& r) {
  Strings names;
  for (const auto& p : r.parts) names.push_back(p.name);
  return names;
}

std::string field(const HttpStandin::Request& r, const std::string& name) {
  for (const auto& p : r.parts)
    if (p.name == name) return p.bytes;
  return "<none>";
}

TEST_F(LogReporterTest, FormFieldsPathAndArchiveOfOnlineAndOfflineRequests) {
  struct Case {
    const char* what;
    bool online;
    std::string cname;
    uint32_t cid, uid;
    const char* path;
    Strings fields;
  } cases[] = {
      {"call request", true, "room", 5, 0, "/upload/api/upload",
       {"appId", "cname", "cid", "sdkVersion", "networkType", "osType", "deviceId", "installId", "requestId",
        "collectType", "log"}},
      {"call request with a uid", true, "room", 5, 77, "/upload/api/upload",
       {"appId", "cname", "cid", "uid", "sdkVersion", "networkType", "osType", "deviceId", "installId",
        "requestId", "collectType", "log"}},
      {"offline request", false, "", 0, 0, "/upload/api/upload_offline",
       {"appId", "sdkVersion", "networkType", "osType", "deviceId", "installId", "requestId", "collectType",
        "log"}},
  };
  startContext(dir_);
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCollectData data;
    data.cname = c.cname;
    data.cid = c.cid;
    data.uid = c.uid;
    collect("R9", c.online, data);
    ++n;
    ASSERT_TRUE(waitFor([&] { return endedCount() == n; }));
    const auto requests = http_->parsedRequests();
    ASSERT_EQ(requests.size(), n);
    const HttpStandin::Request& r = requests.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.header("Content-Type"), "multipart/form-data; boundary=----------------XwkbpDvo");
    EXPECT_EQ(partNames(r), c.fields);
    EXPECT_EQ(field(r, "appId"), "app-1");
    EXPECT_EQ(field(r, "cname"), c.cname.empty() ? "<none>" : c.cname);
    EXPECT_EQ(field(r, "cid"), c.cid ? std::to_string(c.cid) : "<none>");
    EXPECT_EQ(field(r, "uid"), c.uid ? std::to_string(c.uid) : "<none>");
    EXPECT_EQ(field(r, "sdkVersion"), "3.0.6");
    EXPECT_EQ(field(r, "networkType"), "2");
    EXPECT_EQ(field(r, "osType"), "6");
    EXPECT_EQ(field(r, "deviceId"), "D7");
    EXPECT_EQ(field(r, "installId"), "I1");
    EXPECT_EQ(field(r, "requestId"), "R9");
    EXPECT_EQ(field(r, "collectType"), "log");
    for (const auto& p : r.parts) {
      if (p.name == "log") continue;
      EXPECT_EQ(p.file_name, "") << p.name;
      EXPECT_EQ(p.type, "") << p.name;
    }
    const HttpStandin::Part& file = r.parts.back();
    EXPECT_EQ(file.file_name, kUploadName);
    EXPECT_EQ(file.type, "application/octet-stream");
    const auto entries = unzipAll(file.bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "tavrosdk.log");
    EXPECT_EQ(entries[0].second, logBytes_);

    const Ended end = ended().back();
    EXPECT_EQ(end.code, 200);
    EXPECT_EQ(end.data.archivePath, archive());
    EXPECT_EQ(end.data.sid, "sid-1");
    EXPECT_EQ(end.data.uploadHost, "127.0.0.1");
    EXPECT_EQ(end.data.uploadPath, c.path);
    EXPECT_EQ(end.data.uploadPort, http_->port());
    EXPECT_EQ(end.data.startMs, static_cast<int64_t>(clock_.steadyMs()));
    EXPECT_EQ(started().back().session, end.session);
    EXPECT_EQ(end.session, n - 1);
    EXPECT_FALSE(exists(archive()));
    forget();
  }
}

TEST_F(LogReporterTest, UploadedIdIsRememberedAcrossContextsForSevenDays) {
  startContext(dir_);
  collect("R9", true);
  ASSERT_TRUE(waitFor([&] { return endedCount() == 1; }));
  EXPECT_FALSE(exists(archive()));
  stopContext();

  // What the cache file holds, read by a new context.
  startContext(dir_);
  std::vector<LogUploadedItem> items;
  onWorker([&] { items = ctx_->cacheManager().logUploadedList().get().items; });
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].expiry, kNow + kWeek);
  EXPECT_EQ(items[0].request_id, "R9");

  onWorker([&] { clock_.setWallMs((kNow + kWeek - 1) * 1000); });
  collect("R9", true);
  EXPECT_EQ(logCount("[logreporter] requestId: R9 has already been uploaded"), 1);
  EXPECT_FALSE(exists(archive()));
  EXPECT_EQ(http_->requests().size(), 1u);
  EXPECT_EQ(started().size(), 1u);

  onWorker([&] { clock_.setWallMs((kNow + kWeek) * 1000); });
  collect("R9", true);
  ASSERT_TRUE(waitFor([&] { return endedCount() == 2; }));
  EXPECT_EQ(http_->requests().size(), 2u);
  onWorker([&] { items = ctx_->cacheManager().logUploadedList().get().items; });
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].expiry, kNow + 2 * kWeek);
}

TEST_F(LogReporterTest, FailedAnswerKeepsTheArchiveAndTheNextRequestPostsItUnchanged) {
  struct Case {
    const char* what;
    std::string response;
    int code;
  } cases[] = {
      {"not found", HttpStandin::reply("404 Not Found", ""), 404},
      {"server error", HttpStandin::reply("500 Internal Server Error", "boom"), 500},
      {"closed without an answer", "", 1},
  };
  startContext(dir_);
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(logFile_, logBytes_);
    loop_.run([&] { http_->setResponses({c.response}); });
    collect("R9", true);
    ++n;
    ASSERT_TRUE(waitFor([&] { return endedCount() == 2 * n - 1; }));
    EXPECT_EQ(ended().back().code, c.code);
    ASSERT_TRUE(exists(archive()));
    const std::string kept = readFile(archive());
    EXPECT_EQ(http_->parsedRequests().back().parts.back().bytes, kept);
    std::vector<LogUploadedItem> items;
    onWorker([&] { items = ctx_->cacheManager().logUploadedList().get().items; });
    EXPECT_TRUE(items.empty());

    // The log moved on; the archive already made goes out as it is.
    writeFile(logFile_, "newer log bytes\n");
    loop_.run([&] { http_->setResponses({HttpStandin::reply("200 OK", "")}); });
    collect("R9", true);
    ASSERT_TRUE(waitFor([&] { return endedCount() == 2 * n; }));
    EXPECT_EQ(ended().back().code, 200);
    const auto second = http_->parsedRequests().back();
    EXPECT_EQ(second.parts.back().bytes, kept);
    const auto entries = unzipAll(second.parts.back().bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, logBytes_);
    EXPECT_FALSE(exists(archive()));
    forget();
  }
}

TEST_F(LogReporterTest, RunningUploadIsNotRepeatedAndAReplacedOneEndsAtOnce) {
  loop_.run([&] { http_->setDelayMs(1500); });
  startContext(dir_);
  collect("R9", true);
  ASSERT_TRUE(waitFor([&] { return http_->requests().size() == 1; }));
  collect("R9", true);
  EXPECT_EQ(logCount("[logreporter] requestId: R9 is uploading ignore it"), 1);
  EXPECT_EQ(started().size(), 1u);
  EXPECT_EQ(endedCount(), 0u);

  // A second id replaces the client: R9's answer can no longer arrive.
  collect("R10", false);
  ASSERT_EQ(endedCount(), 1u);
  EXPECT_EQ(ended()[0].code, 1);
  EXPECT_EQ(ended()[0].data.requestId, "R9");
  EXPECT_TRUE(exists(archive()));
  size_t running = 0;
  onWorker([&] { running = reporter_->runningSessions(); });
  EXPECT_EQ(running, 1u);
  ASSERT_TRUE(waitFor([&] { return endedCount() == 2; }));
  EXPECT_EQ(ended()[1].code, 200);
  EXPECT_EQ(ended()[1].data.requestId, "R10");
  EXPECT_FALSE(exists(dir_ + "/tavrolog_I1_R10.zip"));

  // R9 may go again, and a reporter gone before its late answer reports nothing.
  collect("R9", true);
  ASSERT_TRUE(waitFor([&] { return http_->requests().size() == 3; }));
  onWorker([&] { reporter_.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(endedCount(), 2u);
  EXPECT_TRUE(exists(archive()));
}

TEST_F(LogReporterTest, RequestThatCannotStartEndsItsSessionAtOnce) {
  // No name server at all: a host name fails before anything is sent.
  commons::libevent::dns_resolver_settings none;
  none.use_system_config = false;
  commons::libevent::set_dns_resolver_settings(none);
  startContext(dir_);
  onWorker([&] { reporter_->SetOnlineUploadServerPath("upload.invalid", "/upload/api/upload", 80); });
  size_t running = 9;
  onWorker([&] {
    LogCollectData data;
    reporter_->CollectLog(data, "R9", "sid-1", true);
    running = reporter_->runningSessions();
  });
  commons::libevent::set_dns_resolver_settings(commons::libevent::dns_resolver_settings());
  EXPECT_EQ(running, 0u);
  ASSERT_EQ(started().size(), 1u);
  ASSERT_EQ(endedCount(), 1u);
  EXPECT_EQ(ended()[0].code, 1);
  EXPECT_EQ(ended()[0].session, started()[0].session);
  EXPECT_TRUE(exists(archive()));
  EXPECT_EQ(logCount("[logreporter] session: 0, request not started"), 1);

  // The id is free again; the kept archive goes to a reachable server.
  onWorker([&] { reporter_->SetOnlineUploadServerPath("127.0.0.1", "/upload/api/upload", http_->port()); });
  collect("R9", true);
  ASSERT_TRUE(waitFor([&] { return endedCount() == 2; }));
  EXPECT_EQ(ended()[1].code, 200);
  EXPECT_EQ(http_->requests().size(), 1u);
  EXPECT_FALSE(exists(archive()));
}

TEST_F(LogReporterTest, NothingIsCollectedForBadIdsUnreadableLogsOrWithoutHost) {
  struct Case {
    const char* what;
    std::string id;
    std::string log;  // written to the log file; "<none>" removes it
    bool configured;
    const char* line;
  } cases[] = {
      {"slash", "a/b", "log", true, nullptr},
      {"backslash", "a\\b", "log", true, nullptr},
      {"empty id", "", "log", true, nullptr},
      {"empty log", "R9", "", true, "[logreporter] log file could not be archived"},
      {"missing log", "R9", "<none>", true, "[logreporter] log file could not be archived"},
      {"no host", "R9", "log", false, "[logreporter] no upload host configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.log == "<none>")
      std::remove(logFile_.c_str());
    else
      writeFile(logFile_, c.log);
    startContext(dir_, c.configured);
    const int before = c.line ? logCount(c.line) : 0;
    collect(c.id, true);
    if (c.line) {
      EXPECT_EQ(logCount(c.line), before + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(http_->requests().empty());
    EXPECT_TRUE(started().empty());
    EXPECT_EQ(endedCount(), 0u);
    EXPECT_FALSE(exists(archive()));
    EXPECT_FALSE(exists(dir_ + "/a"));
    std::vector<LogUploadedItem> items;
    onWorker([&] { items = ctx_->cacheManager().logUploadedList().get().items; });
    EXPECT_TRUE(items.empty());
    stopContext();
  }
}

TEST_F(LogReporterTest, UploadServersTakeBothHostAndPathOrFallBackToDefaults) {
  startContext(dir_, false);
  onWorker([&] {
    EXPECT_EQ(reporter_->onlineServer().host, "");
    EXPECT_EQ(reporter_->onlineServer().path, "/upload/api/upload");
    EXPECT_EQ(reporter_->onlineServer().port, 80);
    EXPECT_EQ(reporter_->offlineServer().path, "/upload/api/upload_offline");
    reporter_->SetOnlineUploadServerPath("127.0.0.1", "/up", 8080);
    EXPECT_EQ(reporter_->onlineServer().path, "/up");
    EXPECT_EQ(reporter_->onlineServer().port, 8080);
    reporter_->SetOnlineUploadServerPath("127.0.0.1", "", 8080);
    EXPECT_EQ(reporter_->onlineServer().host, "");
    EXPECT_EQ(reporter_->onlineServer().path, "/upload/api/upload");
    EXPECT_EQ(reporter_->onlineServer().port, 80);
    reporter_->SetOfflineUploadServerPath("", "/x", 1);
    EXPECT_EQ(reporter_->offlineServer().host, "");
    EXPECT_EQ(reporter_->offlineServer().path, "/upload/api/upload_offline");
  });
}

TEST_F(LogReporterTest, ArchiveNamesFollowTheStorageFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The empty folder is the working one: the cache file lands in the
  // temporary folder, not beside the test.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  struct Case {
    std::string dir;
    LogFileType type;
    std::string name;
    std::string want;
  } cases[] = {
      {"/data/app", LOG_FILE_TYPE_LOG, "tavrolog_I1_R9.zip", "/data/app/tavrolog_I1_R9.zip"},
      {"/data/app/", LOG_FILE_TYPE_LOG, "tavrolog_I1_R9.zip", "/data/app/tavrolog_I1_R9.zip"},
      {"", LOG_FILE_TYPE_LOG, "tavrolog_I1_R9.zip", "tavrolog_I1_R9.zip"},
      {"/data/app", LOG_FILE_TYPE_DUMP, "n.zip", "/data/app/n.zip"},
      {"d\\", LOG_FILE_TYPE_LOG, "", "d\\tavrolog.zip"},
      {"/data/app", LOG_FILE_TYPE_DUMP, "", "/data/app/tavrodump.zip"},
      {"/data/app", LOG_FILE_TYPE_LOG_AND_DUMP, "", "/data/app/loganddump.zip"},
      {"/data/app", static_cast<LogFileType>(3), "", "/data/app/loganddump.zip"},
  };
  for (const Case& c : cases) {
    startContext(c.dir.empty() ? std::string() : c.dir, false);
    onWorker([&] { EXPECT_EQ(reporter_->getLogFileName(c.type, c.name), c.want) << c.dir << " " << c.name; });
    stopContext();
  }
  EXPECT_EQ(chdir(cwd), 0);

  const struct {
    const char* path;
    const char* base;
  } bases[] = {{"/a/b/c.log", "c.log"}, {"a\\b\\c.log", "c.log"}, {"c.log", "c.log"}, {"/a/b/", ""}, {"", ""}};
  for (const auto& b : bases) EXPECT_EQ(LogReporter::getPathName(b.path), b.base) << b.path;
}

TEST_F(LogReporterTest, UploadedListStaysWithinItsCountAndItsFrame) {
  struct Case {
    const char* what;
    size_t entries;
    size_t idLength;
    size_t wantAtMost;
  } cases[] = {
      {"a thousand short ids", 1000, 4, 1000},
      {"long ids past the frame", 400, 200, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startContext(dir_);
    onWorker([&] {
      auto& items = ctx_->cacheManager().logUploadedList().get().items;
      items.clear();
      // One expired entry and then later and later expiries; the first
      // live one is the earliest.
      items.push_back(LogUploadedItem{static_cast<uint32_t>(kNow - 1), "old"});
      for (size_t i = 0; i < c.entries; ++i) {
        std::string id = std::to_string(i);
        id.resize(c.idLength, 'k');
        items.push_back(LogUploadedItem{static_cast<uint32_t>(kNow + 10 + i), id});
      }
    });
    collect("R9", true);
    ASSERT_TRUE(waitFor([&] { return endedCount() == 1; }));
    stopContext();
    started_.clear();
    ended_.clear();

    startContext(dir_);
    std::vector<LogUploadedItem> items;
    onWorker([&] { items = ctx_->cacheManager().logUploadedList().get().items; });
    ASSERT_FALSE(items.empty());
    EXPECT_LE(items.size(), c.wantAtMost);
    EXPECT_EQ(items.back().request_id, "R9");
    EXPECT_EQ(items.back().expiry, kNow + kWeek);
    size_t framed = 8;
    for (const auto& i : items) {
      framed += 6 + i.request_id.size();
      EXPECT_NE(i.request_id, "old");
    }
    EXPECT_LE(framed, 65535u);
    // The earliest expiries went first: what is left is the latest run.
    std::string last = std::to_string(c.entries - 1);
    last.resize(c.idLength, 'k');
    EXPECT_EQ(items[items.size() - 2].request_id, last);
    EXPECT_EQ(items.front().expiry, kNow + 10 + (c.entries - (items.size() - 1)));
    stopContext();
    std::remove((dir_ + "/tavrosdk_cache.dat").c_str());
  }
}

TEST_F(LogReporterTest, CombinedArchiveIsMadeAfreshFromTheLog) {
  startContext(dir_, false);
  const std::string combined = dir_ + "/loganddump.zip";
  writeFile(combined, "stale, not an archive");
  std::string path;
  bool found = false;
  onWorker([&] {
    EXPECT_EQ(reporter_->getDumpFile(ctx_.get()), "");
    path = reporter_->getCompressedLogFile(ctx_.get());
    found = reporter_->CollectDump();
  });
  EXPECT_EQ(path, combined);
  EXPECT_TRUE(found);
  auto entries = unzipAll(readFile(combined));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "tavrosdk.log");
  EXPECT_EQ(entries[0].second, logBytes_);
  writeFile(logFile_, "later");
  onWorker([&] { reporter_->OnFatalError(ctx_.get()); });
  entries = unzipAll(readFile(combined));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second, "later");
}

}  // namespace
}  // namespace base
}  // namespace tavro
