// The RTC core's service object and the exported functions of the SDK
// surface (versions, error descriptions, the external symbol loader).
#ifndef TAVRO_RTC_SDK_ITAVRO_SERVICE_H
#define TAVRO_RTC_SDK_ITAVRO_SERVICE_H

#include "IRtcEngine.h"

namespace tavro {
namespace quor {
class QuorService;
}  // namespace quor

namespace base {

class ApiTracer;
class ConfigEngine;

// Record of the older initialise operation; the service does not read it.
struct TavroServiceContext {
  const char* deviceId;
  const char* deviceInfo;
  const char* systemInfo;
};

// Every text may be empty (or null); missing directories are filled in.
struct TavroServiceContextEx {
  const char* deviceId;
  const char* deviceInfo;
  const char* systemInfo;
  const char* configDir;
  const char* dataDir;
  const char* pluginDir;
};

class ITavroService {
 public:
  virtual ~ITavroService() {}
  virtual void release() = 0;
  virtual int initialize(const TavroServiceContext& context) = 0;
  virtual const char* getVersion(int* build) = 0;
  virtual tavro::quor::QuorService* createQuorService() = 0;
};

class ITavroServiceEx : public ITavroService {
 public:
  virtual int initializeEx(const TavroServiceContextEx& context) = 0;
  virtual int panic(void* reserved) = 0;
  virtual const char* getServiceId() = 0;
  virtual ApiTracer* getApiTracer() = 0;

  TAVRO_RTC_API static const char* getSdkVersion(int* build);
  // The build's revision id.
  TAVRO_RTC_API static const char* getSourceVersion();
};

}  // namespace base
}  // namespace tavro

// Resolves a function by its exact name, or returns null.
typedef void* (*TavroSymbolLoader)(const char* name);

extern "C" {
TAVRO_RTC_API tavro::base::ITavroService* createTavroService();
TAVRO_RTC_API const char* getTavroSdkVersion(int* build);
TAVRO_RTC_API tavro::base::ConfigEngine* createTavroConfigEngine();
TAVRO_RTC_API int setTavroSdkExternalSymbolLoader(TavroSymbolLoader loader);
// Never null; "" for a code that has no description.
TAVRO_RTC_API const char* getTavroSdkErrorDescription(int code);
}

#endif  // TAVRO_RTC_SDK_ITAVRO_SERVICE_H
