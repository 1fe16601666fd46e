#include "rtc_sdk_private/src/call_engine/vur_controller/vur_controller.h"

#include <arpa/inet.h>

#include <cassert>
#include <set>
#include <vector>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

using commons::ip::sockaddr_t;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

std::string ipText(const sockaddr_t& a) {
  char text[64] = {0};
  if (a.sa.sa_family == AF_INET) {
    if (a.sin.sin_addr.s_addr == 0) return std::string();
    inet_ntop(AF_INET, &a.sin.sin_addr, text, sizeof(text));
  } else if (a.sa.sa_family == AF_INET6) {
    static const unsigned char zero[16] = {0};
    if (std::memcmp(&a.sin6.sin6_addr, zero, 16) == 0) return std::string();
    inet_ntop(AF_INET6, &a.sin6.sin6_addr, text, sizeof(text));
  }
  return text;
}

bool mobile(int type) { return type >= 3 && type <= 5; }

}  // namespace

VurController::VurController(IVurCall& call, ConnectionCallbacks& callbacks, std::unique_ptr<IVurZezi> zezi)
    : call_(call), callbacks_(callbacks), zezi_(std::move(zezi)), selector_(call.clock()) {
  CallContext::SignalCollection& s = call_.signals();
  s.zeziEvent.connect(this, &VurController::onZeziEvent);
  s.vurEvent.connect(this, &VurController::onVurEvent);
  s.audioReport.connect(this, &VurController::onAudioStat);
  s.videoStats.connect(this, &VurController::onVideoStat);
  s.audioReceiveStatistics.connect(this, &VurController::onListenerAudioStat);
  s.videoReceiveStatistics.connect(this, &VurController::onListenerVideoStat);
  s.networkChanged.connect(this, &VurController::onNetworkChanged);
  s.proxyAddressChanged.connect(this, &VurController::onProxyServerChanged);
}

VurController::~VurController() {
  joinTimer_.reset();
  reaper_.reset();
  while (!m_links.empty()) m_links.pop_front();
  retired_.clear();
  zezi_.reset();
  disconnect_all();
}

// ---------------------------------------------------------------- links

VurClient* VurController::findLink(int id) const {
  for (const auto& l : m_links)
    if (l->linkId() == id) return l.get();
  return nullptr;
}

int VurController::allocLinkId() const {
  std::set<int> ids;
  for (const auto& l : m_links) ids.insert(l->linkId());
  int id = 0;
  while (ids.count(id)) ++id;
  return id;
}

void VurController::addVur() {
  m_links.emplace_back(new VurClient(call_, *this, allocLinkId(), callbacks_.onPacketReceived));
}

void VurController::reinitializeVurs() {
  while (static_cast<int>(m_links.size()) < limit_) addVur();
  if (static_cast<int>(m_links.size()) == limit_) return;
  std::vector<VurClient*> idle;
  for (const auto& l : m_links)
    if (!l->joined()) idle.push_back(l.get());
  while (static_cast<int>(m_links.size()) > limit_) {
    if (!idle.empty()) {
      VurClient* last = idle.back();
      idle.pop_back();
      shutdownVur(last);
    } else {
      shutdownVur(m_links.back().get());
    }
  }
  assert(static_cast<int>(m_links.size()) == limit_ && "m_links.size() == limit");
}

void VurController::retire(std::unique_ptr<VurClient> link) {
  retired_.push_back(std::move(link));
  if (!reaper_) {
    reaper_ = call_.clock().createTimer(
        [this] {
          retired_.clear();
          reaper_.reset();
        },
        0, false);
  }
}

void VurController::shutdownVur(VurClient* link) {
  int id = link->linkId();
  commons::log(LOG_FILTER_INFO, "[vur] shut down vur %d", id);
  for (auto it = m_links.begin(); it != m_links.end(); ++it) {
    if (it->get() != link) continue;
    std::unique_ptr<VurClient> owned = std::move(*it);
    m_links.erase(it);
    owned->leave(20);
    owned->quit();
    retire(std::move(owned));
    break;
  }
  if (ICallManager* cm = call_.callManager()) cm->onLinkStatusChanged(id, 20);
}

void VurController::shutdownAllVurs() {
  if (m_links.empty()) return;
  while (!m_links.empty()) {
    std::unique_ptr<VurClient> owned = std::move(m_links.front());
    m_links.pop_front();
    owned->leave(20);
    owned->quit();
    retire(std::move(owned));
  }
  if (ICallManager* cm = call_.callManager()) cm->onLinkStatusChanged(-1, 20);
}

