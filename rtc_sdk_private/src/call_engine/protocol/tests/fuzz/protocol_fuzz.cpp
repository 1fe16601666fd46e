// libFuzzer entry point of the VUR, peer-link, rendezvous-server and
// channel-allocation packet readers: the input is dispatched as a datagram to
// a handler of every class, and whatever a class accepts must re-pack to
// bytes it reads back the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/peer_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stun_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"

namespace {

using namespace tavro::rtc::protocol;
using tavro::commons::packer;
using tavro::commons::unpacker;

template <typename P>
void round_trip(const P& first) {
  packer p;
  first.pack(p);
  if (!p.ok()) return;
  P second;
  if (!tavro::commons::unpack_whole(p.buffer(), p.length(), second)) std::abort();
  packer q;
  second.pack(q);
  if (q.length() != p.length() || std::string(p.buffer(), p.length()) != std::string(q.buffer(), q.length()))
    std::abort();
}

template <typename... P>
void register_all(PacketDispatcher& d) {
  (d.add(std::function<void(P&)>([](P& pk) { round_trip(pk); })), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PacketDispatcher* d = [] {
    auto* x = new PacketDispatcher;
    register_all<PLoginVur_v7, PLoginVurRes_v3, PPing1_v7, PPong1_v7, PPing2_v2, PQuitVur, PConnectionReset,
                 PRenewTokenReq, PRenewTokenRes, PPrivilegeWillExpireRes, PClientRoleChangeReq, PClientRoleChangeRes,
                 PUserNotificationRes, PTestCommand, PAudioRexferRes_v2, PAudioData_v3, PAudioRexferRes_v4,
                 PAudioRexferReq_v2, PAudioRexferReq_v3, PVideoData4, PVideoRexferReq4, PVideoDataHigh,
                 PVideoDataLow, PVideoDataMedium, PTavroRTCPToVur, PTavroRTCPToClient, PVideoRtcpFeedback,
                 PStreamMessage, PStreamMessageUnreliable, PStreamMessageRexferred, PStreamMessageNak,
                 PStreamMessageSync, PBroadcastPacket, PBroadcastPacket3, PUserReport, PListenerAudioReport_v2,
                 PListenerVideoReport, PVideoDownlinkStat, PSpeakerReport, PVideoSpeakerReport, PPresenterReport,
                 PVideoBitrateReq, PVideoBitrateRes, PStreamSubscriptionRes, PVideoStreamSwitchReq,
                 PVideoStreamSwitchRes, PVideoSwitchStreamReq, PUsersStreamInfoReq, PUsersStreamInfoRes,
                 PSyncCapabilitySetReq, PSyncCapabilitySetRes, PSynchronizeStatus, PPeerTouchReq, PPeerTouchRes,
                 PPeerSyncDataSet, PPeerSDPReq, PPeerSDPRes>(*x);
    x->onAudioData = [](PAudioData_v2& pk) { round_trip(pk); };
    x->onVideoData4 = [](PVideoData4& pk) { round_trip(pk); };
    x->onVideo4RexferRes = [](PVideo4RexferRes& pk) { round_trip(pk); };
    x->onAudioRexferRes3 = [](PAudioRexferRes_v3& pk) { round_trip(pk); };
    return x;
  }();
  d->dispatch(reinterpret_cast<const char*>(data), size, nullptr);
  // The channel-allocation packets share uris with the VUR ones: their own table.
  static PacketDispatcher* zezi = [] {
    auto* x = new PacketDispatcher;
    register_all<PGetVur_v1, PGetVur_Res_v1, PGetVur_Res_v2, PCreateChannelAndGetAddrs_v5,
                 PCreateChannelAndGetAddrs_Res_v5>(*x);
    return x;
  }();
  zezi->dispatch(reinterpret_cast<const char*>(data), size, nullptr);
  // So do the rendezvous-server packets.
  static PacketDispatcher* stun = [] {
    auto* x = new PacketDispatcher;
    register_all<PStunLoginReq, PStunLoginRes, PStunStartRes, PStunQuitReq, PStunTouchV2, PStunNotifyV2,
                 PStunStartReq>(*x);
    return x;
  }();
  stun->dispatch(reinterpret_cast<const char*>(data), size, nullptr);
  // The peer link reads uri 103 in the compact layout.
  PVideoData3 compact;
  if (tavro::commons::unpack_whole(reinterpret_cast<const char*>(data), size, compact)) round_trip(compact);
  return 0;
}
