#include "rtc_sdk/src/report/log_reporter.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/base/http_client.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/trace_service.h"
#include "rtc_sdk/src/common/zip_wrapper.h"

namespace tavro {
namespace base {

using commons::log;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

constexpr const char kOfflinePath[] = "/upload/api/upload_offline";
constexpr const char kOnlinePath[] = "/upload/api/upload";
// The uploaded list travels in one frame with a 16-bit length: its header
// (length, service id, uri, count) and per entry the expiry and the id.
constexpr size_t kFrameLimit = 65535;
constexpr size_t kFrameHeader = 8;
constexpr size_t kEntryHeader = 6;

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}

bool readWhole(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st;
  bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    ok = std::fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
    if (ok) out.swap(bytes);
  }
  std::fclose(f);
  return ok;
}

}  // namespace

LogReporter::LogReporter(BaseContext& context, LogReporterHooks hooks)
    : context_(context),
      offline_(defaultServer(kOfflinePath)),
      online_(defaultServer(kOnlinePath)),
      hooks_(std::move(hooks)) {
  if (!hooks_.clock) {
    own_clock_.reset(new WorkerRtcClock(nullptr));
    hooks_.clock = own_clock_.get();
  }
}

LogReporter::~LogReporter() {
  if (client_) client_->set_callbacks(commons::http_client2_callbacks());
  client_.reset();
}

void LogReporter::retireClient(BaseServiceWorker* worker) {
  client_->set_callbacks(commons::http_client2_callbacks());
  // Freed by a later task: this may run inside that client's own completion.
  std::shared_ptr<commons::http_client_base2> old(client_.release());
  if (!worker || worker->async_call([old] { (void)old; }) != 0) old.reset();
}

UploadServer LogReporter::defaultServer(const char* path) {
  UploadServer s;
  s.host = ap_deployment::logUploadHost();
  s.path = path;
  s.port = 80;
  return s;
}

void LogReporter::SetOfflineUploadServerPath(const std::string& host, const std::string& path, uint16_t port) {
  if (!host.empty() && !path.empty())
    offline_ = UploadServer{host, path, port};
  else
    offline_ = defaultServer(kOfflinePath);
}

void LogReporter::SetOnlineUploadServerPath(const std::string& host, const std::string& path, uint16_t port) {
  if (!host.empty() && !path.empty())
    online_ = UploadServer{host, path, port};
  else
    online_ = defaultServer(kOnlinePath);
}

void LogReporter::SetReportCallbacks(ReportCallbacks&& callbacks) { callbacks_ = std::move(callbacks); }

uint64_t LogReporter::wallSeconds() const { return hooks_.clock->wallMs() / 1000; }

void LogReporter::CollectLog(LogCollectData& data, const std::string& requestId, const std::string& sid,
                             bool online) {
  log(LOG_FILTER_INFO, "[logreporter] collect log by request id: %s", requestId.c_str());
  const std::string installId = context_.cacheManager().getInstallId();
  const std::string logFile = getLogFile();
  // The id becomes part of a file name.
  if (requestId.empty() || requestId.find_first_of("/\\") != std::string::npos) return;

  const uint64_t now = wallSeconds();
  for (const LogUploadedItem& item : context_.cacheManager().logUploadedList().get().items) {
    if (item.request_id == requestId && item.expiry > now) {
      log(LOG_FILTER_INFO, "[logreporter] requestId: %s has already been uploaded", requestId.c_str());
      return;
    }
  }
  for (const auto& s : sessions_) {
    if (s.second.requestId == requestId) {
      log(LOG_FILTER_INFO, "[logreporter] requestId: %s is uploading ignore it", requestId.c_str());
      return;
    }
  }
  const UploadServer& server = online ? online_ : offline_;
  if (server.host.empty()) {
    log(LOG_FILTER_WARN, "[logreporter] no upload host configured");
    return;
  }

  const std::string archive = getLogFileName(LOG_FILE_TYPE_LOG, "tavrolog_" + installId + "_" + requestId + ".zip");
  // An archive left by an unanswered or failed attempt goes out unchanged.
  if (!isFileExists(archive) && compressFile(archive, logFile) != 0) return;

  data.appId = context_.appId();
  data.deviceId = context_.deviceId();
  data.osType = kOsType;
  NetworkMonitor* monitor = context_.networkMonitor();
  data.networkType = monitor ? monitor->networkInfo().network_type : -1;
  data.sdkVersion = hooks_.sdkVersion ? hooks_.sdkVersion() : std::string();
  data.installId = installId;
  data.requestId = requestId;
  data.sid = sid;
  data.uploadHost = server.host;
  data.uploadPath = server.path;
  data.uploadPort = server.port;
  uploadLogFile(archive, data);
}

