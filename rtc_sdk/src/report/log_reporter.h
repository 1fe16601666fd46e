// Collects the RTC log into a zip archive in the storage folder and uploads
// it by HTTP multipart POST when a server asks for the logs of a request
// id. A request id uploaded in the last seven days (the context's uploaded
// list, kept in its cache file) or being uploaded is not sent again. Every
// call runs on the context's default worker; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace commons {
class http_client_base2;
}  // namespace commons

namespace base {

class BaseContext;
class BaseServiceWorker;

struct UploadServer {
  std::string host;
  std::string path;
  uint16_t port = 80;
};

// One log-collection request, as the call context fills it and the
// reporter completes it.
struct LogCollectData {
  std::string appId;
  std::string cname;
  uint32_t cid = 0;
  std::string reserved1;
  uint32_t uid = 0;
  std::string deviceId;
  int32_t networkType = -1;
  int32_t osType = -1;
  std::string sdkVersion;
  std::string reserved2;
  std::string installId;
  std::string requestId;
  std::string sid;
  int64_t startMs = 0;
  std::string uploadHost;
  std::string uploadPath;
  uint16_t uploadPort = 0;
  std::string archivePath;
};

struct ReportCallbacks {
  std::function<void(uint32_t session, LogCollectData& data)> uploadStarted;
  std::function<void(uint32_t session, int code, LogCollectData& data)> uploadEnded;
};

enum LogFileType {
  LOG_FILE_TYPE_LOG = 0,
  LOG_FILE_TYPE_DUMP = 1,
  LOG_FILE_TYPE_LOG_AND_DUMP = 2,
};

// What the reporter takes from above the report folder.
struct LogReporterHooks {
  // Steady time of the sessions, wall time of the uploaded list and the
  // upload name. Null: the system clocks.
  IRtcClock* clock = nullptr;
  // The RTC log file's path; unset: the trace's file.
  std::function<std::string()> logFile;
  // The SDK version text; unset: empty.
  std::function<std::string()> sdkVersion;
  std::shared_ptr<void> keepAlive;
};

class LogReporter {
 public:
  static constexpr uint32_t kUploadedSeconds = 604800;
  // Entries of the uploaded list kept at most (the earliest expiry goes).
  static constexpr size_t kMaxUploadedEntries = 1000;
  static constexpr int kOsType = 6;

  explicit LogReporter(BaseContext& context, LogReporterHooks hooks = LogReporterHooks());
  ~LogReporter();
  LogReporter(const LogReporter&) = delete;
  LogReporter& operator=(const LogReporter&) = delete;

  // Both host and path set: the server takes the three; else its defaults.
  void SetOfflineUploadServerPath(const std::string& host, const std::string& path, uint16_t port);
  void SetOnlineUploadServerPath(const std::string& host, const std::string& path, uint16_t port);
  void SetReportCallbacks(ReportCallbacks&& callbacks);

  void CollectLog(LogCollectData& data, const std::string& requestId, const std::string& sid, bool online);
  int uploadLogFile(const std::string& archive, LogCollectData& data);
  void onHttpEvent(uint32_t session, int event, int code);

  std::string getLogFileName(LogFileType type, const std::string& name) const;
  static std::string getPathName(const std::string& path);
  std::string getUploadName(const std::string& path) const;
  static std::string getProcessName() { return "tavro"; }
  std::string getLogFile() const;
  // -1 when either path is empty or the file could not be added.
  int compressFile(const std::string& archive, const std::string& file);
  static bool isFileExists(const std::string& path);

  // Crash dumps: none are made here, and nothing calls these.
  std::string getDumpFile(BaseContext* context);
  std::string getCompressedLogFile(BaseContext* context);
  void OnFatalError(BaseContext* context);
  bool CollectDump();

  const UploadServer& offlineServer() const { return offline_; }
  const UploadServer& onlineServer() const { return online_; }
  size_t runningSessions() const { return sessions_.size(); }

 private:
  static UploadServer defaultServer(const char* path);
  // Ends a session that will never be answered: code 1, erased first.
  void endSession(uint32_t session, int code);
  void markUploaded(const std::string& requestId);
  // Detaches the current client and frees it outside the running task.
  void retireClient(BaseServiceWorker* worker);
  uint64_t wallSeconds() const;

  BaseContext& context_;
  UploadServer offline_;
  UploadServer online_;
  uint32_t counter_ = 0;
  std::map<uint32_t, LogCollectData> sessions_;
  ReportCallbacks callbacks_;
  LogReporterHooks hooks_;
  std::unique_ptr<WorkerRtcClock> own_clock_;
  // The session of the latest client; its answer is still awaited while
  // the session is recorded.
  uint32_t client_session_ = 0;
  // Last: destroyed first, so no completion arrives afterwards.
  std::unique_ptr<commons::http_client_base2> client_;
};

}  // namespace base
}  // namespace tavro
