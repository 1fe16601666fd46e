// The root of the RTC core in a process: opens the RTC log, writes the
// version banner and builds the service context; the exported functions of
// the SDK surface and the validators of channel names, user ids and accounts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ITavroService.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace base {

class TavroService : public ITavroServiceEx, public sigslot::has_slots<sigslot::thread::st> {
 public:
  static constexpr const char* kLogFileName = "tavrosdk.log";
  static constexpr unsigned kLogFileSize = 524288;

  TavroService();
  // Destroys the context first, then closes the log its shutdown wrote to.
  ~TavroService() override;
  TavroService(const TavroService&) = delete;
  TavroService& operator=(const TavroService&) = delete;

  void release() override;
  int initialize(const TavroServiceContext& context) override;
  const char* getVersion(int* build) override;
  // A new messaging service over this object, uninitialised; the caller owns it.
  tavro::quor::QuorService* createQuorService() override;
  // 0 (also when already initialised), or -21 when the context failed.
  int initializeEx(const TavroServiceContextEx& context) override;
  int panic(void* reserved) override;
  const char* getServiceId() override { return service_id_.c_str(); }
  ApiTracer* getApiTracer() override;
  void* getBridge() { return nullptr; }
  void setupTavroBridge(void* /*engine*/, void* /*opaque*/) {}

  BaseContext* context() const { return context_.get(); }

  // "tavrosdk.log" in `dir`: a slash is added unless the directory already
  // ends in a slash or a backslash; an empty directory gives the bare name.
  static std::string logFilePath(const std::string& dir);

  // The assembly installs the report service's creator; services made
  // afterwards make their report service with it on first use.
  using ReportServiceCreator = std::function<std::unique_ptr<ReportService>(BaseContext&)>;
  static void setReportServiceCreator(ReportServiceCreator creator);

  static bool isValidChannelName(const std::string& name);
  static bool isValidUserId(const std::string& id);
  static bool isValidUserAccount(const std::string& account);

 private:
  int initializeWith(const BaseContextConfig& config);

  std::unique_ptr<BaseContext> context_;
  std::string service_id_;
};

}  // namespace base
}  // namespace tavro
