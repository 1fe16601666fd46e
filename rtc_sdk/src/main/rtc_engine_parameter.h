// Typed access to the engine parameters one key at a time: setters send a
// one-member JSON object through the engine's setParameters, getters send a
// one-key get request through getParameters and check the answer's type.
// Holds only the engine, which it must not outlive; a null engine makes
// every engine-bound call answer -7.
#pragma once

#include "IRtcEngineEx.h"
#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace rtc {

class RtcEngineParameterImpl : public IRtcEngineParameter {
 public:
  using AutoString = util::AutoPtr<util::IString>;
  using JsonWrapper = commons::cjson::JsonWrapper;

  explicit RtcEngineParameterImpl(IRtcEngineEx* engine) : engine_(engine) {}
  virtual ~RtcEngineParameterImpl() = default;

  void release() override { delete this; }
  int setBool(const char* key, bool value) override;
  int setInt(const char* key, int value) override;
  int setUInt(const char* key, unsigned int value) override;
  int setNumber(const char* key, double value) override;
  int setString(const char* key, const char* value) override;
  int setObject(const char* key, const char* jsonText) override;
  int getBool(const char* key, bool& value) override { return getBool(key, nullptr, value); }
  int getInt(const char* key, int& value) override { return getInt(key, nullptr, value); }
  int getUInt(const char* key, unsigned int& value) override { return getUInt(key, nullptr, value); }
  int getNumber(const char* key, double& value) override { return getNumber(key, nullptr, value); }
  int getString(const char* key, AutoString& value) override { return getString(key, nullptr, value); }
  int getObject(const char* key, AutoString& value) override { return getObject(key, nullptr, value); }
  int getArray(const char* key, AutoString& value) override { return getArray(key, nullptr, value); }
  int setParameters(const char* jsonText) override;
  int setProfile(const char* profile, bool merge) override;
  int convertPath(const char* path, AutoString& value) override;

  int setParameters(const JsonWrapper& object);
  int setArray(const char* key, const JsonWrapper& array);
  // 0 and `value` the answer's member `key`; -7 no engine or no member.
  int getParameter(const char* key, const char* args, JsonWrapper& value);
  int getBool(const char* key, const char* args, bool& value);
  int getInt(const char* key, const char* args, int& value);
  int getUInt(const char* key, const char* args, unsigned int& value);
  int getNumber(const char* key, const char* args, double& value);
  int getString(const char* key, const char* args, AutoString& value);
  int getObject(const char* key, const char* args, AutoString& value);
  int getArray(const char* key, const char* args, AutoString& value);

 private:
  IRtcEngineEx* engine_;
};

}  // namespace rtc
}  // namespace tavro
