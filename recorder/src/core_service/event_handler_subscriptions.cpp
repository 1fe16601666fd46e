// The event handler's audio and video subscription lists and their mute
// settings in the RTC engine.
//
// A list is a white list (only its users are received) or a black list
// (everybody else is). Entries are decimal uids, or user accounts when the
// service joined with an account. The lists live under streams_lock_; the
// engine calls they lead to are made after it is released.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/log.h"
#include "base/utility.h"
#include "core_service/event_handler.h"
#include "core_service/event_handler_log.h"

namespace tavro {
namespace recording {

using base::INFO_LOG;
using base::NOTICE_LOG;
using base::WARN_LOG;

namespace {


// "0" stands for "everybody" and inverts the list's kind.
constexpr char kMagicAll[] = "0";

// A decimal uid of a list entry; false for anything else.
bool parse_uid(const std::string& text, uint32_t* uid) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || v > 0xFFFFFFFFull) return false;
  *uid = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool filter_uid_list(const std::unordered_set<std::string>& set, bool isWhiteList,
                     const std::string& key) {
  return set.count(key) != 0 ? isWhiteList : !isWhiteList;
}

std::string event_handler::account_of(uint32_t uid, bool* known) {
  // What onUserInfoUpdated cached: asked for every picture, so never a call
  // into the engine.
  *known = false;
  if (cfg_mgr_ == nullptr) return std::string();
  const std::string account = cfg_mgr_->getUserManager().getUserAccountByUid(uid);
  *known = !account.empty();
  return account;
}

void event_handler::save_uid_list(const std::string& list, bool isWhiteList, bool isAudio) {
  uid_list& l = isAudio ? audio_list_ : video_list_;
  l.uids.clear();
  const bool magic = list == kMagicAll;
  l.white = magic ? !isWhiteList : isWhiteList;
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "save all uidlist %s, isWhite:%d isAudio:%d",
            list.c_str(), isWhiteList ? 1 : 0, isAudio ? 1 : 0);
  if (magic) {
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "save uidlist magic 0 as:isWhite:%d isAudio:%d",
              l.white ? 1 : 0, isAudio ? 1 : 0);
    return;
  }
  std::set<std::string> pieces;
  if (!list.empty()) base::SplitString(list, pieces, ",");
  for (const std::string& piece : pieces) {
    l.uids.insert(piece);
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "save each uidlist %s, isWhite:%d isAudio:%d",
              piece.c_str(), isWhiteList ? 1 : 0, isAudio ? 1 : 0);
  }
}

void event_handler::set_peer_mute(rtc::IRtcEngineParameter* parameter, const peer_mute& m) {
  if (parameter == nullptr) return;
  char text[64];
  std::snprintf(text, sizeof text, "{\"uid\":%u,\"mute\":%s}", m.uid, m.mute ? "true" : "false");
  parameter->setObject(m.audio ? "rtc.audio.mute_peer" : "rtc.video.mute_peer", text);
}

void event_handler::set_peer_mutes(const std::vector<peer_mute>& mutes) {
  if (mutes.empty()) return;
  // Notification and media threads take their own interface: the session's
  // holder goes away at cleanup while they may still run.
  rtc::AParameter parameter(engine_.load());
  for (const peer_mute& m : mutes) set_peer_mute(parameter.get(), m);
}

void event_handler::apply_uid_list(const std::unordered_set<std::string>& set, bool isWhiteList,
                                   bool isAudio) {
  rtc::IRtcEngineParameter* parameter = parameters_ ? parameters_->get() : nullptr;
  rtc::IRtcEngineEx* engine = engine_.load();
  if (parameter == nullptr) return;
  // With a white list new users start muted.
  parameter->setBool(
      isAudio ? "rtc.audio.set_default_mute_peers" : "rtc.video.set_default_mute_peers",
      isWhiteList);
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "apply uidlist a1v0:%d default mute:%d",
            isAudio ? 1 : 0, isWhiteList ? 1 : 0);

  std::vector<uint32_t> known;
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    for (const auto& entry : streams_) {
      if (entry.first != 0) known.push_back(entry.first);
    }
  }
  // Users already here that the list does not name.
  for (uint32_t uid : known) {
    std::string key = std::to_string(uid);
    if (account_mode()) {
      bool found = false;
      const std::string account = account_of(uid, &found);
      if (found) key = account;
    }
    if (set.count(key) != 0) continue;
    set_peer_mute(parameter, peer_mute{isAudio, uid, isWhiteList});
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "apply uidlist uid%u a1v0:%d mute:%d", uid,
              isAudio ? 1 : 0, isWhiteList ? 1 : 0);
  }
  // The listed users, known or not: this is their final setting.
  for (const std::string& entry : set) {
    uint32_t uid = 0;
    bool have_uid = false;
    if (account_mode()) {
      rtc::UserInfo info;
      std::memset(&info, 0, sizeof info);
      if (engine != nullptr && engine->getUserInfoByUserAccount(entry.c_str(), &info) >= 0) {
        uid = info.uid;
        have_uid = true;
      }
    } else if (parse_uid(entry, &uid)) {
      have_uid = true;
    } else {
      TAVRO_LOG(cfg_mgr_, WARN_LOG, kHandlerModule, "apply uidlist a1v0:%d skips entry '%s'",
                isAudio ? 1 : 0, entry.c_str());
      continue;
    }
    if (have_uid) set_peer_mute(parameter, peer_mute{isAudio, uid, !isWhiteList});
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "apply uidlist a1v0:%d uid:%u mute:%d",
              isAudio ? 1 : 0, uid, isWhiteList ? 0 : 1);
  }
}

