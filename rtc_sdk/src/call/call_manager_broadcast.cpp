// The call manager's broadcasts: the local user's state, mute notices, quit,
// both receive paths and the dispatch of received payloads.
#include <cstring>
#include <utility>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/billing_packets.h"
#include "rtc_sdk/src/call/broadcast_helper.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/call_manager_internal.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_WARN;
namespace bc = protocol::broadcast;

namespace {

constexpr size_t kHeaderSize = 6;

uint16_t readU16(const std::string& bytes, size_t offset) {
  uint16_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 2);
  return v;
}

// The two length checks of every received payload; the header's length on
// success, else 0. Anyone on the path can repeat a bad one: once a second.
uint16_t checkedLength(const std::string& payload, commons::drop_log& lines) {
  if (payload.size() < kHeaderSize) {
    lines.drop(LOG_FILTER_ERROR, "incomplete packet: length=%d", static_cast<int>(payload.size()));
    return 0;
  }
  const uint16_t length = readU16(payload, 0);
  if (length > payload.size()) {
    lines.drop(LOG_FILTER_ERROR, "packet length is too small: expected=%d actual=%d", static_cast<int>(length),
               static_cast<int>(payload.size()));
    return 0;
  }
  if (length < kHeaderSize) {
    lines.drop(LOG_FILTER_ERROR, "incomplete packet: length=%d", static_cast<int>(length));
    return 0;
  }
  return length;
}

uint32_t kindOf(const std::string& payload) { return bc::kind(readU16(payload, 2), readU16(payload, 4)); }

// Reads a payload within the header's length; false when it runs short.
bool parse(const std::string& payload, uint16_t length, commons::packet& out) {
  commons::unpacker u(payload.data(), length);
  out.unmarshall(u);
  return u.ok();
}

}  // namespace

bool CallManager::isAllowedBroadcastSelfState() {
  const CallContext::Impl& d = context_.impl();
  const int clientType = d.params.misc.clientType.value();
  if (clientType == 3 || clientType == 10) return false;
  IPeerManager* peers = context_.getPeerManager();
  if (peers && static_cast<unsigned>(peers->getPeerCount()) > d.params.network.maxBroadcastCount.value()) return false;
  const int profile = d.params.misc.channelProfile.value();
  if (profile == 0 || profile == 2) return true;
  if (profile != 1) return false;
  if (d.clientRole == 1) return true;
  return d.clientRole == 2 && nowMs() < audienceGraceDeadline_;
}

void CallManager::broadcastSelfState() {
  if (!isAllowedBroadcastSelfState()) return;
  const CallContext::Impl& d = context_.impl();
  bc::PPeerState state;
  if (context_.isAudioMuted()) state.state |= bc::kPeerStateAudioMuted;
  if (context_.isVideoMuted()) state.state |= bc::kPeerStateVideoMuted;
  if (d.params.video.enabled.value()) state.state |= bc::kPeerStateVideoEnabled;
  if (isUnifiedMode()) state.state |= bc::kPeerStateUnifiedCommunication;
  if (d.params.misc.channelProfile.value() == 1 && d.clientRole == 2) state.state |= bc::kPeerStateAudience;
  if (d.params.video.capture.value()) state.state |= bc::kPeerStateVideoCapture;
  state.networkType = static_cast<uint8_t>(d.host.callNetworkType());
  sendBroadcastPacket(state, (state.state & bc::kPeerStateAudience) != 0);
}

int CallManager::sendBroadcastPacket(const commons::packet& payload, bool flag) {
  return sendBroadcastPacket(detail::packToString(payload), flag, true);
}

int CallManager::sendBroadcastPacket(std::string&& payload, bool flag, bool allowP2P) {
  broadcast_packet_t packet;
  packet.uid = context_.impl().uid;
  packet.seq = broadcastSeq_++;
  packet.sentTs = nowMs();
  packet.audienceFlag = flag ? 1 : 0;
  packet.payload = std::move(payload);
  packet.length = static_cast<uint16_t>(packet.payload.size());
  return sendBroadcastPacket(packet, allowP2P);
}

