// Script parsing. Unknown members and out-of-range values are refused with a
// message naming them, so a typo in a test script fails loudly.
#include <cjson/cJSON.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "scripted_engine/scripted_engine.h"
#include "synth.h"

namespace tavro {
namespace scripted {
namespace {

class Parser {
 public:
  explicit Parser(std::string* error) : error_(error) {}

  bool fail(const std::string& message) {
    if (error_ && error_->empty()) *error_ = message;
    return false;
  }

  bool checkMembers(const cJSON* object, const std::set<std::string>& allowed,
                    const std::string& where) {
    for (const cJSON* item = object->child; item; item = item->next) {
      if (!allowed.count(item->string)) {
        return fail(where + ": unknown member \"" + item->string + "\"");
      }
    }
    return true;
  }

  bool getInt64(const cJSON* object, const char* key, int64_t* out, int64_t lo, int64_t hi,
                const std::string& where) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return true;
    if (!cJSON_IsNumber(item) || std::floor(item->valuedouble) != item->valuedouble) {
      return fail(where + ": \"" + key + "\" must be an integer");
    }
    const double v = item->valuedouble;
    if (v < static_cast<double>(lo) || v > static_cast<double>(hi)) {
      std::ostringstream os;
      os << where << ": \"" << key << "\" must be within " << lo << " and " << hi;
      return fail(os.str());
    }
    *out = static_cast<int64_t>(v);
    return true;
  }

  template <typename T>
  bool getInt(const cJSON* object, const char* key, T* out, int64_t lo, int64_t hi,
              const std::string& where) {
    int64_t v = static_cast<int64_t>(*out);
    if (!getInt64(object, key, &v, lo, hi, where)) return false;
    *out = static_cast<T>(v);
    return true;
  }

  bool getBool(const cJSON* object, const char* key, bool* out, const std::string& where) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return true;
    if (!cJSON_IsBool(item)) return fail(where + ": \"" + key + "\" must be true or false");
    *out = cJSON_IsTrue(item) != 0;
    return true;
  }

  bool getString(const cJSON* object, const char* key, std::string* out,
                 const std::string& where) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return true;
    if (!cJSON_IsString(item)) return fail(where + ": \"" + key + "\" must be a text");
    *out = item->valuestring;
    return true;
  }

