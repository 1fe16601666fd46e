#include "tools/channel_script.h"

#include <cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <initializer_list>
#include <set>


namespace tavro {
namespace tools {
namespace {

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// Seconds in [0, 86400] as ms; absent keeps `*ms`.
bool seconds(const cJSON* obj, const char* key, int64_t* ms, const std::string& where, std::string* error) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!v) return true;
  if (!cJSON_IsNumber(v) || !std::isfinite(v->valuedouble) || v->valuedouble < 0 || v->valuedouble > 86400) {
    *error = where + "\"" + key + "\" must be a number of seconds in [0, 86400]";
    return false;
  }
  *ms = static_cast<int64_t>(std::llround(v->valuedouble * 1000));
  return true;
}

bool u32(const cJSON* obj, const char* key, uint32_t max, uint32_t* out, const std::string& where,
         std::string* error) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!v) return true;
  if (!cJSON_IsNumber(v) || v->valuedouble < 0 || v->valuedouble > max ||
      v->valuedouble != std::floor(v->valuedouble)) {
    *error = where + "\"" + key + "\" must be a whole number in [0, " + std::to_string(max) + "]";
    return false;
  }
  *out = static_cast<uint32_t>(v->valuedouble);
  return true;
}

bool member(const cJSON* m, size_t i, std::set<uint32_t>* uids, ChannelScript::Member* out, std::string* error) {
  const std::string where = "members[" + std::to_string(i) + "]: ";
  if (!cJSON_IsObject(m)) {
    *error = where + "must be an object";
    return false;
  }
  const cJSON* account = cJSON_GetObjectItemCaseSensitive(m, "account");
  if (account) {
    if (!cJSON_IsString(account) || !*account->valuestring || std::strlen(account->valuestring) > 255) {
      *error = where + "\"account\" must be a text of 1 to 255 bytes";
      return false;
    }
    out->account = account->valuestring;
  }
  const bool hasUid = cJSON_GetObjectItemCaseSensitive(m, "uid") != nullptr;
  if (!hasUid && out->account.empty()) {
    *error = where + "\"uid\" or \"account\" is needed";
    return false;
  }
  if (!u32(m, "uid", 0xFFFFFFFEu, &out->uid, where, error) || !u32(m, "streams", 7, &out->streams, where, error) ||
      !seconds(m, "join", &out->joinMs, where, error) || !seconds(m, "leave", &out->leaveMs, where, error) ||
      !seconds(m, "stop_ping", &out->stopPingMs, where, error))
    return false;
  if (hasUid && out->uid == 0) {
    *error = where + "\"uid\" must not be 0";
    return false;
  }
  // An account member without a uid gets one once every given uid is known.
  if (hasUid && !uids->insert(out->uid).second) {
    *error = where + "uid " + std::to_string(out->uid) + " appears twice";
    return false;
  }
  if (out->leaveMs >= 0 && out->leaveMs < out->joinMs) {
    *error = where + "\"leave\" is before \"join\"";
    return false;
  }
  const cJSON* packets = cJSON_GetObjectItemCaseSensitive(m, "audio_packets");
  if (packets) {
    if (!cJSON_IsString(packets) || !*packets->valuestring) {
      *error = where + "\"audio_packets\" must be a file name";
      return false;
    }
    out->audioPackets = packets->valuestring;
  }
  return true;
}

bool text_of(const cJSON* obj, const char* key, std::initializer_list<const char*> allowed, std::string* out,
             const std::string& where, std::string* error) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!v) return true;
  for (const char* a : allowed)
    if (cJSON_IsString(v) && std::strcmp(v->valuestring, a) == 0) {
      *out = a;
      return true;
    }
  *error = where + "\"" + key + "\" must be one of";
  for (const char* a : allowed) *error += std::string(" \"") + a + "\"";
  return false;
}

bool fraction(const cJSON* obj, const char* key, double lo, double hi, double* out, const std::string& where,
              std::string* error) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!v) return true;
  if (!cJSON_IsNumber(v) || !(v->valuedouble >= lo && v->valuedouble <= hi)) {
    *error = where + "\"" + key + "\" must be a number in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
    return false;
  }
  *out = v->valuedouble;
  return true;
}

bool flag(const cJSON* obj, const char* key, bool* out, const std::string& where, std::string* error) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!v) return true;
  if (!cJSON_IsBool(v)) {
    *error = where + "\"" + key + "\" must be true or false";
    return false;
  }
  *out = cJSON_IsTrue(v);
  return true;
}

