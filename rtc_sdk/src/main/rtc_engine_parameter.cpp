#include "rtc_sdk/src/main/rtc_engine_parameter.h"

#include <string>

#include "rtc_sdk/src/main/rtc_string.h"
#include <cjson/cJSON.h>

namespace tavro {
namespace rtc {

namespace {
bool emptyText(const char* s) { return !s || !*s; }
}  // namespace

int RtcEngineParameterImpl::setBool(const char* key, bool value) {
  if (emptyText(key)) return -2;
  JsonWrapper object;
  object.setObjectType();
  object.setBooleanValue(key, value);
  return setParameters(object);
}

int RtcEngineParameterImpl::setInt(const char* key, int value) {
  if (emptyText(key)) return -2;
  JsonWrapper object;
  object.setObjectType();
  object.setIntValue(key, value);
  return setParameters(object);
}

int RtcEngineParameterImpl::setUInt(const char* key, unsigned int value) {
  if (emptyText(key)) return -2;
  JsonWrapper object;
  object.setObjectType();
  object.setUIntValue(key, value);
  return setParameters(object);
}

int RtcEngineParameterImpl::setNumber(const char* key, double value) {
  if (emptyText(key)) return -2;
  JsonWrapper object;
  object.setObjectType();
  object.setDoubleValue(key, value);
  return setParameters(object);
}

int RtcEngineParameterImpl::setString(const char* key, const char* value) {
  if (emptyText(key) || !value) return -2;
  JsonWrapper object;
  object.setObjectType();
  object.setStringValue(key, value);
  return setParameters(object);
}

int RtcEngineParameterImpl::setObject(const char* key, const char* jsonText) {
  if (emptyText(key) || !jsonText) return -2;
  JsonWrapper value(jsonText);
  if (!value.isValid()) return -2;
  JsonWrapper object;
  object.setObjectType();
  object.setObjectValue(key, value);
  return setParameters(object);
}

int RtcEngineParameterImpl::setArray(const char* key, const JsonWrapper& array) {
  if (!key || !array.isArray()) return -2;
  JsonWrapper object;
  object.setObjectType();
  object.setArrayValue(key, array);
  return setParameters(object);
}

int RtcEngineParameterImpl::setParameters(const JsonWrapper& object) {
  if (!engine_) return -7;
  return engine_->setParameters(object.toString(false).c_str());
}

int RtcEngineParameterImpl::setParameters(const char* jsonText) {
  if (emptyText(jsonText)) return -2;
  if (!engine_) return -7;
  return engine_->setParameters(jsonText);
}

int RtcEngineParameterImpl::setProfile(const char* profile, bool merge) {
  if (emptyText(profile)) return -2;
  if (!engine_) return -7;
  return engine_->setProfile(profile, merge);
}

int RtcEngineParameterImpl::getParameter(const char* key, const char* args, JsonWrapper& value) {
  if (!engine_) return -7;
  if (!key) return -2;
  std::string request = key;
  if (!emptyText(args)) request += std::string(":") + args;
  JsonWrapper array;
  array.setArrayType();
  array.addStringValueToArray(request.c_str());
  JsonWrapper answer;
  const int rc = engine_->getParameters(array.toString(false).c_str(), answer);
  if (rc != 0) return rc;
  cJSON* member = answer.findNode(key);
  if (!member) return -7;
  value = JsonWrapper(cJSON_Duplicate(member, 1), true);
  return 0;
}

int RtcEngineParameterImpl::getBool(const char* key, const char* args, bool& value) {
  JsonWrapper v;
  const int rc = getParameter(key, args, v);
  if (rc != 0) return rc;
  if (!v.isBoolean()) return -2;
  value = v.getBooleanValue(false);
  return 0;
}

int RtcEngineParameterImpl::getInt(const char* key, const char* args, int& value) {
  JsonWrapper v;
  const int rc = getParameter(key, args, v);
  if (rc != 0) return rc;
  if (!v.isInt()) return -2;
  value = v.getIntValue(0);
  return 0;
}

int RtcEngineParameterImpl::getUInt(const char* key, const char* args, unsigned int& value) {
  JsonWrapper v;
  const int rc = getParameter(key, args, v);
  if (rc != 0) return rc;
  if (!v.isUInt()) return -2;
  value = v.getUIntValue(0u);
  return 0;
}

int RtcEngineParameterImpl::getNumber(const char* key, const char* args, double& value) {
  JsonWrapper v;
  const int rc = getParameter(key, args, v);
  if (rc != 0) return rc;
  if (!v.isDouble()) return -2;
  value = v.getDoubleValue(0.0);
  return 0;
}

int RtcEngineParameterImpl::getString(const char* key, const char* args, AutoString& value) {
  JsonWrapper v;
  const int rc = getParameter(key, args, v);
  if (rc != 0) return rc;
  const char* text = v.isString() ? v.getStringValue(static_cast<const char*>(nullptr)) : nullptr;
  if (!text) return -2;
  value.reset(new util::RtcString(text));
  return 0;
}

int RtcEngineParameterImpl::getObject(const char* key, const char* args, AutoString& value) {
  JsonWrapper v;
  const int rc = getParameter(key, args, v);
  if (rc != 0) return rc;
  if (!v.isObject()) return -2;
  value.reset(new util::RtcString(v.toString(false)));
  return 0;
}

int RtcEngineParameterImpl::getArray(const char* key, const char* args, AutoString& value) {
  JsonWrapper v;
  const int rc = getParameter(key, args, v);
  if (rc != 0) return rc;
  if (!v.isArray()) return -2;
  value.reset(new util::RtcString(v.toString(false)));
  return 0;
}

int RtcEngineParameterImpl::convertPath(const char* path, AutoString& value) {
  if (emptyText(path)) return -2;
  std::string copy = path;
  for (char& c : copy)
    if (c == '\\') c = '/';
  value.reset(new util::RtcString(copy));
  return 0;
}

}  // namespace rtc
}  // namespace tavro