  bool getColor(const cJSON* object, ScriptedUser* user, const std::string& where) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, "color");
    if (!item) return true;
    if (cJSON_IsString(item)) {
      if (!ParseRgbColor(item->valuestring, &user->colorY, &user->colorU, &user->colorV)) {
        return fail(where + ": \"color\" must be \"#rrggbb\" or [y,u,v]");
      }
      return true;
    }
    if (cJSON_IsArray(item) && cJSON_GetArraySize(item) == 3) {
      uint8_t yuv[3];
      for (int i = 0; i < 3; ++i) {
        const cJSON* c = cJSON_GetArrayItem(item, i);
        if (!cJSON_IsNumber(c) || c->valuedouble < 0 || c->valuedouble > 255 ||
            std::floor(c->valuedouble) != c->valuedouble) {
          return fail(where + ": \"color\" components must be integers 0..255");
        }
        yuv[i] = static_cast<uint8_t>(c->valuedouble);
      }
      user->colorY = yuv[0];
      user->colorU = yuv[1];
      user->colorV = yuv[2];
      return true;
    }
    return fail(where + ": \"color\" must be \"#rrggbb\" or [y,u,v]");
  }

  bool parseUser(const cJSON* object, ScriptedUser* user, const std::string& where) {
    if (!cJSON_IsObject(object)) return fail(where + " must be an object");
    static const std::set<std::string> kAllowed = {
        "uid", "account", "join_ms", "leave_ms", "leave_reason", "audio", "video",
        "width", "height", "fps", "color", "pattern", "codec", "rotation", "gop",
        "bitrate_kbps", "sei", "channels", "tone_hz", "volume", "marker_ms"};
    if (!checkMembers(object, kAllowed, where)) return false;
    if (!cJSON_GetObjectItemCaseSensitive(object, "uid")) return fail(where + ": \"uid\" is missing");
    if (!getInt(object, "uid", &user->uid, 1, 0xFFFFFFFFll, where) ||
        !getString(object, "account", &user->account, where) ||
        !getInt64(object, "join_ms", &user->joinMs, 0, 1ll << 40, where) ||
        !getInt64(object, "leave_ms", &user->leaveMs, -1, 1ll << 40, where) ||
        !getInt(object, "leave_reason", &user->leaveReason, 0, 2, where) ||
        !getBool(object, "audio", &user->audio, where) ||
        !getBool(object, "video", &user->video, where) ||
        !getInt(object, "width", &user->width, 16, 4096, where) ||
        !getInt(object, "height", &user->height, 16, 4096, where) ||
        !getInt(object, "fps", &user->fps, 1, 60, where) || !getColor(object, user, where) ||
        !getString(object, "pattern", &user->pattern, where) ||
        !getString(object, "codec", &user->codec, where) ||
        !getInt(object, "rotation", &user->rotation, 0, 270, where) ||
        !getInt(object, "gop", &user->gop, 0, 3000, where) ||
        !getInt(object, "bitrate_kbps", &user->bitrateKbps, 10, 50000, where) ||
        !getString(object, "sei", &user->sei, where) ||
        !getInt(object, "channels", &user->channels, 1, 2, where) ||
        !getInt(object, "tone_hz", &user->toneHz, 0, 20000, where) ||
        !getInt(object, "volume", &user->volume, 0, 255, where) ||
        !getInt64(object, "marker_ms", &user->markerMs, -1, 1ll << 40, where)) {
      return false;
    }
    if (user->width % 2 || user->height % 2) return fail(where + ": width and height must be even");
    if (user->rotation % 90) return fail(where + ": rotation must be 0, 90, 180 or 270");
    if (user->leaveMs >= 0 && user->leaveMs < user->joinMs) {
      return fail(where + ": leave_ms is before join_ms");
    }
    static const std::set<std::string> kPatterns = {"solid", "box", "bars"};
    if (!kPatterns.count(user->pattern)) return fail(where + ": unknown pattern \"" + user->pattern + "\"");
    static const std::set<std::string> kCodecs = {"h264", "h265", "vp8", "none"};
    if (!kCodecs.count(user->codec)) return fail(where + ": unknown codec \"" + user->codec + "\"");
    if (user->sei.size() > 1024) return fail(where + ": sei is longer than 1024 bytes");
    if (user->account.size() > 255) return fail(where + ": account is longer than 255 bytes");
    return true;
  }

  bool parseEvent(const cJSON* object, ScriptedEvent* event, const std::string& where) {
    if (!cJSON_IsObject(object)) return fail(where + " must be an object");
    static const std::set<std::string> kAllowed = {"at_ms", "type", "uid", "flag", "code",
                                                   "state", "reason", "message", "account"};
    if (!checkMembers(object, kAllowed, where)) return false;
    if (!getInt64(object, "at_ms", &event->atMs, 0, 1ll << 40, where) ||
        !getString(object, "type", &event->type, where) ||
        !getInt(object, "uid", &event->uid, 0, 0xFFFFFFFFll, where) ||
        !getBool(object, "flag", &event->flag, where) ||
        !getInt(object, "code", &event->code, -100000, 100000, where) ||
        !getInt(object, "state", &event->state, 0, 255, where) ||
        !getInt(object, "reason", &event->reason, 0, 255, where) ||
        !getString(object, "message", &event->message, where) ||
        !getString(object, "account", &event->account, where)) {
      return false;
    }
    static const std::set<std::string> kTypes = {
        "error", "warning", "connection_interrupted", "connection_lost", "connection_banned",
        "rejoin", "connection_state", "mute_audio", "mute_video", "enable_video",
        "enable_local_video", "user_info", "token_will_expire", "request_token",
        "remote_audio_state"};
    if (!kTypes.count(event->type)) return fail(where + ": unknown event type \"" + event->type + "\"");
    return true;
  }

  bool parse(const cJSON* root, Script* script) {
    if (!cJSON_IsObject(root)) return fail("the script must be a JSON object");
    static const std::set<std::string> kAllowed = {
        "speed", "local_uid", "join_delay_ms", "join_result", "join_error", "fail_create",
        "fail_parameter_interface", "init_result", "stats_interval_ms", "users", "events"};
    if (!checkMembers(root, kAllowed, "script")) return false;
    const cJSON* speed = cJSON_GetObjectItemCaseSensitive(root, "speed");
    if (speed) {
      if (!cJSON_IsNumber(speed) || !(speed->valuedouble > 0) || speed->valuedouble > 1000) {
        return fail("script: \"speed\" must be a number above 0 and at most 1000");
      }
      script->speed = speed->valuedouble;
    }
    if (!getInt(root, "local_uid", &script->localUid, 0, 0xFFFFFFFFll, "script") ||
        !getInt64(root, "join_delay_ms", &script->joinDelayMs, 0, 600000, "script") ||
        !getInt(root, "join_result", &script->joinResult, -1000, 0, "script") ||
        !getBool(root, "fail_create", &script->failCreate, "script") ||
        !getBool(root, "fail_parameter_interface", &script->failParameterInterface, "script") ||
        !getInt(root, "init_result", &script->initResult, -1000, 0, "script") ||
        !getInt64(root, "stats_interval_ms", &script->statsIntervalMs, 100, 600000, "script")) {
      return false;
    }
    const cJSON* joinError = cJSON_GetObjectItemCaseSensitive(root, "join_error");
    if (joinError) {
      if (!cJSON_IsObject(joinError) ||
          !checkMembers(joinError, {"code", "message"}, "join_error") ||
          !getInt(joinError, "code", &script->joinErrorCode, 1, 100000, "join_error") ||
          !getString(joinError, "message", &script->joinErrorMessage, "join_error")) {
        return fail("join_error must be {\"code\": n, \"message\": text}");
      }
      if (script->joinErrorCode == 0) return fail("join_error: \"code\" is missing");
    }
    const cJSON* users = cJSON_GetObjectItemCaseSensitive(root, "users");
    if (users) {
      if (!cJSON_IsArray(users)) return fail("script: \"users\" must be an array");
      int index = 0;
      for (const cJSON* item = users->child; item; item = item->next, ++index) {
        ScriptedUser user;
        if (!parseUser(item, &user, "users[" + std::to_string(index) + "]")) return false;
        script->users.push_back(user);
      }
    }
    // Two stays of one uid must not overlap.
    for (size_t i = 0; i < script->users.size(); ++i) {
      for (size_t j = i + 1; j < script->users.size(); ++j) {
        const ScriptedUser& a = script->users[i];
        const ScriptedUser& b = script->users[j];
        if (a.uid != b.uid) continue;
        const bool aBeforeB = a.leaveMs >= 0 && a.leaveMs <= b.joinMs;
        const bool bBeforeA = b.leaveMs >= 0 && b.leaveMs <= a.joinMs;
        if (!aBeforeB && !bBeforeA) {
          return fail("users: two stays of uid " + std::to_string(a.uid) + " overlap");
        }
      }
    }
    const cJSON* events = cJSON_GetObjectItemCaseSensitive(root, "events");
    if (events) {
      if (!cJSON_IsArray(events)) return fail("script: \"events\" must be an array");
      int index = 0;
      for (const cJSON* item = events->child; item; item = item->next, ++index) {
        ScriptedEvent event;
        if (!parseEvent(item, &event, "events[" + std::to_string(index) + "]")) return false;
        script->events.push_back(event);
      }
    }
    return true;
  }

 private:
  std::string* error_;
};

}  // namespace