bool sender(const cJSON* m, size_t i, ChannelScript::Sender* out, std::string* error) {
  const std::string where = "senders[" + std::to_string(i) + "]: ";
  if (!cJSON_IsObject(m) || !cJSON_GetObjectItemCaseSensitive(m, "uid")) {
    *error = where + "must be an object with \"uid\"";
    return false;
  }
  if (!u32(m, "uid", 0xFFFFFFFEu, &out->uid, where, error) || !seconds(m, "join", &out->joinMs, where, error) ||
      !seconds(m, "leave", &out->leaveMs, where, error) ||
      !text_of(m, "audio", {"OPUS", "AACLC", "ZELA", "none"}, &out->audio, where, error) ||
      !text_of(m, "video", {"H264", "VP8", "none"}, &out->video, where, error) ||
      !text_of(m, "profile", {"live", "communication"}, &out->profile, where, error) ||
      !u32(m, "width", 1920, &out->width, where, error) || !u32(m, "height", 1080, &out->height, where, error) ||
      !u32(m, "fps", 60, &out->fps, where, error) || !u32(m, "bitrate", 10000, &out->bitrateKbps, where, error) ||
      !fraction(m, "tone", 20, 20000, &out->toneHz, where, error) ||
      !fraction(m, "level", 0, 1, &out->level, where, error) || !seconds(m, "marker", &out->markerMs, where, error) ||
      !text_of(m, "encryption", {"aes-128-xts", "aes-128-ecb", "aes-256-xts", "sm4-128-ecb", "aes-128-gcm",
                                 "aes-256-gcm"},
               &out->encryption, where, error) ||
      !flag(m, "receive", &out->receive, where, error) || !flag(m, "replay", &out->replay, where, error) ||
      !u32(m, "count", 1000, &out->count, where, error))
    return false;
  if (out->count == 0 || static_cast<uint64_t>(out->uid) + out->count - 1 > 0xFFFFFFFEu) {
    *error = where + "\"count\" must be at least 1 and keep its uids under 4294967295";
    return false;
  }
  const cJSON* secret = cJSON_GetObjectItemCaseSensitive(m, "secret");
  if (secret && (!cJSON_IsString(secret) || !*secret->valuestring || std::strlen(secret->valuestring) > 255)) {
    *error = where + "\"secret\" must be a text of 1 to 255 bytes";
    return false;
  }
  if (secret) out->secret = secret->valuestring;
  const cJSON* foreign = cJSON_GetObjectItemCaseSensitive(m, "foreign");
  if (foreign && (!cJSON_IsString(foreign) || !*foreign->valuestring)) {
    *error = where + "\"foreign\" must name a file";
    return false;
  }
  if (foreign) out->foreign = foreign->valuestring;
  if (!out->foreign.empty() && out->video == "none") {
    *error = where + "\"foreign\" needs a video codec";
    return false;
  }
  if (out->encryption.empty() != out->secret.empty()) {
    *error = where + "\"encryption\" and \"secret\" go together";
    return false;
  }
  if (out->uid == 0 || out->width < 16 || out->height < 16 || out->fps == 0 || out->bitrateKbps < 16 ||
      (out->audio == "none" && out->video == "none")) {
    *error = where + "needs a uid other than 0, a size of at least 16x16, a frame rate, a bitrate of at least 16 "
                     "and audio or video";
    return false;
  }
  if (out->leaveMs >= 0 && out->leaveMs < out->joinMs) {
    *error = where + "\"leave\" is before \"join\"";
    return false;
  }
  const cJSON* mutes = cJSON_GetObjectItemCaseSensitive(m, "mute");
  if (mutes && !cJSON_IsArray(mutes)) {
    *error = where + "\"mute\" must be an array";
    return false;
  }
  const cJSON* w = nullptr;
  cJSON_ArrayForEach(w, mutes) {
    const std::string at = where + "mute[" + std::to_string(out->mutes.size()) + "]: ";
    ChannelScript::Sender::Mute mute;
    mute.toMs = -1;
    if (!cJSON_IsObject(w)) {
      *error = at + "must be an object";
      return false;
    }
    if (!seconds(w, "from", &mute.fromMs, at, error) || !seconds(w, "to", &mute.toMs, at, error)) return false;
    if (mute.toMs <= mute.fromMs || mute.fromMs < out->joinMs) {
      *error = at + "\"from\" must be at or after the join and \"to\" after \"from\"";
      return false;
    }
    out->mutes.push_back(mute);
  }
  return true;
}

