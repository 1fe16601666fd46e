#include "rtc_sdk_private/src/call_engine/p2p/sdp_manager.h"

#include <cstring>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

SdpManager::SdpManager(IVurCall& call, RequestSender sendRequest, ResponseSender sendResponse)
    : call_(call), sendRequest_(std::move(sendRequest)), sendResponse_(std::move(sendResponse)) {
  handlers_.add<sdp::PSdpRequest>([this](sdp::PSdpRequest& r) { OnSdpRequest(r); });
}

SdpManager::~SdpManager() { retryTimer_.reset(); }

void SdpManager::StartSynchronise() {
  ++requestSeq_;
  InternalSendSdpRequest();
  ticks_ = 0;
  retryTimer_ = call_.clock().createTimer([this] { OnSdpRexferTimer(); }, 200, true);
}

void SdpManager::InternalSendSdpRequest() {
  if (!sendRequest_) return;
  sdp::PSdpRequest request;
  request.entries = localCapabilities_;
  sendRequest_(commons::packed_bytes(request), requestSeq_);
}

void SdpManager::OnSdpRexferTimer() {
  ++ticks_;
  if (!heardFromPeer_ && ticks_ > 20) {
    ticks_ = 0;
    retryTimer_.reset();
  }
}

void SdpManager::OnReceiveSdpResponse(int, uint32_t seq, uint32_t, std::string&) {
  heardFromPeer_ = true;
  ticks_ = 0;
  if (seq == requestSeq_) retryTimer_.reset();
}

void SdpManager::OnReceiveSdp(std::string& text, uint32_t seq) {
  heardFromPeer_ = true;
  if (seq < lastPeerSeq_ && sendResponse_) {
    commons::log(commons::LOG_FILTER_INFO, "[p2p] sdp: received old sdp ignore it");
    sendResponse_(text, 2, seq, sdpVersion_);
    return;
  }
  lastPeerSeq_ = seq;
  bool handled = false;
  uint16_t length = 0;
  if (text.size() >= 2) std::memcpy(&length, text.data(), 2);
  if (text.size() < 6) {
    commons::log(commons::LOG_FILTER_ERROR, "incomplete packet: length=%d", static_cast<int>(text.size()));
  } else if (length > text.size()) {
    commons::log(commons::LOG_FILTER_ERROR, "packet length is too small: expected=%d actual=%d",
                 static_cast<int>(length), static_cast<int>(text.size()));
  } else if (length >= 6) {
    uint16_t uri = 0;
    std::memcpy(&uri, text.data() + 4, 2);
    commons::unpacker u(text.data(), length, 2);
    handled = handlers_.dispatch(u, uri, nullptr) == protocol::PacketDispatcher::Result::handled;
  }
  if (!handled && sendResponse_) {
    commons::log(commons::LOG_FILTER_INFO, "[p2p] sdp: received unrecognized sdp");
    sendResponse_(text, 1, seq, sdpVersion_);
  }
}

void SdpManager::OnSdpRequest(sdp::PSdpRequest& request) {
  peerCapabilities_ = request.entries;
  commons::log(commons::LOG_FILTER_INFO, "[p2p] sdp: received capabilities: %s",
               GetCapabilitiesString(peerCapabilities_).c_str());
  if (sendResponse_) sendResponse_(std::string(), 0, lastPeerSeq_, sdpVersion_);
}

bool SdpManager::HasCapability(uint8_t key, uint64_t bits) const {
  auto it = peerCapabilities_.find(key);
  return it != peerCapabilities_.end() && (it->second & bits) != 0;
}

std::string SdpManager::GetCapabilitiesString(const std::map<uint8_t, uint64_t>& capabilities) {
  std::string out;
  for (const auto& e : capabilities) {
    out += std::to_string(e.first);
    out += ": [";
    for (int bit = 0; bit < 64; ++bit)
      if (e.second & (uint64_t(1) << bit)) out += std::to_string(bit) + ",";
    out.back() = ']';
    out += ",";
  }
  return out;
}

}  // namespace rtc
}  // namespace tavro