void event_handler::init_subscriptions() {
  if (settings_.autoSubscribe) {
    {
      std::lock_guard<std::mutex> guard(streams_lock_);
      // Two empty black lists: everybody is received.
      save_uid_list("", false, true);
      save_uid_list("", false, false);
    }
    if (rtc::IRtcEngineParameter* p = parameters_ ? parameters_->get() : nullptr) {
      p->setBool("rtc.video.set_default_mute_peers", false);
      p->setBool("rtc.audio.set_default_mute_peers", false);
    }
    TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule,
              "initStream autoSub default muteAllRemoteAudio & video mute: false");
    return;
  }
  const struct {
    bool audio;
    const std::string& list;
    bool white;
  } kinds[] = {{true, settings_.audioUidList, settings_.isAudioUidWhiteList},
               {false, settings_.videoUidList, settings_.isVideoUidWhiteList}};
  for (const auto& kind : kinds) {
    std::unordered_set<std::string> set;
    bool white = true;
    {
      std::lock_guard<std::mutex> guard(streams_lock_);
      save_uid_list(kind.list, kind.white, kind.audio);
      const uid_list& l = kind.audio ? audio_list_ : video_list_;
      set = l.uids;
      white = l.white;
    }
    apply_uid_list(set, white, kind.audio);
  }
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule,
            "initStream uidlist, video init %s:%d, audio init %s:%d",
            settings_.videoUidList.c_str(), settings_.isVideoUidWhiteList ? 1 : 0,
            settings_.audioUidList.c_str(), settings_.isAudioUidWhiteList ? 1 : 0);
}

void event_handler::on_update_subscribe_uids(const protocol::update_subscribe_uids_packet& p) {
  if (settings_.autoSubscribe) {
    TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule,
              "<on_update_subscribe_uids> autosubscribe mode");
    return;
  }
  TAVRO_SLOG(cfg_mgr_, NOTICE_LOG, kHandlerModule)
      << "on_update_subscribe_uids"
      << " isAudio : " << p.isAudio << " isWhite : " << p.isWhiteList << ", uidlist: " << p.uids;
  const bool audio = p.isAudio != 0;
  std::unordered_set<std::string> set;
  bool white = true;
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    save_uid_list(p.uids, p.isWhiteList != 0, audio);
    const uid_list& l = audio ? audio_list_ : video_list_;
    set = l.uids;
    white = l.white;
  }
  apply_uid_list(set, white, audio);
}

void event_handler::collect_user_mutes(uint32_t uid, const std::string& key,
                                       std::vector<peer_mute>* out) {
  const bool audio_mute = !filter_uid_list(audio_list_.uids, audio_list_.white, key);
  const bool video_mute = !filter_uid_list(video_list_.uids, video_list_.white, key);
  out->push_back(peer_mute{true, uid, audio_mute});
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "<userJoined> uidlist uid:%u audiomute:%d", uid,
            audio_mute ? 1 : 0);
  out->push_back(peer_mute{false, uid, video_mute});
  TAVRO_LOG(cfg_mgr_, INFO_LOG, kHandlerModule, "<userJoined> uidlist uid:%u videomute:%d", uid,
            video_mute ? 1 : 0);
}

void event_handler::apply_subscriptions_to_user(uint32_t uid, const std::string& account) {
  const std::string key = account_mode() ? account : std::to_string(uid);
  std::vector<peer_mute> mutes;
  {
    std::lock_guard<std::mutex> guard(streams_lock_);
    collect_user_mutes(uid, key, &mutes);
  }
  set_peer_mutes(mutes);
}

bool event_handler::isVideoSubscribed(uint32_t uid) {
  if (settings_.autoSubscribe) return true;
  std::string key;
  if (account_mode()) {
    bool known = false;
    key = account_of(uid, &known);
  } else {
    key = std::to_string(uid);
  }
  std::lock_guard<std::mutex> guard(streams_lock_);
  return filter_uid_list(video_list_.uids, video_list_.white, key);
}

}  // namespace recording
}  // namespace tavro
