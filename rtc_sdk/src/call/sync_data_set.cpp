#include "rtc_sdk/src/call/sync_data_set.h"

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

SyncDataSet::SyncDataSet(const ICallStateReader& call, IVurPeerTable& peers, MediaSessionSignals& signals)
    : call_(call), peers_(peers), signals_(signals) {
  clear();
}

void SyncDataSet::clear() {
  version_ = 1;
  subscribedStreams_ = calcSubscribedStreams();
  defaultSubscribedStreams_ = calcDefaultSubscribedStreams(subscribedStreams_);
}

uint32_t SyncDataSet::calcSubscribedStreams() const {
  uint32_t streams = 0;
  if (call_.boolParameter("rtc.audio.enabled") && !call_.boolParameter("rtc.audio.paused") &&
      !call_.boolParameter("rtc.audio.mute_peers"))
    streams |= kAudio;
  if (call_.boolParameter("rtc.video.enabled") && !call_.boolParameter("rtc.video.mute_peers"))
    streams |= call_.intParameter("rtc.video.set_remote_default_video_stream_type") == 1 ? kLowVideo : kHighVideo;
  return streams;
}

uint32_t SyncDataSet::calcDefaultSubscribedStreams(uint32_t streams) const {
  if (call_.boolParameter("rtc.audio.set_default_mute_peers")) streams &= ~static_cast<uint32_t>(kAudio);
  if (call_.boolParameter("rtc.video.set_default_mute_peers")) streams &= ~static_cast<uint32_t>(kLowVideo | kHighVideo);
  return streams;
}

void SyncDataSet::updateSubscribedStreams() {
  const uint32_t streams = calcSubscribedStreams();
  const uint32_t defaults = calcDefaultSubscribedStreams(streams);
  if (streams == subscribedStreams_ && defaults == defaultSubscribedStreams_) return;
  subscribedStreams_ = streams;
  defaultSubscribedStreams_ = defaults;
  incVersion();
}

void SyncDataSet::incVersion() {
  ++version_;
  signals_.dataSetChanged();
}

void SyncDataSet::setVersion(uint32_t v) {
  version_ = v + 1;
  signals_.dataSetChanged();
}

std::string SyncDataSet::generateDataset(uint32_t* flags) const {
  commons::cjson::JsonWrapper ds;
  ds.setObjectType();
  ds.setUIntValue("streamType", defaultSubscribedStreams_);
  uint32_t has = kHasStreamType;
  if (call_.intParameter("rtc.user_set_channel_profile") == 1) {
    ds.setIntValue("clientRole", call_.clientRole());
    has |= kHasClientRole;
  }
  std::unordered_map<uint32_t, uint32_t> subscriptions;
  if (peers_.getAllPeerStreamSubscriptions(subscriptions)) {
    commons::cjson::JsonWrapper peers;
    peers.setArrayType();
    if (generateStreamSubscriptions(subscriptions, peers)) {
      ds.setArrayValue("peers", peers);
      has |= kHasPeers;
    }
  }
  if (flags) *flags = has;
  std::string text = ds.toString(false);
  if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_INFO))
    commons::log(commons::LOG_FILTER_INFO, "[ds]: ver %u ds '%s'", version_, text.c_str());
  return text;
}

bool SyncDataSet::generateStreamSubscriptions(const std::unordered_map<uint32_t, uint32_t>& subscriptions,
                                              commons::cjson::JsonWrapper& array) const {
  bool appended = false;
  for (const auto& kv : subscriptions) {
    if (kv.second == defaultSubscribedStreams_) continue;
    commons::cjson::JsonWrapper entry;
    entry.setArrayType();
    entry.addUIntValueToArray(kv.first);
    entry.addUIntValueToArray(kv.second);
    appended = array.addItemToArray(entry.release()) || appended;
  }
  return appended;
}

bool SyncDataSet::hasPeerSubscriptions() const {
  std::unordered_map<uint32_t, uint32_t> subscriptions;
  return peers_.getAllPeerStreamSubscriptions(subscriptions);
}

}  // namespace rtc
}  // namespace tavro
