#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"

#include <cJSON.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "rtc_sdk/src/base/json_wrapper.h"

namespace tavro {
namespace base {
namespace protocol {

void PWorkerManagerMessage::marshall(commons::packer& p) const {
  packet::marshall(p);
  p << json;
}

void PWorkerManagerMessage::unmarshall(commons::unpacker& u) {
  packet::unmarshall(u);
  u >> json;
}

}  // namespace protocol

namespace {

using namespace protocol;

// ---- writing ----

// Numbers go in as their decimal text, so 64-bit values print whole.
template <class T>
void addNumber(cJSON* o, const char* name, T value) {
  cJSON_AddItemToObject(o, name, cJSON_CreateRaw(std::to_string(value).c_str()));
}

void addText(cJSON* o, const char* name, const std::string& value) {
  cJSON_AddItemToObject(o, name, cJSON_CreateString(value.c_str()));
}

void addTexts(cJSON* o, const char* name, const std::vector<std::string>& values) {
  cJSON* array = cJSON_CreateArray();
  for (const std::string& v : values) cJSON_AddItemToArray(array, cJSON_CreateString(v.c_str()));
  cJSON_AddItemToObject(o, name, array);
}

// The formatted print with its newlines and tabs taken out: inside strings
// the printer escapes both, so only the layout goes.
std::string oneLine(cJSON* o) {
  std::string out;
  if (char* text = cJSON_Print(o)) {
    out = text;
    cJSON_free(text);
  }
  cJSON_Delete(o);
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\t'; }), out.end());
  return out;
}

// The envelope's members and a "clientRequest" holding the command; the
// caller adds the command's arguments to the returned object.
cJSON* envelope(cJSON* o, const PClientRequest& r) {
  addText(o, "appId", r.appId);
  addText(o, "cname", r.cname);
  addText(o, "uid", r.uid);
  addText(o, "sdkVersion", r.sdkVersion);
  addText(o, "sid", r.sid);
  addNumber(o, "seq", r.seq);
  addNumber(o, "ts", r.ts);
  addNumber(o, "requestId", r.requestId);
  cJSON_AddItemToObject(o, "allocate", cJSON_CreateBool(r.allocate));
  cJSON* request = cJSON_CreateObject();
  addText(request, "command", r.command);
  cJSON_AddItemToObject(o, "clientRequest", request);
  return request;
}

std::string plainRequest(const PClientRequest& r) {
  cJSON* o = cJSON_CreateObject();
  envelope(o, r);
  return oneLine(o);
}

// ---- reading ----

std::string text(const cJSON* o, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
  return cJSON_IsString(v) && v->valuestring ? v->valuestring : "";
}

// A number member clamped into T; 0 when missing or not a number.
template <class T>
T number(const cJSON* o, const char* name) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, name);
  if (!cJSON_IsNumber(v) || !std::isfinite(v->valuedouble)) return 0;
  const double d = std::trunc(v->valuedouble);
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

// The parsed text's root object; null when it is none.
const cJSON* rootOf(const commons::cjson::JsonWrapper& json) {
  return cJSON_IsObject(json.node()) ? json.node() : nullptr;
}

}  // namespace

std::string jpacker::jpack(const PAllocateRequest& r) {
  cJSON* o = cJSON_CreateObject();
  addText(o, "command", r.command);
  addText(o, "sid", r.sid);
  addText(o, "appId", r.appId);
  addText(o, "uid", r.uid);
  addText(o, "token", r.token);
  addNumber(o, "ts", r.ts);
  addNumber(o, "seq", r.seq);
  addText(o, "cname", r.cname);
  addNumber(o, "requestId", r.requestId);
  return oneLine(o);
}

std::string jpacker::jpack(const PProxyJoin& r) { return plainRequest(r); }
std::string jpacker::jpack(const PPacketTransferControl& r) { return plainRequest(r); }
std::string jpacker::jpack(const PReconnect& r) { return plainRequest(r); }

std::string jpacker::jpack(const PSetSourceChannel& r) {
  cJSON* o = cJSON_CreateObject();
  cJSON* request = envelope(o, r);
  addText(request, "token", r.token);
  addText(request, "channelName", r.channelName);
  addText(request, "uid", r.sourceUid);
  return oneLine(o);
}

std::string jpacker::jpack(const PSetDestChannel& r) {
  cJSON* o = cJSON_CreateObject();
  cJSON* request = envelope(o, r);
  addTexts(request, "channelName", r.channelNames);
  addTexts(request, "token", r.tokens);
  addTexts(request, "uid", r.destUids);
  return oneLine(o);
}

std::string jpacker::jpack(const PSetVideoProfile& r) {
  cJSON* o = cJSON_CreateObject();
  cJSON* request = envelope(o, r);
  addNumber(request, "width", r.width);
  addNumber(request, "height", r.height);
  return oneLine(o);
}

std::string jpacker::jpack(const PSetSdkProfile& r) {
  cJSON* o = cJSON_CreateObject();
  addText(envelope(o, r), "type", r.type);
  return oneLine(o);
}

std::string jpacker::jpack(const PSetSourceUserId& r) {
  cJSON* o = cJSON_CreateObject();
  addText(envelope(o, r), "uid", r.sourceUid);
  return oneLine(o);
}

std::string jpacker::jpack(const PPacketHeartbeat& r) {
  cJSON* o = cJSON_CreateObject();
  addText(o, "appId", r.appId);
  addText(o, "cname", r.cname);
  addText(o, "uid", r.uid);
  addText(o, "command", r.command);
  addText(o, "sid", r.sid);
  addNumber(o, "ts", r.ts);
  addNumber(o, "requestId", r.requestId);
  return oneLine(o);
}

int jpacker::junpack(PAllocateResponse& r, const std::string& body) {
  commons::cjson::JsonWrapper json(body.c_str());
  const cJSON* o = rootOf(json);
  r.sid = text(o, "sid");
  r.ts = number<uint64_t>(o, "ts");
  r.seq = number<uint32_t>(o, "seq");
  r.cname = text(o, "cname");
  r.requestId = number<uint32_t>(o, "requestId");
  r.code = number<int32_t>(o, "code");
  r.reason = text(o, "reason");
  r.vid = number<uint32_t>(o, "vid");
  r.serverTs = number<uint64_t>(o, "serverTs");
  r.workerToken = text(o, "workerToken");
  r.servers.clear();
  const cJSON* servers = cJSON_GetObjectItemCaseSensitive(o, "servers");
  if (cJSON_IsArray(servers)) {
    const cJSON* s = nullptr;
    cJSON_ArrayForEach(s, servers) {
      PAllocateResponse::Server server;
      server.address = text(s, "address");
      server.tcp = number<uint16_t>(s, "tcp");
      r.servers.push_back(server);
    }
  }
  return 0;
}

int jpacker::junpack(PProxyResponse& r, const std::string& body) {
  commons::cjson::JsonWrapper json(body.c_str());
  const cJSON* o = rootOf(json);
  r.code = number<int32_t>(o, "code");
  r.reason = text(o, "reason");
  r.port = number<uint16_t>(cJSON_GetObjectItemCaseSensitive(o, "serverResponse"), "port");
  return 0;
}

int jpacker::junpack(PCrossChannelResponse& r, const std::string& body) {
  commons::cjson::JsonWrapper json(body.c_str());
  const cJSON* o = rootOf(json);
  r.command = text(o, "command");
  r.seq = number<uint32_t>(o, "seq");
  r.cname = text(o, "cname");
  r.code = number<int32_t>(o, "code");
  r.reason = text(o, "reason");
  r.requestId = number<uint32_t>(o, "requestId");
  const cJSON* inner = cJSON_GetObjectItemCaseSensitive(o, "serverResponse");
  r.serverResponse.command = text(inner, "command");
  r.serverResponse.result = number<int32_t>(inner, "result");
  return 0;
}

int jpacker::junpack(PCrossChannelStatus& r, const std::string& body) {
  commons::cjson::JsonWrapper json(body.c_str());
  const cJSON* o = rootOf(json);
  r.command = text(o, "command");
  r.seq = number<uint32_t>(o, "seq");
  r.cname = text(o, "cname");
  r.code = number<int32_t>(o, "code");
  r.reason = text(o, "reason");
  r.requestId = number<uint32_t>(o, "requestId");
  const cJSON* inner = cJSON_GetObjectItemCaseSensitive(o, "serverStatus");
  r.serverStatus.command = text(inner, "command");
  r.serverStatus.state = number<int32_t>(inner, "state");
  r.serverStatus.channelName = text(inner, "channelName");
  return 0;
}

int jpacker::junpack(PHeartbeatResponse& r, const std::string& body) {
  commons::cjson::JsonWrapper json(body.c_str());
  const cJSON* o = rootOf(json);
  r.command = text(o, "command");
  r.sid = text(o, "sid");
  r.cname = text(o, "cname");
  r.requestId = number<uint32_t>(o, "requestId");
  r.uid = text(o, "uid");
  return 0;
}

}  // namespace base
}  // namespace tavro