int CallManager::sendBroadcastPacket(broadcast_packet_t& packet, bool allowP2P) {
  int result = -1;
  if (allowP2P && p2p_) {
    result = p2p_->sendBroadcastPacket(packet);
    if (result == 0) return 0;
  }
  if (!vur_) return result;
  vur_->sendBroadcastPacket(packet);
  return 0;
}

int CallManager::sendBroadcastPacket_compat(std::string&& payload) {
  if (vur_) vur_->sendBroadcastPacket_compat(std::move(payload));
  return 0;
}

void CallManager::replaceMuteBroadcaster(std::unique_ptr<BroadcastHelper>& slot, uint16_t serviceId) {
  slot.reset();
  const commons::packet payload(serviceId, 0);
  slot.reset(new BroadcastHelper(slot, context_.clock(), 2, 2000, payload,
                                 [this](std::string&& bytes) { sendBroadcastPacket_compat(std::move(bytes)); }));
}

void CallManager::onMuteAudio(bool muted) {
  if (!isAllowedBroadcastSelfState()) return;
  broadcastSelfState();
  if (context_.impl().params.misc.compatibleMode.value())
    replaceMuteBroadcaster(audioMuteBroadcaster_, muted ? bc::PMuteAudio::kKind : bc::PUnmuteAudio::kKind);
}

void CallManager::onMuteVideo(bool muted) {
  if (!isAllowedBroadcastSelfState()) return;
  broadcastSelfState();
  if (context_.impl().params.misc.compatibleMode.value())
    replaceMuteBroadcaster(videoMuteBroadcaster_, muted ? bc::PMuteVideo::kKind : bc::PUnmuteVideo::kKind);
}

// ---- receiving -------------------------------------------------------------------

int CallManager::recvBroadcastPacket3(broadcast_packet_t& packet) {
  const uint16_t length = checkedLength(packet.payload, badBroadcasts_);
  if (length == 0) return -1;
  packet.length = static_cast<uint16_t>(packet.payload.size());
  const uint32_t kind = kindOf(packet.payload);
  if (kind == bc::PVideoRtcp::kKind) packet.relayedVideoRtcp = true;
  IPeerManager* peers = context_.getPeerManager();
  if (kind == bc::PQuit::kKind) {
    if (peers && peers->admitLeaving(packet)) peers->setPeerQuit(packet.uid, 0);
    packet.quit = true;
    return 0;
  }
  if (kind == bc::PPeerState::kKind) {
    bc::PPeerState state;
    if (parse(packet.payload, length, state) && (state.state & bc::kPeerStateAudience)) {
      if (peers && peers->admitLeaving(packet)) peers->setPeerQuit(packet.uid, 2);
      packet.quit = true;
      return 0;
    }
  }
  if (detail::runChain(broadcastChain_, &BroadcastPacketFilter::onFilterBroadcastPacket, packet)) return 1;
  dispatchBroadcast(packet, true);
  return 0;
}

int CallManager::recvBroadcastPacket(rtc_packet_t& packet, bool viaBroadcast3) {
  if (checkedLength(packet.payload, badBroadcasts_) == 0) return -1;
  packet.length = static_cast<uint16_t>(packet.payload.size());
  // A sender of both paths sends its state and quit numbered as well.
  IPeerManager* peers = context_.getPeerManager();
  const uint32_t kind = kindOf(packet.payload);
  if (!viaBroadcast3 && peers && (bc::changesSenderState(kind) || kind == bc::PQuit::kKind) &&
      !peers->admitUnnumberedState(packet.uid))
    return 0;
  dispatchBroadcast(packet, viaBroadcast3);
  return 0;
}

void CallManager::onUnsupportedCodec(uint32_t uid, const std::vector<unsigned char>& codecs, bool audio) {
  if (codecs.empty()) return;
  CallContext::Impl& d = context_.impl();
  notifyWebPeerJoined();
  checkCommunicationMode();
  const int clientType = d.params.misc.clientType.value();
  IPeerManager* peers = context_.getPeerManager();
  if ((clientType == 3 || clientType == 10) && peers) peers->setPeerUnifiedCommunicationMode(uid);
  if (!audio) return;
  const char* codec = nullptr;
  switch (codecs.front()) {
    case 'U': codec = "ZIRA"; break;
    case 'x': codec = "OPUS"; break;
    case 'T': codec = "HELP"; break;
    default: return;
  }
  AudioNetOptions options;
  options.codecName = codec;
  options.codecMode = 1;
  if (d.mediaEngine) d.mediaEngine->setAudioNetOptions(options);
}

