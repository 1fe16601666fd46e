// The call layer's bus: one typed signal per event, in the collection's
// order. Components connect in their constructors; a destroyed component is
// disconnected by its has_slots base, and the collection going first drops
// every connection, last member first (reverse declaration order).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/dns_parser_stat.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_capability_records.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace commons {
struct address_info_v2;
}  // namespace commons

namespace rtc {
namespace protocol {
struct CmdJoinChannel;
}  // namespace protocol

struct CallContext::SignalCollection {
  using st = sigslot::thread::st;
  template <class... A>
  using sig = sigslot::signal_with_args<st, A...>;
  using CapabilityMap = rtc::CapabilityMap;
  using AddressMap = std::map<commons::address_info_v2, commons::address_info_v2>;
  using Sockaddr = commons::ip::sockaddr_t;

  SignalCollection() = default;
  SignalCollection(const SignalCollection&) = delete;
  SignalCollection& operator=(const SignalCollection&) = delete;

  sig<const protocol::CmdJoinChannel&> joinRequested;                                   // 0
  sig<> refreshVurListRequested;                                                        // 1
  sig<> inCallAddressRequest;                                                           // 2
  sig<const signal::ZeziEventData&> zeziEvent;                                          // 3
  sig<const signal::VurEventData&> vurEvent;                                            // 4
  sig<const signal::APEventData&> apEvent;                                              // 5
  sig<const signal::StunEventData&> stunEvent;                                          // 6
  sig<const signal::IcePeerEventData&> icePeerEvent;                                    // 7
  sig<> findVurRequested;                                                               // 8
  sig<> callLeft;                                                                       // 9
  sig<> switchChannel;                                                                  // 10
  sig<int> joinSuccess;                                                                 // 11
  sig<uint32_t, bool> remoteAudioMute;                                                  // 12
  sig<uint32_t, bool> remoteVideoMute;                                                  // 13
  sig<uint32_t, bool, bool, bool> peerAudioMuteState;                                   // 14
  sig<uint32_t, bool, bool, bool> peerVideoMuteState;                                   // 15
  sig<uint32_t, bool> remoteVideoEnable;                                                // 16
  sig<uint32_t, bool> remoteLocalVideoEnable;                                           // 17
  sig<int> maxVideoPayloadSet;                                                          // 18
  sig<int> signalStrength;                                                              // 19
  sig<uint32_t, const protocol::simple_receive_stat_data&> signal20;                    // 20
  sig<uint32_t, const protocol::simple_receive_stat_data&> signal21;                    // 21
  sig<uint32_t, const protocol::S2LInfo&> audioReceiveStatistics;                       // 22
  sig<uint32_t, const protocol::S2LInfo&> videoReceiveStatistics;                       // 23
  sig<uint32_t, int, int, int> receiveJitter;                                           // 24
  sig<uint32_t, uint16_t, const protocol::simple_receive_stat_data&> dataStreamReceiveStatistics;  // 25
  sig<const protocol::PAudioReport_v4&, const signal::AudioReportData2&> audioReport;   // 26
  sig<const protocol::PVideoStats&> videoStats;                                         // 27
  sig<int, const signal::QosData&> qosReport;                                           // 28
  sig<int, uint32_t, const signal::QosData&> signal29;                                  // 29
  sig<int, const protocol::PSpeakerReport&> speakerReport;                              // 30
  sig<int, const protocol::PVideoSpeakerReport&> videoSpeakerReport;                    // 31
  sig<int, const protocol::PPresenterReport&> presenterReport;                          // 32
  sig<bool, int, int> networkChanged;                                                   // 33
  sig<uint32_t, int> remoteStreamSwitch;                                                // 34
  sig<uint32_t, int, int, int, uint64_t, uint64_t> videoStreamSwitched;                 // 35
  sig<bool> enableAudio;                                                                // 36
  sig<bool> muteAudio;                                                                  // 37
  sig<bool> enableVideo;                                                                // 38
  sig<bool> muteVideo;                                                                  // 39
  sig<bool> localVideoCaptureEnabled;                                                   // 40
  sig<bool> audienceVideoPreview;                                                       // 41
  sig<bool> muteAllPeersAudio;                                                          // 42
  sig<bool> muteAllPeersVideo;                                                          // 43
  sig<int, int> clientRoleChanged;                                                      // 44
  sig<std::string> renewToken;                                                          // 45
  sig<int> renewTokenResult;                                                            // 46
  sig<const protocol::PPrivilegeWillExpireRes&> privilegeWillExpire;                    // 47
  sig<const CapabilityMap&> capabilitiesChanged;                                        // 48
  sig<> signal49;                                                                       // 49
  sig<uint32_t, uint64_t, const AddressMap&, const std::vector<commons::address_info_v2>&> signal50;  // 50
  sig<uint32_t, uint64_t, uint64_t> signal51;                                           // 51
  sig<uint32_t, uint64_t, uint64_t, uint64_t, std::string> signal52;                    // 52
  sig<uint32_t, uint64_t, uint64_t, uint64_t, uint64_t> signal53;                       // 53
  sig<uint16_t> signal54;                                                               // 54
  sig<uint16_t, std::string, std::string, std::string, std::string, std::string, std::string> signal55;  // 55
  sig<commons::perf_counter_data&> perfCounters;                                        // 56
  sig<commons::perf_counter_data&> perfCounters2;                                       // 57
  sig<> countersReported;                                                               // 58
  sig<const signal::EndpointQualityData&> endpointQuality;                              // 59
  sig<bool> communicationModeChanged;                                                   // 60
  sig<const signal::DataStreamEventData&> dataStreamEvent;                              // 61
  sig<> dataSetVersionChanged;                                                          // 62
  sig<uint32_t, int> firstRemoteAudioFrame;                                             // 63
  sig<int> firstAudioPacketSent;                                                        // 64
  sig<uint32_t, int> tracedFirstRemoteAudio;                                            // 65
  sig<const std::string&> audioSendingStopped;                                          // 66
  sig<> localAudioDisabledTrace;                                                        // 67
  sig<> localAudioEnabledTrace;                                                         // 68
  sig<int> firstVideoPacketSent;                                                        // 69
  sig<uint32_t, int> tracedFirstRemoteVideo;                                            // 70
  sig<uint32_t, int, int> firstRemoteVideoDecoded;                                      // 71
  sig<uint32_t, int, int, bool, int> firstRemoteVideoDrawn;                             // 72
  sig<const std::string&> videoSendingStopped;                                          // 73
  sig<> localVideoDisabledTrace;                                                        // 74
  sig<> localVideoEnabledTrace;                                                         // 75
  sig<int, int> peerExpectedStreamType;                                                 // 76
  sig<int> videoStreamTypeRequested;                                                    // 77
  sig<int> firstLocalDataStream;                                                        // 78
  sig<uint32_t, int> tracedFirstRemoteDataStream;                                       // 79
  sig<int, const std::string&> errorReported;                                           // 80
  sig<uint32_t, int> peerJoined;                                                        // 81
  sig<uint32_t, const std::string&, int> peerOffline;                                   // 82
  sig<uint32_t, bool> peerLocalAudioMute;                                               // 83
  sig<uint32_t, bool> peerLocalVideoMute;                                               // 84
  sig<uint32_t, int, int> remoteFallbackStatusChanged;                                  // 85
  sig<int> defaultSubscriptionReported;                                                 // 86
  sig<const std::string&, const Sockaddr*, int> stunJoinSucceeded;                      // 87
  sig<const std::string&, const Sockaddr*, int> stunJoinFailed;                         // 88
  sig<uint32_t, const Sockaddr*, const Sockaddr*> icePeerUpdated;                       // 89
  sig<uint32_t, const Sockaddr*> icePeerConnected;                                      // 90
  sig<uint32_t, const std::string&> p2pPeerDisconnected;                                // 91
  sig<uint32_t, const std::string&> p2pStarted;                                         // 92
  sig<const std::string&> p2pStopped;                                                   // 93
  sig<const std::unordered_set<std::string>&, const std::string&, bool> p2pPenetration;  // 94
  sig<> videoProfileUpdated;                                                            // 95
  sig<int> videoBandwidthAggressiveLevel;                                               // 96
  sig<uint8_t, uint8_t, int> localSubscriptionChange;                                   // 97
  sig<uint32_t, uint8_t, uint8_t, int> peerSubscriptionChange;                          // 98
  sig<bool, int> localVideoMuteState;                                                   // 99
  sig<bool, int> localAudioMuteState;                                                   // 100
  sig<int> minPlayoutDelayChanged;                                                      // 101
  sig<int> videoStartBitrate;                                                           // 102
  sig<int> mediaEngineEvent;                                                            // 103
  sig<const std::map<uint32_t, int64_t>&> signal104;                                    // 104
  sig<const std::map<uint32_t, int64_t>&> signal105;                                    // 105
  sig<int> localFallbackStatusChanged;                                                  // 106
  sig<bool> videoPaced;                                                                 // 107
  sig<bool, int> videoRexferStatus;                                                     // 108
  sig<const signal::ABTestData&, uint64_t> abTestConfiguration;                         // 109
  sig<> proxyAddressChanged;                                                            // 110
  sig<> proxyAddressChanged2;                                                           // 111
  sig<bool> tokenExpired;                                                               // 112
  sig<const signal::DnsParserInfoData&> dnsParserInfo;                                  // 113
  sig<CONNECTION_STATE_TYPE, CONNECTION_STATE_TYPE, CONNECTION_CHANGED_REASON_TYPE, uint32_t>
      connectionStateChanged;  // 114
  // Just before peerOffline: the media engine takes what the peer's streams
  // still hold before anyone hears that the peer is gone.
  sig<uint32_t> peerLeaving;
};

}  // namespace rtc
}  // namespace tavro