bool window(const cJSON* w, size_t i, ChannelScript::Window* out, std::string* error) {
  const std::string where = "windows[" + std::to_string(i) + "]: ";
  if (!cJSON_IsObject(w)) {
    *error = where + "must be an object";
    return false;
  }
  const cJSON* kind = cJSON_GetObjectItemCaseSensitive(w, "kind");
  const std::string k = cJSON_IsString(kind) ? kind->valuestring : "";
  if (k == "silence") {
    out->kind = ChannelScript::Window::kSilence;
    if (!u32(w, "uid", 0xFFFFFFFEu, &out->uid, where, error)) return false;
  } else if (k == "loss") {
    out->kind = ChannelScript::Window::kLoss;
    const cJSON* rate = cJSON_GetObjectItemCaseSensitive(w, "rate");
    if (!cJSON_IsNumber(rate) || !(rate->valuedouble >= 0 && rate->valuedouble <= 1)) {
      *error = where + "\"rate\" must be a number in [0, 1]";
      return false;
    }
    out->rate = rate->valuedouble;
    const cJSON* dir = cJSON_GetObjectItemCaseSensitive(w, "direction");
    const std::string d = cJSON_IsString(dir) ? dir->valuestring : (dir ? "?" : "to_client");
    if (d != "to_client" && d != "to_server") {
      *error = where + "\"direction\" must be \"to_client\" or \"to_server\"";
      return false;
    }
    out->toClient = d == "to_client";
    if (!fraction(w, "burst", 0, 1, &out->burst, where, error) ||
        !u32(w, "burst_length", 100, &out->burstLength, where, error) ||
        !u32(w, "reorder_ms", 1000, &out->reorderMs, where, error))
      return false;
    if (out->burstLength == 0) {
      *error = where + "\"burst_length\" must be at least 1";
      return false;
    }
  } else if (k == "damage" || k == "stranger" || k == "replay") {
    out->kind = k == "damage"   ? ChannelScript::Window::kDamage
                : k == "replay" ? ChannelScript::Window::kReplay
                                : ChannelScript::Window::kStranger;
    if (!u32(w, "uid", 0xFFFFFFFEu, &out->uid, where, error) || !u32(w, "copies", 100, &out->copies, where, error))
      return false;
    if (out->kind == ChannelScript::Window::kReplay && (!u32(w, "seed", 0xFFFFFFFFu, &out->seed, where, error) ||
                                                        !u32(w, "exact", 100, &out->exact, where, error)))
      return false;
    if (out->kind == ChannelScript::Window::kDamage && !flag(w, "ahead", &out->ahead, where, error)) return false;
    if (out->uid == 0 || out->copies == 0) {
      *error = where + "a " + k + " window needs a \"uid\" and \"copies\" other than 0";
      return false;
    }
  } else if (k == "forged_lists" || k == "misplaced") {
    out->kind = k == "misplaced" ? ChannelScript::Window::kMisplaced : ChannelScript::Window::kForgedLists;
    if (!u32(w, "uid", 0xFFFFFFFEu, &out->uid, where, error)) return false;
    if (out->kind == ChannelScript::Window::kMisplaced &&
        (!flag(w, "lose", &out->lose, where, error) || !flag(w, "copy", &out->copy, where, error)))
      return false;
    if (out->uid == 0) {
      *error = where + "a " + k + " window needs a \"uid\" other than 0";
      return false;
    }
  } else if (k == "hold") {
    out->kind = ChannelScript::Window::kHold;
    if (!u32(w, "uid", 0xFFFFFFFEu, &out->uid, where, error)) return false;
  } else {
    *error = where + "\"kind\" must be \"silence\", \"loss\", \"damage\", \"stranger\", \"replay\", \"forged_lists\", \"misplaced\" or \"hold\"";
    return false;
  }
  out->toMs = -1;
  if (!seconds(w, "from", &out->fromMs, where, error) || !seconds(w, "to", &out->toMs, where, error)) return false;
  if (out->toMs < out->fromMs) {
    *error = where + "\"to\" is missing or before \"from\"";
    return false;
  }
  return true;
}

}  // namespace

