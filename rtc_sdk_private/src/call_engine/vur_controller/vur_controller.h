// The call's media-server links: creates, joins, re-joins and shuts down
// VurClient links on the channel allocator's answers and the links' events,
// hands every packet of the call to each link, and tells the call manager
// about joins and failures. Lives on the call's worker.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/connection_callbacks.h"
#include "rtc_sdk/src/call/vur_controller_interface.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_client.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_selector.h"

namespace tavro {
namespace rtc {

// The ZEZI client as the controller uses it (the assembly adapts the real
// client; tests drive onZeziEvent themselves). Requests for servers go out
// as the call's refresh-VUR-list and find-VUR signals.
class IVurZezi {
 public:
  virtual ~IVurZezi() {}
  virtual void updateWanIp(const std::string& ip, int type) = 0;
  virtual bool isRefreshNeeded() const = 0;
  virtual int rejoinChannelForMultiIp() = 0;
  virtual int onDns6Responsed() = 0;
};

class VurController : public IVurController, public sigslot::has_slots<>, public IVurLinkOwner {
 public:
  static constexpr unsigned long kJoinTimerMs = 500;
  static constexpr uint32_t kJoinTimeoutMs = 1500;

  // `zezi` may be null (no allocator: nothing to ask again).
  VurController(IVurCall& call, ConnectionCallbacks& callbacks, std::unique_ptr<IVurZezi> zezi);
  ~VurController() override;
  VurController(const VurController&) = delete;
  VurController& operator=(const VurController&) = delete;

  // ---- slots ----
  void onZeziEvent(const signal::ZeziEventData& event);
  void onVurEvent(const signal::VurEventData& event);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& data);
  void onVideoStat(const protocol::PVideoStats& stats);
  void onListenerAudioStat(uint32_t uid, const protocol::S2LInfo& info);
  void onListenerVideoStat(uint32_t uid, const protocol::S2LInfo& info);
  void onNetworkChanged(bool changed, int oldType, int newType);
  void onDns64Responsed();
  void onProxyServerChanged();

  // ---- send fan-out: every link, joined or not ----
  void sendAudioPacket(audio_packet_t& packet) override;
  void sendAudioPacket(SAudioPacket& packet) override;
  void sendVideoPacket(video_packet_t& packet) override;
  void sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs, uint8_t type) override;
  void sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) override;
  void sendStreamMessage(data_stream_packet_t& packet) override;
  void sendStreamMessageNak(protocol::PStreamMessageNak& nak) override;
  void sendStreamMessageSync(data_stream_sync_packet_t& packet) override;
  void sendBroadcastPacket(broadcast_packet_t& packet) override;
  void sendBroadcastPacket_compat(std::string&& payload) override;
  void sendUserReport(const commons::packet& report) override;
  void sendVideoRtcpPacket(std::string&& payload) override;
  void sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) override;
  void sendClientRoleChangeReq() override;

  // ---- queries and operations ----
  bool joined() const override;
  // The smallest non-zero round-trip time of the active links; 0 none.
  int getRtt() override;
  int getActiveLinkCount() const override;
  void setMaxLinkCount(int n);
  int shutdownLink(int id);
  void updateWanIp(const std::string& ip, int type) override;
  bool isRefreshNeeded() override;
  void onRejoinChannelForMultiIp() override;
  void onJoinVurSuccess(VurClient* link);
  // 0 started; -19 joined or its server in use; -11 no server to offer.
  int joinVur(VurClient* link, bool refresh);

  // ---- views ----
  const std::list<std::unique_ptr<VurClient>>& links() const { return m_links; }
  VurClient* findLink(int id) const;
  VurSelector& selector() { return selector_; }
  bool joinTimerRunning() const { return joinTimer_ != nullptr; }
  int limit() const { return limit_; }

 private:
  int allocLinkId() const;
  void addVur();
  void reinitializeVurs();
  void shutdownVur(VurClient* link);
  void shutdownAllVurs();
  void onTimerJoinVur();
  void startJoinTimer();
  void updateActiveVurList();
  void requestServers();
  bool checkVurConnection();
  void rejoin(int linkId, int code);
  // Links leave m_links at once but are freed only once the current event
  // has returned: a link may be shut down from inside its own event.
  void retire(std::unique_ptr<VurClient> link);
  void listenerReport(uint32_t uid, const protocol::S2LInfo& info, bool video);

  IVurCall& call_;
  ConnectionCallbacks& callbacks_;
  std::unique_ptr<IVurZezi> zezi_;
  VurSelector selector_;
  std::list<std::unique_ptr<VurClient>> m_links;
  std::unique_ptr<commons::timer_base> joinTimer_;
  int limit_ = 1;
  std::list<std::unique_ptr<VurClient>> retired_;
  std::unique_ptr<commons::timer_base> reaper_;
};

}  // namespace rtc
}  // namespace tavro