int VurController::shutdownLink(int id) {
  VurClient* link = findLink(id);
  if (!link) {
    commons::log(LOG_FILTER_WARN, "[vur] cannot find vur %d to shut down", id);
    return -2;
  }
  shutdownVur(link);
  if (limit_ > static_cast<int>(m_links.size())) limit_ = static_cast<int>(m_links.size());
  return 0;
}

void VurController::setMaxLinkCount(int n) {
  limit_ = n;
  reinitializeVurs();
  std::vector<int> ids;
  for (const auto& l : m_links) ids.push_back(l->linkId());
  for (int id : ids)
    if (VurClient* l = findLink(id)) joinVur(l, true);
}

void VurController::requestServers() {
  if (call_.callMode() == 2)
    call_.signals().findVurRequested();
  else
    call_.signals().refreshVurListRequested();
}

void VurController::startJoinTimer() {
  if (!joinTimer_) joinTimer_ = call_.clock().createTimer([this] { onTimerJoinVur(); }, kJoinTimerMs, true);
}

int VurController::joinVur(VurClient* link, bool refresh) {
  assert(link != nullptr && "vur != nullptr");
  if (link->joined() || selector_.isInuse(link->serverAddress())) return -19;
  sockaddr_t address{};
  std::string ticket;
  if (selector_.select(address, ticket, !call_.isIpv6Only())) {
    link->join(address, ticket, 2);
    startJoinTimer();
    return 0;
  }
  if (refresh) requestServers();
  return -11;
}

void VurController::onTimerJoinVur() {
  std::vector<int> ids;
  for (const auto& l : m_links)
    if (!l->joined()) ids.push_back(l->linkId());
  for (int id : ids) {
    VurClient* link = findLink(id);
    if (!link || link->joined()) continue;
    if (selector_.timedout(link->serverAddress(), call_.clock().steadyMs(), kJoinTimeoutMs, true))
      link->onJoinTimeout();
  }
  for (const auto& l : m_links)
    if (!l->joined()) return;
  joinTimer_.reset();
}

void VurController::onJoinVurSuccess(VurClient* link) {
  selector_.reportSuccess(link->serverAddress());
  call_.setStringParameter("rtc.joined.vur", ipText(link->serverAddress()));
  updateActiveVurList();
  if (ICallManager* cm = call_.callManager()) cm->onJoinChannelSuccess(link->linkId());
}

void VurController::updateActiveVurList() {
  commons::cjson::JsonWrapper list;
  if (joined()) selector_.getInuseAddresses(list);
  std::string text = list.toString(false);
  commons::log(LOG_FILTER_INFO, "updateActiveVurList: %s", text.c_str());
  call_.setStringParameter("rtc.active_vur_list", text);
}

// ---------------------------------------------------------------- events

void VurController::onZeziEvent(const signal::ZeziEventData& event) {
  ICallManager* cm = call_.callManager();
  switch (event.code) {
    case 0: {
      if (event.vurList.empty() || event.uid == 0) return;
      if (call_.uid() != 0 && call_.uid() != event.uid) return;
      if (call_.cid() == 0) call_.setCid(event.cid);
      if (call_.uid() == 0) call_.setUid(event.uid);
      selector_.updateVurList(event.vurList);
      reinitializeVurs();
      std::vector<int> ids;
      for (const auto& l : m_links) ids.push_back(l->linkId());
      for (int id : ids)
        if (VurClient* l = findLink(id)) joinVur(l, false);
      return;
    }
    case 101: if (cm) cm->onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(6)); return;
    case 102: if (cm) cm->onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(7)); return;
    case 105: if (cm) cm->onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(10)); return;
    case 109: if (cm) cm->onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(9)); return;
    case 110: if (cm) cm->onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(8)); return;
    default: return;
  }
}