bool ChannelScript::parse(const std::string& json, ChannelScript* out, std::string* error) {
  Json root(cJSON_ParseWithLength(json.data(), json.size()), cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) {
    *error = "not a JSON object";
    return false;
  }
  ChannelScript s;
  const cJSON* channel = cJSON_GetObjectItemCaseSensitive(root.get(), "channel");
  if (channel) {
    if (!cJSON_IsString(channel) || !*channel->valuestring || std::strlen(channel->valuestring) > 64 ||
        std::strpbrk(channel->valuestring, "\"\\") ||
        std::any_of(channel->valuestring, channel->valuestring + std::strlen(channel->valuestring),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      *error = "\"channel\" must be a text of 1 to 64 bytes without quotes, backslashes or control characters";
      return false;
    }
    s.channel = channel->valuestring;
  }
  if (!seconds(root.get(), "duration", &s.durationMs, "", error)) return false;
  if (!u32(root.get(), "clock_from_login", 0xFFFFFFFEu, &s.clockFromLoginUid, "", error)) return false;
  std::set<uint32_t> uids;
  const cJSON* members = cJSON_GetObjectItemCaseSensitive(root.get(), "members");
  if (members && !cJSON_IsArray(members)) {
    *error = "\"members\" must be an array";
    return false;
  }
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, members) {
    s.members.emplace_back();
    if (!member(m, s.members.size() - 1, &uids, &s.members.back(), error)) return false;
  }
  // Account members without a uid: the free ones from 10000, in order.
  uint32_t next = 10000;
  for (ChannelScript::Member& member : s.members) {
    if (member.uid != 0) continue;
    while (uids.count(next)) ++next;
    member.uid = next;
    uids.insert(next);
  }
  const cJSON* senders = cJSON_GetObjectItemCaseSensitive(root.get(), "senders");
  if (senders && !cJSON_IsArray(senders)) {
    *error = "\"senders\" must be an array";
    return false;
  }
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, senders) {
    s.senders.emplace_back();
    ChannelScript::Sender& added = s.senders.back();
    if (!sender(e, s.senders.size() - 1, &added, error)) return false;
    const std::string where = "senders[" + std::to_string(s.senders.size() - 1) + "]: ";
    for (uint32_t i = 0; i < added.count; ++i) {
      if (uids.count(added.uid + i)) {
        *error = where + "uid " + std::to_string(added.uid + i) + " is a member's";
        return false;
      }
    }
    // The same uid again only once its earlier stay has ended.
    for (size_t k = 0; k + 1 < s.senders.size(); ++k) {
      const ChannelScript::Sender& earlier = s.senders[k];
      const bool shared = earlier.uid < added.uid + added.count && added.uid < earlier.uid + earlier.count;
      if (shared && (earlier.leaveMs < 0 || earlier.leaveMs > added.joinMs)) {
        const uint32_t uid = std::max(earlier.uid, added.uid);
        *error = where + "uid " + std::to_string(uid) + " joins again before it left";
        return false;
      }
    }
  }
  const cJSON* windows = cJSON_GetObjectItemCaseSensitive(root.get(), "windows");
  if (windows && !cJSON_IsArray(windows)) {
    *error = "\"windows\" must be an array";
    return false;
  }
  const cJSON* w = nullptr;
  cJSON_ArrayForEach(w, windows) {
    s.windows.emplace_back();
    if (!window(w, s.windows.size() - 1, &s.windows.back(), error)) return false;
  }
  const cJSON* logins = cJSON_GetObjectItemCaseSensitive(root.get(), "login_results");
  if (logins && !cJSON_IsArray(logins)) {
    *error = "\"login_results\" must be an array";
    return false;
  }
  const cJSON* l = nullptr;
  cJSON_ArrayForEach(l, logins) {
    const std::string where = "login_results[" + std::to_string(s.loginResults.size()) + "]: ";
    if (!cJSON_IsObject(l) || !cJSON_GetObjectItemCaseSensitive(l, "res")) {
      *error = where + "must be an object with \"res\"";
      return false;
    }
    ChannelScript::LoginResult r;
    if (!u32(l, "uid", 0xffffffffu, &r.uid, where, error) || !u32(l, "res", 0xffffffffu, &r.res, where, error))
      return false;
    s.loginResults.push_back(r);
  }
  const cJSON* registrations = cJSON_GetObjectItemCaseSensitive(root.get(), "registrations");
  if (registrations && !cJSON_IsArray(registrations)) {
    *error = "\"registrations\" must be an array";
    return false;
  }
  const cJSON* g = nullptr;
  cJSON_ArrayForEach(g, registrations) {
    const std::string where = "registrations[" + std::to_string(s.registrations.size()) + "]: ";
    const cJSON* account = cJSON_GetObjectItemCaseSensitive(g, "account");
    if (!cJSON_IsObject(g) || !cJSON_IsString(account) || !*account->valuestring ||
        std::strlen(account->valuestring) > 255 || !cJSON_GetObjectItemCaseSensitive(g, "uid")) {
      *error = where + "must be an object with \"account\" (1 to 255 bytes) and \"uid\"";
      return false;
    }
    ChannelScript::Registration r;
    r.account = account->valuestring;
    if (!u32(g, "uid", 0xFFFFFFFEu, &r.uid, where, error)) return false;
    if (r.uid == 0) {
      *error = where + "\"uid\" must not be 0";
      return false;
    }
    s.registrations.push_back(r);
  }
  *out = std::move(s);
  return true;
}

}  // namespace tools
}  // namespace tavro