int LogReporter::uploadLogFile(const std::string& archive, LogCollectData& data) {
  log(LOG_FILTER_INFO, "[logreporter] starting to upload log");
  const uint32_t session = counter_++;
  data.startMs = static_cast<int64_t>(hooks_.clock->steadyMs());
  data.archivePath = archive;
  sessions_[session] = data;
  if (callbacks_.uploadStarted) callbacks_.uploadStarted(session, data);

  // The earlier client goes with this one's arrival: its answer never comes.
  std::shared_ptr<BaseServiceWorker> worker = context_.acquireDefaultWorker();
  if (client_) {
    retireClient(worker.get());
    endSession(client_session_, 1);
  }

  const commons::io_engine_factory* factory = worker ? worker->getIoEngineFactory() : nullptr;
  if (factory && factory->http_client2_creator) {
    commons::http_client2_callbacks callbacks;
    callbacks.event_handler = [this, session](commons::http_client2_callbacks::http_client_event event, int code) {
      onHttpEvent(session, static_cast<int>(event), code);
    };
    client_.reset(factory->http_client2_creator(worker->getIoEngine(), data.uploadPath, std::move(callbacks),
                                                data.uploadHost, data.uploadPort));
  }
  client_session_ = session;
  if (!client_) {
    log(LOG_FILTER_WARN, "[logreporter] session: %u, no http client", session);
    endSession(session, 1);
    return 0;
  }

  std::string bytes;
  if (!readWhole(archive, bytes) || bytes.empty()) {
    // A form without its log would be taken for a finished upload.
    log(LOG_FILTER_WARN, "[logreporter] session: %u, archive unreadable", session);
    client_.reset();
    endSession(session, 1);
    return 0;
  }

  commons::http_multipart_helper form(client_.get());
  form.http_add_multipart("appId", data.appId);
  if (!data.cname.empty()) form.http_add_multipart("cname", data.cname);
  if (data.cid != 0) form.http_add_multipart("cid", std::to_string(data.cid));
  if (data.uid != 0) form.http_add_multipart("uid", std::to_string(data.uid));
  form.http_add_multipart("sdkVersion", data.sdkVersion);
  form.http_add_multipart("networkType", std::to_string(data.networkType));
  form.http_add_multipart("osType", std::to_string(data.osType));
  form.http_add_multipart("deviceId", data.deviceId);
  form.http_add_multipart("installId", data.installId);
  if (!data.requestId.empty()) form.http_add_multipart("requestId", data.requestId);
  form.http_add_multipart("collectType", "log");
  form.http_add_file_multipart("log", getUploadName(archive), bytes);
  if (form.http_make_post_request() != 0 && sessions_.count(session)) {
    // Never started: no completion will come.
    log(LOG_FILTER_WARN, "[logreporter] session: %u, request not started", session);
    client_.reset();
    endSession(session, 1);
  }
  return 0;
}

void LogReporter::endSession(uint32_t session, int code) {
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  LogCollectData data = std::move(it->second);
  sessions_.erase(it);
  if (callbacks_.uploadEnded) callbacks_.uploadEnded(session, code, data);
}

void LogReporter::onHttpEvent(uint32_t session, int event, int code) {
  // Each client carries one request: a failure without a request of its own
  // (the library's report of a connection closed before any answer) ends it.
  if (event == commons::http_client2_callbacks::HTTP_REQUEST_FAILED && code == 0) code = 1;
  if (code == 0) return;
  auto it = sessions_.find(session);
  if (it == sessions_.end()) {
    log(LOG_FILTER_INFO, "[logreporter] session: %u, onHttpEvent %d is already finished", session, code);
    return;
  }
  log(LOG_FILTER_INFO, "[logreporter] session: %u, responsed with code: %d", session, code);
  if (code == 200) {
    if (!it->second.requestId.empty()) markUploaded(it->second.requestId);
    std::remove(it->second.archivePath.c_str());
  }
  endSession(session, code);
}

