// Relays the call's media from its channel into up to four others through
// a relay worker that a worker manager hands out: drives the worker step by
// step with JSON commands, follows its status reports, keeps every step
// under a timer, reconnects after network changes, and reports states and
// events to the application. Runs on the engine thread of its environment;
// its own timers come from the hooks' clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/worker_manager/worker_manager_channel.h"
#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/video_net_options.h"

namespace tavro {
namespace rtc {
class CallContext;
}  // namespace rtc
namespace base {

class CrossChannelManager : public rtc::ICrossChannelManager, public sigslot::has_slots<> {
 public:
  enum CHANNEL_JOIN_STATE { kNotJoined = 0, kJoined = 2 };
  struct channelInfo {
    std::string channelName;
    std::string uid;  // decimal text
    std::string token;
    int32_t joinState = kNotJoined;
  };
  struct Hooks {
    APEnvironment env;           // the worker-manager channel's
    IRtcClock* clock = nullptr;  // the relay's own timers; null: env's
    std::function<std::string()> sdkVersion;
    std::function<void(int state, int error)> onStateChanged;
    std::function<void(int event)> onEvent;
  };

  static constexpr unsigned long kHeartbeatMs = 2000;
  static constexpr unsigned long kResponseMs = 5000;
  static constexpr unsigned long kStopMs = 3000;
  static constexpr unsigned long kUpdateMs = 10000;
  static constexpr unsigned long kReconnectRequestMs = 2000;
  static constexpr unsigned long kReconnectMs = 300000;
  static constexpr unsigned long kInitWorkerMs = 2000;
  static constexpr unsigned long kVideoProfileMs = 5000;

  CrossChannelManager(rtc::CallContext& call, Hooks hooks);
  ~CrossChannelManager() override;
  CrossChannelManager(const CrossChannelManager&) = delete;
  CrossChannelManager& operator=(const CrossChannelManager&) = delete;

  // The step in progress and the state last reported.
  int linkState() const override { return mCurrentCommand; }
  int relayState() const override { return mCurrentState; }
  // 0, or 1 when the parameters are refused.
  int requireWorker(const rtc::protocol::CmdCrossChannelInfos& infos) override;
  // 0 when the update was sent, 5 when refused.
  int updateChannelMediaRelay(const rtc::protocol::CmdCrossChannelInfos& infos) override;
  void stopCrossChannel() override;

  static const char* getStateEnumDescription(int step);
  static int getStateEnumFromString(const std::string& command);
  // Process-wide, from 10000, one per use.
  static uint32_t getSequenceNum();
  static uint32_t getRequestId();

  const std::map<std::string, channelInfo>& destChannels() const { return mDestChannels; }
  const std::map<std::string, channelInfo>& removedChannels() const { return mRemovedChannels; }
  WorkerManagerChannel* channel() const { return mChannel.get(); }

  // Signal handlers and channel callbacks, public for their tests.
  void onLeaveChannel();
  void onNetworkChanged(bool ipLayerChanged, int oldType, int newType);
  void onVideoProfileChanged();
  template <class Call, class Owner>
  friend std::unique_ptr<WorkerManagerChannel> makeCallWorkerManagerChannel(const APEnvironment&, Call&, Owner*);
  void onWorkerManagerReady(WorkerManagerChannel* channel);
  void onPacket(WorkerManagerChannel* channel, const std::string& command, std::string& json);
  void onCode(WorkerManagerChannel* channel, const WorkerManagerErrorCode& code);

 private:
  typedef std::unique_ptr<commons::timer_base> Timer;

  void arm(Timer& timer, unsigned long ms, void (CrossChannelManager::*task)());
  void notifyNormalState(int state, int error);
  void notifyCrossChannelEvent(int event);
  void notifyCrossChannelInteractive(int step, int error);
  bool initCrossChannelParam(const rtc::protocol::CmdCrossChannelInfos& infos);
  void initWorker();
  std::string generateConnectionRequest() const;
  void initWorkerTimeout();
  void fill(protocol::PClientRequest& r) const;
  void sendSdkProfileRequest();
  void sendSetSourceChannelRequest();
  void sendSetSourceUserIdRequest();
  void sendSetDestChannelRequest();
  void sendUpdateDestChannelRequest();
  void sendStartPacketTransferRequest();
  void sendStopPacketTransferRequest();
  void sendVideoProfile();
  void sendReconnectRequest();
  void sendHeartbeat();
  void dealWithResponse(const std::string& json);
  void dealWithCallbackStatus(const std::string& json);
  void dealWithHeartbeat(const std::string& json);
  void checkIsAllChannelDealed(const std::string& name, bool joined);
  bool checkAllChannelState() const;
  bool checkDestChannelsNeedUpdate(const std::map<std::string, channelInfo>& updated);
  void updateAllDestChannels(const std::map<std::string, channelInfo>& updated);
  bool updateVideoProfile();
  void responseTimeout();
  void updateTimeout();
  void reconnectRequestTimeout();
  void sendStopPacketTimeout();
  void reconnectTimeout();
  void videoProfileTimeout();
  void stopCrossChannelManager();
  void cancelAllTimers();
  std::string managerAddress() const;

  rtc::CallContext& call_;
  Hooks hooks_;
  IRtcClock& clock_;
  rtc::VideoNetOptions mVideoOptions;
  int32_t mSentWidth = 0, mSentHeight = 0, mCurrentWidth = 0, mCurrentHeight = 0;
  Timer mHeartbeatTimer, mResponseTimer, mStopTimer, mUpdateTimer, mReconnectRequestTimer, mReconnectTimer,
      mInitWorkerTimer, mStatusTimer, mVideoProfileTimer;
  std::unique_ptr<WorkerManagerChannel> mChannel;
  int32_t mCurrentState = 0;
  int32_t mCurrentCommand = 0;
  std::string mSrcChannelName, mSrcUid, mSrcToken;
  uint32_t mHeartbeatMisses = 0, mInitWorkerCount = 0, mReconnectRequestCount = 0, mStopResendCount = 0;
  bool mNetworkDown = false, mStopDirect = false, mSuppressNotify = false, mStopRequested = false,
       mSdkProfileSent = false, mNewDestChannels = false;
  std::map<std::string, channelInfo> mDestChannels, mRemovedChannels;
};

}  // namespace base
}  // namespace tavro