void CallManager::dispatchBroadcast(rtc_packet_t& packet, bool viaBroadcast3) {
  CallContext::Impl& d = context_.impl();
  IPeerManager* peers = context_.getPeerManager();
  const std::string& payload = packet.payload;
  const uint16_t length = readU16(payload, 0);
  const uint32_t uid = packet.uid;
  switch (kindOf(payload)) {
    case bc::PMuteAudio::kKind:
    case bc::PUnmuteAudio::kKind:
      if (peers) peers->setPeerRemoteMuteAudioState(uid, kindOf(payload) == bc::PMuteAudio::kKind);
      break;
    case bc::PMuteVideo::kKind:
    case bc::PUnmuteVideo::kKind:
      if (peers) peers->setPeerRemoteMuteVideoState(uid, kindOf(payload) == bc::PMuteVideo::kKind);
      break;
    case bc::PVideoRtcp::kKind: {
      bc::PVideoRtcp rtcp;
      if (!parse(payload, length, rtcp)) {
        badBroadcasts_.drop(LOG_FILTER_ERROR, "[cm] short video rtcp broadcast from %u", uid);
        return;
      }
      if (rtcp.targetUid == 0 || rtcp.targetUid == d.uid) {
        onRecvVideoRtcpPacket(uid, rtcp.payload, false);
        if (!viaBroadcast3) compatibleRtcp_ = true;
      }
      break;
    }
    case bc::PQuit::kKind:
      if (peers) peers->setPeerQuit(uid, 0);
      return;
    case bc::PNetOb::kKind: {
      bc::PNetOb netob;
      if (!parse(payload, length, netob)) {
        badBroadcasts_.drop(LOG_FILTER_ERROR, "[cm] short netob broadcast from %u", uid);
        return;
      }
      break;
    }
    case bc::PUnsupportedAudioCodec::kKind:
    case bc::PUnsupportedVideoCodec::kKind: {
      const bool audio = kindOf(payload) == bc::PUnsupportedAudioCodec::kKind;
      bc::PUnsupportedAudioCodec list;
      if (!parse(payload, length, list)) {
        badBroadcasts_.drop(LOG_FILTER_ERROR, "[cm] short codec list broadcast from %u", uid);
        return;
      }
      onUnsupportedCodec(uid, list.codecs, audio);
      break;
    }
    case bc::PPeerState::kKind: {
      bc::PPeerState state;
      if (!parse(payload, length, state)) {
        badBroadcasts_.drop(LOG_FILTER_ERROR, "[cm] short peer state broadcast from %u", uid);
        return;
      }
      if (peers) peers->updatePeerState(uid, state.state);
      if (d.mediaEngine) d.mediaEngine->notifyPeerNetworkType(uid, state.networkType);
      break;
    }
    case protocol::kSilentAudioKind: {
      protocol::PAudioData_v2 data;
      if (!parse(payload, length, data)) {
        badBroadcasts_.drop(LOG_FILTER_ERROR, "[cm] short silent audio broadcast from %u", uid);
        return;
      }
      // Audio is only ever the broadcast sender's own.
      if (data.uid != uid) {
        foreignAudio_.drop(LOG_FILTER_WARN, "[cm] silent audio of uid %u broadcast by %u dropped", data.uid, uid);
        return;
      }
      audio_packet_t audio;
      audio.uid = data.uid;
      audio.seq = data.seq;
      audio.sentTs = data.sentTs;
      audio.recvTs = packet.recvTs ? packet.recvTs : static_cast<int64_t>(nowMs());
      audio.linkId = packet.linkId;
      audio.sourceKind = packet.sourceKind;
      audio.mediaTs = data.mediaTs;
      audio.codec = data.codec;
      audio.frameFlag = 0;
      audio.payload = std::move(data.payload);
      onRecvAudioPacket(audio);
      break;
    }
    default:
      return;
  }
  if (peers) peers->updatePeerHeartbeat(uid);
}

}  // namespace rtc
}  // namespace tavro