void LogReporter::markUploaded(const std::string& requestId) {
  const uint32_t now = static_cast<uint32_t>(wallSeconds());
  const uint32_t expiry = now + kUploadedSeconds;
  std::vector<LogUploadedItem>& items = context_.cacheManager().logUploadedList().get().items;
  bool found = false;
  for (auto it = items.begin(); it != items.end();) {
    if (it->request_id == requestId) {
      it->expiry = expiry;
      found = true;
      ++it;
    } else if (it->expiry < now) {
      it = items.erase(it);
    } else {
      ++it;
    }
  }
  if (!found) items.push_back(LogUploadedItem{expiry, requestId});
  // Bounded in count and in framed size: the earliest expiry goes first.
  size_t framed = kFrameHeader;
  for (const LogUploadedItem& item : items) framed += kEntryHeader + item.request_id.size();
  while (!items.empty() && (items.size() > kMaxUploadedEntries || framed > kFrameLimit)) {
    auto earliest = std::min_element(items.begin(), items.end(), [](const LogUploadedItem& a,
                                                                     const LogUploadedItem& b) {
      return a.expiry < b.expiry;
    });
    framed -= kEntryHeader + earliest->request_id.size();
    items.erase(earliest);
  }
  context_.cacheManager().flush();
}

std::string LogReporter::getLogFileName(LogFileType type, const std::string& name) const {
  const std::string& dir = context_.dataDir();
  if (!name.empty()) return join(dir, name);
  switch (type) {
    case LOG_FILE_TYPE_LOG:
      return join(dir, "tavrolog.zip");
    case LOG_FILE_TYPE_DUMP:
      return join(dir, "tavrodump.zip");
    default:
      return join(dir, "loganddump.zip");
  }
}

std::string LogReporter::getPathName(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string LogReporter::getUploadName(const std::string& path) const {
  const time_t secs = static_cast<time_t>(wallSeconds());
  struct tm local;
  char text[64] = {0};
  if (localtime_r(&secs, &local)) asctime_r(&local, text);
  std::string when(text);
  if (!when.empty() && when.back() == '\n') when.pop_back();
  return getProcessName() + "_" + when + "_" + getPathName(path);
}

std::string LogReporter::getLogFile() const {
  if (hooks_.logFile) return hooks_.logFile();
  char buffer[1024] = {0};
  rtc::GetLogFileName(buffer);
  buffer[sizeof(buffer) - 1] = '\0';
  return buffer;
}

int LogReporter::compressFile(const std::string& archive, const std::string& file) {
  if (archive.empty() || file.empty()) return -1;
  if (commons::zip::add_to_zip_from_file(archive, getPathName(file), file) != 0) {
    log(LOG_FILTER_WARN, "[logreporter] log file could not be archived");
    return -1;
  }
  return 0;
}

bool LogReporter::isFileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

std::string LogReporter::getDumpFile(BaseContext*) { return std::string(); }

std::string LogReporter::getCompressedLogFile(BaseContext* context) {
  const std::string archive = getLogFileName(LOG_FILE_TYPE_LOG_AND_DUMP, std::string());
  std::remove(archive.c_str());
  const std::string logFile = getLogFile();
  if (!logFile.empty()) commons::zip::add_to_zip_from_file(archive, getPathName(logFile), logFile);
  const std::string dump = getDumpFile(context);
  if (!dump.empty()) commons::zip::add_to_zip_from_file(archive, getPathName(dump), dump);
  return archive;
}

void LogReporter::OnFatalError(BaseContext* context) { getCompressedLogFile(context); }

bool LogReporter::CollectDump() { return isFileExists(getLogFileName(LOG_FILE_TYPE_LOG_AND_DUMP, std::string())); }

}  // namespace base
}  // namespace tavro