void VurController::onVurEvent(const signal::VurEventData& event) {
  VurClient* link = nullptr;
  for (const auto& l : m_links)
    if (l.get() == event.client) link = l.get();
  // A link shut down earlier is no longer ours to answer for.
  if (!link) return;
  int id = link->linkId();
  ICallManager* cm = call_.callManager();
  if (cm) cm->onLinkStatusChanged(id, event.code);
  std::string server = commons::ip::to_string(link->serverAddress());
  switch (event.code) {
    case 0:
      onJoinVurSuccess(link);
      return;
    case 121:
      commons::log(LOG_FILTER_INFO, "[vur] [rejected] failed to join vur %s, request zezi again", server.c_str());
      selector_.reportFailure(link->serverAddress(), 1);
      updateActiveVurList();
      requestServers();
      return;
    case 122:
      commons::log(LOG_FILTER_INFO, "[vur] [rejected] failed to join vur %s, try next one", server.c_str());
      selector_.reportFailure(link->serverAddress(), 1);
      updateActiveVurList();
      if (joinVur(link, false) == -11) {
        call_.setLoginStrategy(1);
        requestServers();
      }
      return;
    case 123:
      commons::log(LOG_FILTER_INFO, "[vur] [rejected] client is banned by vur %s", server.c_str());
      link->quit();
      joinTimer_.reset();
      call_.onConnectionBanned();
      if (cm) cm->onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(3));
      return;
    case 107:
    case 109:
    case 119:
      commons::log(LOG_FILTER_ERROR, "[ch%d] join vur failed, err %u - %s", id, event.value, server.c_str());
      if (event.code == 109 && cm) cm->onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(9));
      rejoin(id, event.code);
      return;
    case 106:
    case 131:
    case 132:
    case 133:
      rejoin(id, event.code);
      return;
    default:
      return;
  }
}

void VurController::rejoin(int id, int code) {
  startJoinTimer();
  reinitializeVurs();
  // Re-initialising may have shut the emitting link down.
  VurClient* link = findLink(id);
  if (!link) return;
  int r;
  if (code == 106 || code == 133) {
    if (callbacks_.checkConnectionTimeout && callbacks_.checkConnectionTimeout()) return;
    r = link->join(-1);
  } else {
    commons::log(LOG_FILTER_INFO, "[vur] [rejected] failed to join vur %s",
                 commons::ip::to_string(link->serverAddress()).c_str());
    if (code == 109 || code == 131 || code == 132) {
      selector_.clearAll();
    } else {
      selector_.reportFailure(link->serverAddress(), 1);
      updateActiveVurList();
    }
    r = joinVur(link, false);
  }
  if (r == 0) return;
  sockaddr_t address = link->serverAddress();
  std::string server = commons::ip::to_string(address);
  if (r == -2 || r == -11) {
    commons::log(LOG_FILTER_INFO, "[vur] failed to join vur %s", server.c_str());
    selector_.reportFailure(address, 1);
    updateActiveVurList();
    link->sendQuitReq();
    joinVur(link, true);
  } else if (r == -99 || r == -105) {
    commons::log(LOG_FILTER_ERROR, "[vur] network is down, err=%d", -r);
    link->quit();
    selector_.reportFailure(address, 4);
    updateActiveVurList();
    requestServers();
  } else {
    commons::log(LOG_FILTER_INFO, "[vur] failed to join vur %s, err=%d", server.c_str(), -r);
    selector_.reportFailure(address, 1);
    updateActiveVurList();
    requestServers();
  }
}

bool VurController::checkVurConnection() {
  uint64_t now = call_.clock().steadyMs();
  for (const auto& l : m_links) {
    int elapsed = static_cast<int>(now - l->lastReceiveTs());
    commons::log(LOG_FILTER_INFO, "[ch%d] elapsed since last rx: %d", l->linkId(), elapsed);
    if (elapsed > 100) return true;
  }
  return false;
}

void VurController::onNetworkChanged(bool changed, int oldType, int newType) {
  bool counts = changed || (!mobile(oldType) && newType != oldType) || (mobile(oldType) && !mobile(newType));
  if (counts || checkVurConnection()) {
    selector_.clearAll();
    shutdownAllVurs();
    return;
  }
  if (call_.intParameter("rtc.channel_mode") != 0) reinitializeVurs();
}

void VurController::onDns64Responsed() {
  selector_.clearAll();
  shutdownAllVurs();
  if (zezi_) zezi_->onDns6Responsed();
}

void VurController::onProxyServerChanged() {
  selector_.clearAll();
  shutdownAllVurs();
}

void VurController::updateWanIp(const std::string& ip, int type) {
  if (zezi_) zezi_->updateWanIp(ip, type);
}

bool VurController::isRefreshNeeded() { return zezi_ && zezi_->isRefreshNeeded(); }

void VurController::onRejoinChannelForMultiIp() {
  joinTimer_.reset();
  selector_.clearAll();
  if (zezi_) zezi_->rejoinChannelForMultiIp();
}

// ---------------------------------------------------------------- queries

bool VurController::joined() const {
  for (const auto& l : m_links)
    if (l->joined()) return true;
  return false;
}