bool parseScript(const std::string& json, Script* script, std::string* error) {
  if (error) error->clear();
  Script parsed;
  cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
  if (!root) {
    if (error) *error = "the script is not valid JSON";
    return false;
  }
  Parser parser(error);
  const bool ok = parser.parse(root, &parsed);
  cJSON_Delete(root);
  if (ok) *script = parsed;
  return ok;
}

bool loadScriptFromEnvironment(Script* script, std::string* error) {
  if (error) error->clear();
  Script loaded;
  const char* source = std::getenv("TAVRO_SCRIPTED_ENGINE_SCRIPT");
  if (source && *source) {
    std::string text(source);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{') {
      std::ifstream in(source, std::ios::binary);
      if (!in) {
        if (error) *error = std::string("cannot read the script file ") + source;
        return false;
      }
      std::ostringstream content;
      content << in.rdbuf();
      text = content.str();
    }
    if (!parseScript(text, &loaded, error)) return false;
  }
  const char* speed = std::getenv("TAVRO_SCRIPTED_ENGINE_SPEED");
  if (speed && *speed) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(speed, &end);
    if (errno || end == speed || *end || !(value > 0) || value > 1000) {
      if (error) *error = std::string("TAVRO_SCRIPTED_ENGINE_SPEED is not a number in (0, 1000]: ") + speed;
      return false;
    }
    loaded.speed = value;
  }
  *script = loaded;
  return true;
}

}  // namespace scripted
}  // namespace tavro
