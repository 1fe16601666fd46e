// The call layer's engine parameters ("rtc." keys): one slot per key,
// registered in table order when a group is made and unregistered when it
// goes. The collection installs no observer or filter itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/parameter_helper.h"

namespace tavro {
namespace rtc {

class CallParameterCollection {
 public:
  using Engine = base::ConfigEngine;
  using Json = commons::cjson::JsonWrapper;
  template <typename T>
  using Plain = base::ParameterHelper<T>;
  template <typename T>
  using Observer = base::ParameterHelperWithObserver<T>;
  template <typename T>
  using Filter = base::ParameterHelperWithFilter<T>;
  template <typename T>
  using List = base::ListParameterHelper2<std::vector<T>, T>;
  template <typename T>
  using ListObserver = base::ListParameterHelperWithObserver2<std::vector<T>, T>;

  struct Audio {
    explicit Audio(Engine& e);
    Observer<bool> muteMe;
    Observer<bool> mutePeers;
    Observer<bool> setDefaultMutePeers;
    Observer<Json> mutePeer;
    Observer<bool> enabled;  // an unchanged value is refused
    Observer<bool> paused;   // an unchanged value is refused
    Plain<std::string> codec;
    Plain<int> dtx;
    Plain<int> framesPerPacket;
    Plain<int> interleavesPerPacket;
    int32_t audioMinPlayoutDelay = 0;   // ms
    int32_t audioMaxPlayoutDelay = -1;  // ms, -1: none
    Observer<bool> highQualityMode;
    Plain<bool> networkOptimized;
    Plain<bool> instantJoinOptimized;
    Observer<bool> startCall;
  };

  struct Video {
    explicit Video(Engine& e);
    Observer<bool> muteMe;
    Observer<bool> mutePeers;
    Observer<bool> setDefaultMutePeers;
    Observer<Json> mutePeer;
    Observer<Json> setRemoteVideoStream;
    Filter<int> setRemoteDefaultVideoStreamType;
    Observer<bool> capture;
    Observer<bool> enabled;
    Observer<bool> preview;
    Observer<bool> audiencePreview;
    Observer<bool> localMirrored;
    Plain<int> bitrateLimit;
    base::ParameterHelperWithFilter2<int, bool> profile;
    base::ParameterHelperWithFilter2<int, bool> engineProfile;
    Observer<std::string> codec;
    int32_t videoMinPlayoutDelay = 500;  // ms
    Plain<bool> preferFrameRate;
    Plain<bool> webH264InteropEnable;
    Observer<Json> customProfile;
    Plain<bool> recordingScene;
  };

  struct Network {
    explicit Network(Engine& e);
    Plain<int> connectionLostPeriod;
    Plain<int> peerOfflinePeriod;
    Plain<int> connectionTimeoutPeriod;
    Plain<int> vurTimeoutPeriod;
    Plain<int> echoTestInterval;
    Plain<int> channelMode;
    Observer<uint16_t> apPort;
    Plain<uint16_t> zeziPort;
    Plain<uint16_t> vurPort;
    Plain<uint16_t> stunPort;
    Plain<uint16_t> voetPort;
    Plain<uint16_t> userAccountServerPort;
    Observer<bool> lastmileTest;
    ListObserver<std::string> apList;
    List<std::string> zeziList;
    List<std::string> vurList;
    List<std::string> iceList;
    List<std::string> stunList;
    List<std::string> voetList;
    base::ParameterHelperWithFilter2<std::string, int> reportServer;
    List<std::string> userAccountServerList;
    List<std::string> workManagerAccountList;
    List<std::string> workManagerAddrList;
    base::TriggerParameterHelperWithObserver<std::string> renewToken;
    Plain<Json> netob;
    Plain<Json> iceList2;
    Plain<bool> resend;
    base::ParameterHelperWithFilter2<int, int> udpPortRange;
    base::ParameterHelperWithFilter3<int, std::string, int> proxyServer;
    Observer<bool> enableProxy;
    Plain<std::string> activeVurList;
    Plain<std::string> joinedVur;
    Observer<int> localPublishFallbackOption;
    Observer<int> remoteSubscribeFallbackOption;
    base::ParameterHelper3<std::string, std::string, uint16_t> offlineUploadServerPath;
    base::ParameterHelper3<std::string, std::string, uint16_t> onlineUploadServerPath;
    Plain<int> reportType;
    Plain<unsigned> maxBroadcastCount;
    Plain<unsigned> maxNetobCount;
    List<std::string> publicDomainList;
    List<uint16_t> voetPortList;
    Observer<int> pingInterval;
    // Off: the ping client opens no ICMP socket.
    Observer<bool> pingGateway;
    // Ticket of a last-mile server taken from the configuration; never logged.
    Observer<std::string> lastmileTicket;
  };

  struct Misc {
    explicit Misc(Engine& e);
    Plain<bool> audioQualityIndication;
    Plain<bool> transportQualityIndication;
    Plain<bool> compatibleMode;
    Plain<int> clientType;
    Plain<int> reportLevel;
    Filter<int> channelProfile;
    Plain<bool> allowCommunicationFallback;
    Filter<int> userSetChannelProfile;
    Filter<int> clientRole;
    Plain<bool> dualStreamMode;
    Plain<std::string> encryptionMasterKey;
    Filter<std::string> encryptionMode;
    Observer<int> minPlayoutDelay;
    Observer<int> maxPlayoutDelay;
    Plain<bool> forceUnifiedCommunicationMode;
    Plain<bool> tryP2pOnlyOnce;
    Plain<bool> applyDefaultConfig;
    Plain<bool> cacheConfig;
    Observer<Json> testConfigService;
    Observer<std::string> uploadLogRequest;
    Observer<bool> enableApiTracer;
    Plain<int> recordingConfig;
    base::ParameterHelperWithFilter2<int, int> audioFec;
    Plain<Json> capabilities;
    List<unsigned> extensionList;
    Observer<bool> preferIpv6;
    Observer<Json> reportCustomizedData;
  };

  explicit CallParameterCollection(Engine& e) : audio(e), video(e), network(e), misc(e) {}
  CallParameterCollection(const CallParameterCollection&) = delete;
  CallParameterCollection& operator=(const CallParameterCollection&) = delete;

  Audio audio;
  Video video;
  Network network;
  Misc misc;
};

// Host of the default cloud proxy: a deployment value, none built in.
extern const char* const kDefaultCloudProxyHost;

}  // namespace rtc
}  // namespace tavro
