// The local participant's data set at the media server: the streams it
// receives by default, the peers it subscribes to differently and, when the
// application set the channel profile, its client role, with a version.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/call/call_state_reader.h"
#include "rtc_sdk/src/call/session_signals.h"
#include "rtc_sdk/src/call/vur_peer_table.h"

namespace tavro {
namespace rtc {

class SyncDataSet {
 public:
  // Stream bits.
  enum : uint32_t { kAudio = 1, kLowVideo = 2, kHighVideo = 4 };
  // Flags of generateDataset: what the text holds.
  enum : uint32_t { kHasStreamType = 1, kHasClientRole = 2, kHasPeers = 4 };

  SyncDataSet(const ICallStateReader& call, IVurPeerTable& peers, MediaSessionSignals& signals);

  // Version 1 with freshly computed subscriptions; nothing is emitted.
  void clear();
  uint32_t calcSubscribedStreams() const;
  uint32_t calcDefaultSubscribedStreams(uint32_t streams) const;
  // Recomputes both; a change raises the version.
  void updateSubscribedStreams();
  void incVersion();
  // The next version passes v.
  void setVersion(uint32_t v);
  std::string generateDataset(uint32_t* flags) const;
  bool generateStreamSubscriptions(const std::unordered_map<uint32_t, uint32_t>& subscriptions,
                                   commons::cjson::JsonWrapper& array) const;
  bool hasPeerSubscriptions() const;

  uint32_t version() const { return version_; }
  uint32_t subscribedStreams() const { return subscribedStreams_; }
  uint32_t defaultSubscribedStreams() const { return defaultSubscribedStreams_; }

 private:
  const ICallStateReader& call_;
  IVurPeerTable& peers_;
  MediaSessionSignals& signals_;
  uint32_t version_ = 1;
  uint32_t subscribedStreams_ = 0;
  uint32_t defaultSubscribedStreams_ = 0;
};

}  // namespace rtc
}  // namespace tavro
