// The capability exchange of one direct link: the local set goes out once
// the link is up, the peer's set is answered and kept, and the link asks
// which packet formats the peer supports.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_fields.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"

namespace tavro {
namespace rtc {
namespace sdp {

// The capability set carried as the text of the SDP request: service 0,
// uri 1, a count and (key, bits) entries; a reader keeps the first entry of
// a key.
struct PSdpRequest : protocol::uri_packet<1, 0> {
  std::map<uint8_t, uint64_t> entries;
  TAVRO_PACKET_FIELDS(entries)
};

}  // namespace sdp

class SdpManager {
 public:
  using RequestSender = std::function<int(const std::string& text, uint32_t seq)>;
  using ResponseSender = std::function<int(const std::string& text, int code, uint32_t seq, uint32_t sdpVersion)>;

  SdpManager(IVurCall& call, RequestSender sendRequest, ResponseSender sendResponse);
  ~SdpManager();

  void StartSynchronise();
  void OnReceiveSdp(std::string& text, uint32_t seq);
  void OnReceiveSdpResponse(int code, uint32_t seq, uint32_t sdpVersion, std::string& text);
  bool IsSupportAudioFec() const { return HasCapability(0, 1); }
  bool IsSupportVideo4() const { return HasCapability(0, 2); }
  bool HasCapability(uint8_t key, uint64_t bits) const;
  static std::string GetCapabilitiesString(const std::map<uint8_t, uint64_t>& capabilities);

  bool requesting() const { return retryTimer_ != nullptr; }
  uint32_t requestSeq() const { return requestSeq_; }
  const std::map<uint8_t, uint64_t>& peerCapabilities() const { return peerCapabilities_; }

 private:
  void InternalSendSdpRequest();
  void OnSdpRequest(sdp::PSdpRequest& request);
  void OnSdpRexferTimer();

  IVurCall& call_;
  RequestSender sendRequest_;
  ResponseSender sendResponse_;
  uint32_t sdpVersion_ = 1;
  protocol::PacketDispatcher handlers_;
  uint32_t requestSeq_ = 0;
  uint32_t lastPeerSeq_ = 0;
  std::unique_ptr<commons::timer_base> retryTimer_;
  bool heardFromPeer_ = false;
  uint16_t ticks_ = 0;
  std::map<uint8_t, uint64_t> localCapabilities_{{0, 3}};
  std::map<uint8_t, uint64_t> peerCapabilities_;
};

}  // namespace rtc
}  // namespace tavro