int VurController::getRtt() {
  uint16_t best = 0;
  for (const auto& l : m_links) {
    if (!l->isActive()) continue;
    uint16_t rtt = l->stat().Rtt();
    if (rtt != 0 && (best == 0 || rtt < best)) best = rtt;
  }
  return best;
}

int VurController::getActiveLinkCount() const {
  int n = 0;
  for (const auto& l : m_links)
    if (l->joined() && l->isActive()) ++n;
  return n;
}

// ---------------------------------------------------------------- reports

void VurController::onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2&) {
  for (const auto& l : m_links) l->sendUserReport(report);
}

void VurController::onVideoStat(const protocol::PVideoStats& stats) {
  // The billing report's peer and send states come from these figures.
  call_.peers().updateLocalVideoStats(stats.local);
  for (const protocol::PRemoteVideoStat& remote : stats.remotes) call_.peers().updateVideoStats(remote);
  for (const protocol::PRemoteVideoStat& remote : stats.remotes) {
    protocol::PVideoDownlinkStat pk;
    pk.cid = call_.cid();
    pk.uid = call_.uid();
    pk.peerUid = remote.uid;
    pk.localStat = 0;
    pk.receivedBytes = call_.peers().getVideoReceivedBytes(remote.uid);
    pk.value1 = 0;
    for (const auto& l : m_links) l->sendDownlinkReport(pk);
  }
}

void VurController::listenerReport(uint32_t uid, const protocol::S2LInfo& info, bool video) {
  if (m_links.empty()) return;
  protocol::PListenerAudioReport_v2 audio;
  protocol::PListenerVideoReport vid;
  protocol::PListenerReportBody& pk = video ? static_cast<protocol::PListenerReportBody&>(vid) : audio;
  pk.cid = call_.cid();
  pk.uid = call_.uid();
  pk.peerUid = uid;
  pk.stat = info;
  pk.peerFlag = info.peerFlag;
  for (const auto& l : m_links) pk.servers.push_back(protocol::make_address_info(l->serverAddress()));
  for (const auto& l : m_links) l->sendUserReport(pk);
}

void VurController::onListenerAudioStat(uint32_t uid, const protocol::S2LInfo& info) { listenerReport(uid, info, false); }
void VurController::onListenerVideoStat(uint32_t uid, const protocol::S2LInfo& info) { listenerReport(uid, info, true); }

// ---------------------------------------------------------------- fan-out

void VurController::sendAudioPacket(audio_packet_t& p) { for (const auto& l : m_links) l->sendAudioPacket(p); }
void VurController::sendAudioPacket(SAudioPacket& p) { for (const auto& l : m_links) l->sendAudioPacket(p); }
void VurController::sendVideoPacket(video_packet_t& p) { for (const auto& l : m_links) l->sendVideoPacket(p); }
void VurController::sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs, uint8_t type) {
  for (const auto& l : m_links) l->sendVideoRexferReq4(uid, ts, count, seqs, type);
}
void VurController::sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs) {
  for (const auto& l : m_links) l->sendAudioRexferReq3(uid, ts, count, seqs);
}
void VurController::sendStreamMessage(data_stream_packet_t& p) { for (const auto& l : m_links) l->sendStreamMessage(p); }
void VurController::sendStreamMessageNak(protocol::PStreamMessageNak& n) {
  for (const auto& l : m_links) l->sendStreamMessageNak(n);
}
void VurController::sendStreamMessageSync(data_stream_sync_packet_t& p) {
  for (const auto& l : m_links) l->sendStreamMessageSync(p);
}
void VurController::sendBroadcastPacket(broadcast_packet_t& p) { for (const auto& l : m_links) l->sendBroadcast(p); }
void VurController::sendBroadcastPacket_compat(std::string&& payload) {
  for (const auto& l : m_links) {
    std::string copy = payload;
    l->sendBroadcast_compat(std::move(copy));
  }
}
void VurController::sendUserReport(const commons::packet& r) { for (const auto& l : m_links) l->sendUserReport(r); }
void VurController::sendVideoRtcpPacket(std::string&& p) { for (const auto& l : m_links) l->sendTavroRTCPPacket(p); }
void VurController::sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& p) {
  for (const auto& l : m_links) l->sendVideoRtcpFeedbackPacket(type, uid, p);
}
void VurController::sendClientRoleChangeReq() {
  for (const auto& l : m_links) l->sendClientRoleChangeRequest();
}

}  // namespace rtc
}  // namespace tavro
