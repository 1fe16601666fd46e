#include "rtc_sdk/src/main/stream_event_handler.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/main/async_rtc_event_handler.h"
#include "rtc_sdk/src/main/event_packets.h"

namespace tr = tavro::rtc;
using tr::StreamRtcEventHandler;

namespace {

std::string thread_name() {
  char buf[32] = {0};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

// Writes every callback it gets as one line of text.
class Recorder : public tr::IRtcEngineEventHandlerEx {
 public:
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> l(m_);
    return lines_;
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(3), [&] { return lines_.size() >= n; });
  }
  std::string lastThread() {
    std::lock_guard<std::mutex> l(m_);
    return thread_;
  }
  int consume_uri = 0;

  bool onEvent(tr::RTC_EVENT id, std::string*) override { return id == consume_uri; }
  void onError(int e, const char* m) override { add("onError", e, m ? m : "(null)"); }
  void onWarning(int w, const char* m) override { add("onWarning", w, m ? m : "(null)"); }
  void onJoinChannelSuccess(const char* c, unsigned u, int e) override { add("join", c, u, e); }
  void onRejoinChannelSuccess(const char* c, unsigned u, int e) override { add("rejoin", c, u, e); }
  void onLeaveChannel(const tr::RtcStats& s) override { add("leave", stats(s)); }
  void onRtcStats(const tr::RtcStats& s) override { add("stats", stats(s)); }
  void onUserJoined(unsigned u, int e) override { add("userJoined", u, e); }
  void onUserOffline(unsigned u, tr::USER_OFFLINE_REASON_TYPE r) override { add("offline", u, r); }
  void onUserMuteAudio(unsigned u, bool m) override { add("muteAudio", u, m); }
  void onRemoteSubscribeFallbackToAudioOnly(unsigned u, bool f) override { add("fallback", u, f); }
  void onAudioVolumeIndication(const tr::AudioVolumeInfo* s, unsigned n, int total) override {
    std::string t = s ? "" : "null";
    for (unsigned i = 0; s && i < n; ++i) t += std::to_string(s[i].uid) + ":" + std::to_string(s[i].volume) + ";";
    add("volume", t, n, total);
  }
  void onApiCallExecuted(int e, const char* api, const char* r) override { add("api", e, api, r); }
  void onStreamMessage(unsigned u, int s, const char* d, unsigned long n) override {
    add("stream", u, s, std::string(d, n), n);
  }
  void onLastmileProbeResult(const tr::LastmileProbeResult& p) override {
    add("probe", p.state, p.uplinkLossRate, p.rtt);
  }
  void onLocalVideoStats(const tr::LocalVideoStats& s) override { add("localVideo", s.stat1, s.stat11, s.kind); }
  void onRemoteVideoStats(const tr::RemoteVideoStats& s) override { add("remoteVideo", s.uid, s.delay, s.stat11); }
  void onRemoteAudioStats(const tr::RemoteAudioStats& s) override { add("remoteAudio", s.uid, s.frozenRate); }
  void onRemoteVideoStateChanged(unsigned u, tr::REMOTE_VIDEO_STATE s, tr::REMOTE_VIDEO_STATE_REASON r,
                                 int e) override {
    add("remoteVideoState", u, s, r, e);
  }
  void onRemoteAudioStateChanged(unsigned u, tr::REMOTE_AUDIO_STATE s, tr::REMOTE_AUDIO_STATE_REASON r,
                                 int e) override {
    add("remoteAudioState", u, s, r, e);
  }
  void onAudioDeviceStateChanged(const char* id, int t, int s) override { add("audioDevice", id, t, s); }
  void onAudioDeviceVolumeChanged(tr::MEDIA_DEVICE_TYPE t, int v, bool m) override { add("deviceVolume", t, v, m); }
  void onRemoteVideoTransportStats(unsigned u, unsigned short d, unsigned short l, unsigned short r) override {
    add("videoTransport", u, d, l, r);
  }
  void onAudioTransportQuality(unsigned u, unsigned b, unsigned short d, unsigned short l) override {
    add("audioQualityEx", u, b, d, l);
  }
  void onRecap(const char* d, int n) override { add("recap", std::string(d, n), n); }
  void onMediaEngineEvent(int code) override { add("mediaEvent", code); }
  void onAudioMixingStateChanged(tr::AUDIO_MIXING_STATE_TYPE s, tr::AUDIO_MIXING_ERROR_TYPE e) override {
    add("mixing", s, e);
  }
  void onMicrophoneEnabled(bool on) override { add("mic", on); }
  void onUserInfoUpdated(unsigned u, const tr::UserInfo& info) override {
    add("userInfo", u, std::strlen(info.userAccount));
  }
  void onConnectionStateChanged(tr::CONNECTION_STATE_TYPE s, tr::CONNECTION_CHANGED_REASON_TYPE r) override {
    add("connection", s, r);
  }
  void onConnectionLost() override { add("lost"); }
  void onMediaEngineLoadSuccess() override { add("engineLoaded"); }
  void onCameraReady() override { add("cameraReady"); }
  void onMediaEngineStartCallSuccess() override { add("callStarted"); }
  void onVideoStopped() override { add("videoStopped"); }
  void onRequestToken() override { add("requestToken"); }
  void onConnectionInterrupted() override { add("interrupted"); }
  void onConnectionBanned() override { add("banned"); }
  void onAudioQuality(unsigned u, int q, unsigned short d, unsigned short l) override { add("audioQuality", u, q, d, l); }
  void onVideoDeviceStateChanged(const char* id, int t, int s) override { add("videoDevice", id, t, s); }
  void onClientRoleChanged(tr::CLIENT_ROLE_TYPE o, tr::CLIENT_ROLE_TYPE n) override { add("role", o, n); }
  void onLocalVideoStateChanged(tr::LOCAL_VIDEO_STREAM_STATE s, tr::LOCAL_VIDEO_STREAM_ERROR e) override {
    add("localVideoState", s, e);
  }
  void onNetworkQuality(unsigned u, int tx, int rx) override { add("networkQuality", u, tx, rx); }
  void onUserMuteVideo(unsigned u, bool m) override { add("muteVideo", u, m); }
  void onUserEnableVideo(unsigned u, bool e) override { add("enableVideo", u, e); }
  void onLastmileQuality(int q) override { add("lastmile", q); }
  void onAudioEffectFinished(int id) override { add("effect", id); }
  void onUserEnableLocalVideo(unsigned u, bool e) override { add("enableLocalVideo", u, e); }
  void onFirstRemoteVideoFrame(unsigned u, int w, int h, int e) override { add("firstRemoteFrame", u, w, h, e); }
  void onFirstLocalVideoFrame(int w, int h, int e) override { add("firstLocalFrame", w, h, e); }
  void onFirstRemoteVideoDecoded(unsigned u, int w, int h, int e) override { add("firstDecoded", u, w, h, e); }
  void onStreamMessageError(unsigned u, int s, int c, int m, int k) override { add("streamError", u, s, c, m, k); }
  void onVideoSizeChanged(unsigned u, int w, int h, int r) override { add("size", u, w, h, r); }
  void onFirstLocalAudioFrame(int e) override { add("firstLocalAudio", e); }
  void onFirstRemoteAudioFrame(unsigned u, int e) override { add("firstRemoteAudio", u, e); }
  void onActiveSpeaker(unsigned u) override { add("speaker", u); }
  void onCameraFocusAreaChanged(int x, int y, int w, int h) override { add("focus", x, y, w, h); }
  void onCameraExposureAreaChanged(int x, int y, int w, int h) override { add("exposure", x, y, w, h); }
  void onLocalPublishFallbackToAudioOnly(bool f) override { add("localFallback", f); }
  void onRemoteAudioTransportStats(unsigned u, unsigned short d, unsigned short l, unsigned short r) override {
    add("audioTransport", u, d, l, r);
  }
  void onVideoTransportQuality(unsigned u, unsigned b, unsigned short d, unsigned short l) override {
    add("videoQualityEx", u, b, d, l);
  }
  void onNetworkTypeChanged(tr::NETWORK_TYPE t) override { add("networkType", t); }
  void onAudioRouteChanged(tr::AUDIO_ROUTE_TYPE r) override { add("route", r); }
  void onFirstRemoteAudioDecoded(unsigned u, int e) override { add("firstAudioDecoded", u, e); }
  void onLocalUserRegistered(unsigned u, const char* a) override { add("registered", u, a); }
  void onChannelMediaRelayStateChanged(tr::CHANNEL_MEDIA_RELAY_STATE s, tr::CHANNEL_MEDIA_RELAY_ERROR c) override {
    add("relayState", s, c);
  }
  void onChannelMediaRelayEvent(tr::CHANNEL_MEDIA_RELAY_EVENT c) override { add("relayEvent", c); }
  void onLocalAudioStats(const tr::LocalAudioStats& s) override {
    add("localAudio", s.numChannels, s.sentSampleRate, s.sentBitrate);
  }
  void onLocalAudioStateChanged(tr::LOCAL_AUDIO_STREAM_STATE s, tr::LOCAL_AUDIO_STREAM_ERROR e) override {
    add("localAudioState", s, e);
  }
  void onAudioMixingFinished() override { add("mixingFinished"); }
  void onRemoteAudioMixingBegin() override { add("remoteMixingBegin"); }
  void onRemoteAudioMixingEnd() override { add("remoteMixingEnd"); }
  void onTokenPrivilegeWillExpire(const char* t) override { add("willExpire", t); }

 private:
  static std::string stats(const tr::RtcStats& s) {
    return std::to_string(s.duration) + "," + std::to_string(s.txBytes) + "," + std::to_string(s.rxKBitRate) + "," +
           std::to_string(s.txAudioKBitRate) +
           "," + std::to_string(s.rxAudioKBitRate) + "," + std::to_string(s.txVideoKBitRate) + "," +
           std::to_string(s.rxVideoKBitRate) + "," + std::to_string(s.lastmileDelay) + "," +
           std::to_string(s.cpuAppUsage) + "," + std::to_string(s.cpuTotalUsage) + "," + std::to_string(s.userCount);
  }
  static std::string str(const std::string& s) { return s; }
  static std::string str(const char* s) { return s; }
  template <class T>
  static std::string str(T v) {
    return std::to_string(v);
  }
  template <class... A>
  void add(const char* name, const A&... args) {
    std::string line = name;
    (void)std::initializer_list<int>{(line += " " + str(args), 0)...};
    std::lock_guard<std::mutex> l(m_);
    lines_.push_back(line);
    thread_ = thread_name();
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string thread_;
};

// Keeps the packets the raising side makes instead of decoding them.
class Capture : public StreamRtcEventHandler {
 public:
  Capture() : StreamRtcEventHandler(nullptr, false) {}
  bool onEvent(tr::RTC_EVENT uri, std::string* payload) override {
    packets.push_back({uri, payload ? *payload : std::string(), payload != nullptr});
    return true;
  }
  struct Packet {
    tr::RTC_EVENT uri;
    std::string bytes;
    bool has_payload;
  };
  std::vector<Packet> packets;
};

tr::RtcStats known_stats() {
  tr::RtcStats s{};
  s.duration = 1;
  s.txBytes = 2;
  s.rxBytes = 3;
  s.txAudioBytes = 4;
  s.txVideoBytes = 5;
  s.rxAudioBytes = 6;
  s.rxVideoBytes = 7;
  s.txKBitRate = 8;
  // The receive rates of a 200-user channel: past 16 bits.
  s.rxKBitRate = 88000;
  s.txAudioKBitRate = 10;
  s.rxAudioKBitRate = 70011;
  s.txVideoKBitRate = 12;
  s.rxVideoKBitRate = 80013;
  s.lastmileDelay = 14;
  s.mediaEngineStat1 = 15;
  s.mediaEngineStat2 = 16;
  s.cpuTotalUsage = 55.9;
  s.cpuAppUsage = 12.7;
  s.userCount = 3;
  return s;
}

template <class T>
T at(const std::string& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof(T));
  return v;
}

TEST(EventPacketTest, CallStatisticsGoldenBytes) {
  Capture c;
  c.onRtcStats(known_stats());
  ASSERT_EQ(c.packets.size(), 1u);
  const std::string& b = c.packets[0].bytes;
  EXPECT_EQ(c.packets[0].uri, tr::RTC_EVENT_RTC_STATS);
  ASSERT_EQ(b.size(), 72u);
  EXPECT_EQ(at<uint16_t>(b, 0), 72);
  EXPECT_EQ(at<uint32_t>(b, 2), 1u);   // duration
  EXPECT_EQ(at<uint32_t>(b, 26), 7u);  // rxVideoBytes
  EXPECT_EQ(at<uint32_t>(b, 30), 8u);  // txKBitRate
  EXPECT_EQ(at<uint32_t>(b, 34), 88000u);
  EXPECT_EQ(at<uint32_t>(b, 38), 10u);  // tx audio before rx audio
  EXPECT_EQ(at<uint32_t>(b, 42), 70011u);
  EXPECT_EQ(at<uint32_t>(b, 46), 12u);  // tx video before rx video
  EXPECT_EQ(at<uint32_t>(b, 50), 80013u);
  EXPECT_EQ(at<uint16_t>(b, 54), 14);
  EXPECT_EQ(at<uint16_t>(b, 58), 16);
  EXPECT_EQ(at<uint32_t>(b, 60), 55u);  // cpuTotalUsage, truncated
  EXPECT_EQ(at<uint32_t>(b, 64), 12u);  // cpuAppUsage 12.7
  EXPECT_EQ(at<uint32_t>(b, 68), 3u);

  c.onUserMuteAudio(7, true);
  ASSERT_EQ(c.packets.size(), 2u);
  EXPECT_EQ(c.packets[1].bytes, std::string("\x07\x00\x07\x00\x00\x00\x01", 7));
}

// Every row raised, decoded back, and every strict prefix refused.
struct Row {
  const char* name;
  std::function<void(StreamRtcEventHandler&)> raise;
  const char* expected;  // what the recorder writes
};

const Row kRows[] = {
    {"error", [](StreamRtcEventHandler& h) { h.onError(1301, "device"); }, "onError 1005 device"},
    {"warning", [](StreamRtcEventHandler& h) { h.onWarning(104, nullptr); }, "onWarning 104 (null)"},
    {"join", [](StreamRtcEventHandler& h) { h.onJoinChannelSuccess("ch", 5, 30); }, "join ch 5 30"},
    {"rejoin", [](StreamRtcEventHandler& h) { h.onRejoinChannelSuccess("ch", 5, 31); }, "rejoin ch 5 31"},
    {"leave", [](StreamRtcEventHandler& h) { h.onLeaveChannel(known_stats()); },
     "leave 1,2,88000,0,0,0,0,14,0.000000,0.000000,3"},
    {"stats", [](StreamRtcEventHandler& h) { h.onRtcStats(known_stats()); },
     "stats 1,2,88000,10,70011,12,80013,14,12.000000,55.000000,3"},
    {"user joined", [](StreamRtcEventHandler& h) { h.onUserJoined(9, 100); }, "userJoined 9 100"},
    {"offline", [](StreamRtcEventHandler& h) { h.onUserOffline(9, tr::USER_OFFLINE_DROPPED); }, "offline 9 1"},
    {"mute audio", [](StreamRtcEventHandler& h) { h.onUserMuteAudio(9, true); }, "muteAudio 9 1"},
    {"fallback", [](StreamRtcEventHandler& h) { h.onRemoteSubscribeFallbackToAudioOnly(9, true); }, "fallback 9 1"},
    {"volume none", [](StreamRtcEventHandler& h) { h.onAudioVolumeIndication(nullptr, 0, 30); }, "volume null 0 30"},
    {"volume three",
     [](StreamRtcEventHandler& h) {
       const tr::AudioVolumeInfo v[] = {{1, 10}, {2, 20}, {3, 30}};
       h.onAudioVolumeIndication(v, 3, 60);
     },
     "volume 1:10;2:20;3:30; 3 60"},
    {"api", [](StreamRtcEventHandler& h) { h.onApiCallExecuted(-2, "rtc.api.x", nullptr); }, "api -2 rtc.api.x "},
    {"stream message", [](StreamRtcEventHandler& h) { h.onStreamMessage(4, 2, "abc", 3); }, "stream 4 2 abc 3"},
    {"empty stream message", [](StreamRtcEventHandler& h) { h.onStreamMessage(4, 2, "", 0); }, "stream 4 2  0"},
    {"probe",
     [](StreamRtcEventHandler& h) {
       tr::LastmileProbeResult p{1, 2, 3, 4, 5, 6, 7, 8};
       h.onLastmileProbeResult(p);
     },
     "probe 1 2 8"},
    {"local video",
     [](StreamRtcEventHandler& h) {
       tr::LocalVideoStats s{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2};
       h.onLocalVideoStats(s);
     },
     "localVideo 1 11 2"},
    {"remote video",
     [](StreamRtcEventHandler& h) {
       tr::RemoteVideoStats s{7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
       h.onRemoteVideoStats(s);
     },
     "remoteVideo 7 1 10"},
    {"remote audio",
     [](StreamRtcEventHandler& h) {
       tr::RemoteAudioStats s{7, 1, 2, 3, 4, 5, 6, 7, 8, 9};
       h.onRemoteAudioStats(s);
     },
     "remoteAudio 7 9"},
    {"remote video state",
     [](StreamRtcEventHandler& h) {
       h.onRemoteVideoStateChanged(3, tr::REMOTE_VIDEO_STATE_FROZEN, tr::REMOTE_VIDEO_REASON_FALLBACK_TO_AUDIO, 40);
     },
     "remoteVideoState 3 3 8 40"},
    {"remote audio state",
     [](StreamRtcEventHandler& h) {
       h.onRemoteAudioStateChanged(3, tr::REMOTE_AUDIO_STATE_DECODING, tr::REMOTE_AUDIO_REASON_OFFLINE, 41);
     },
     "remoteAudioState 3 2 7 41"},
    {"audio device", [](StreamRtcEventHandler& h) { h.onAudioDeviceStateChanged("mic0", 1, 2); },
     "audioDevice mic0 1 2"},
    {"device volume",
     [](StreamRtcEventHandler& h) { h.onAudioDeviceVolumeChanged(tr::MEDIA_DEVICE_AUDIO_RECORDING, 80, true); },
     "deviceVolume 1 80 1"},
    {"video transport", [](StreamRtcEventHandler& h) { h.onRemoteVideoTransportStats(3, 10, 2, 500); },
     "videoTransport 3 10 2 500"},
    {"audio quality ex", [](StreamRtcEventHandler& h) { h.onAudioTransportQuality(3, 48, 10, 1); },
     "audioQualityEx 3 48 10 1"},
    {"recap", [](StreamRtcEventHandler& h) { h.onRecap("rc", 2); }, "recap rc 2"},
    {"media 712", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(712); }, "mediaEvent 712"},
    {"media 701", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(701); }, "mixing 714 701"},
    {"media 710", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(710); }, "mixing 710 0"},
    {"media 15", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(15); }, "mic 0"},
    {"user info",
     [](StreamRtcEventHandler& h) {
       tr::UserInfo info{};
       info.uid = 5;
       std::memset(info.userAccount, 'a', 255);
       h.onUserInfoUpdated(5, info);
     },
     "userInfo 5 255"},
    {"connection", [](StreamRtcEventHandler& h) {
       h.onConnectionStateChanged(tr::CONNECTION_STATE_FAILED, tr::CONNECTION_CHANGED_INVALID_TOKEN);
     },
     "connection 5 8"},
    {"token", [](StreamRtcEventHandler& h) { h.onTokenPrivilegeWillExpire("tk"); }, "willExpire tk"},
    {"engine loaded", [](StreamRtcEventHandler& h) { h.onMediaEngineLoadSuccess(); }, "engineLoaded"},
    {"camera ready", [](StreamRtcEventHandler& h) { h.onCameraReady(); }, "cameraReady"},
    {"call started", [](StreamRtcEventHandler& h) { h.onMediaEngineStartCallSuccess(); }, "callStarted"},
    {"video stopped", [](StreamRtcEventHandler& h) { h.onVideoStopped(); }, "videoStopped"},
    {"request token", [](StreamRtcEventHandler& h) { h.onRequestToken(); }, "requestToken"},
    {"interrupted", [](StreamRtcEventHandler& h) { h.onConnectionInterrupted(); }, "interrupted"},
    {"lost", [](StreamRtcEventHandler& h) { h.onConnectionLost(); }, "lost"},
    {"banned", [](StreamRtcEventHandler& h) { h.onConnectionBanned(); }, "banned"},
    {"audio quality", [](StreamRtcEventHandler& h) { h.onAudioQuality(2, 3, 4, 5); }, "audioQuality 2 3 4 5"},
    {"video device", [](StreamRtcEventHandler& h) { h.onVideoDeviceStateChanged("cam", 3, 1); }, "videoDevice cam 3 1"},
    {"role", [](StreamRtcEventHandler& h) { h.onClientRoleChanged(tr::CLIENT_ROLE_AUDIENCE, tr::CLIENT_ROLE_BROADCASTER); },
     "role 2 1"},
    {"local video state",
     [](StreamRtcEventHandler& h) {
       h.onLocalVideoStateChanged(tr::LOCAL_VIDEO_STREAM_STATE_FAILED, tr::LOCAL_VIDEO_STREAM_ERROR_FAILURE);
     },
     "localVideoState 3 1"},
    {"network quality", [](StreamRtcEventHandler& h) { h.onNetworkQuality(1, 2, 3); }, "networkQuality 1 2 3"},
    {"mute video", [](StreamRtcEventHandler& h) { h.onUserMuteVideo(4, false); }, "muteVideo 4 0"},
    {"enable video", [](StreamRtcEventHandler& h) { h.onUserEnableVideo(4, true); }, "enableVideo 4 1"},
    {"lastmile", [](StreamRtcEventHandler& h) { h.onLastmileQuality(3); }, "lastmile 3"},
    {"effect", [](StreamRtcEventHandler& h) { h.onAudioEffectFinished(77); }, "effect 77"},
    {"enable local video", [](StreamRtcEventHandler& h) { h.onUserEnableLocalVideo(4, true); }, "enableLocalVideo 4 1"},
    {"first remote frame", [](StreamRtcEventHandler& h) { h.onFirstRemoteVideoFrame(1, 640, 360, 9); },
     "firstRemoteFrame 1 640 360 9"},
    {"first local frame", [](StreamRtcEventHandler& h) { h.onFirstLocalVideoFrame(640, 360, 8); },
     "firstLocalFrame 640 360 8"},
    {"first decoded", [](StreamRtcEventHandler& h) { h.onFirstRemoteVideoDecoded(1, 320, 180, 7); },
     "firstDecoded 1 320 180 7"},
    {"stream error", [](StreamRtcEventHandler& h) { h.onStreamMessageError(1, 2, 3, 4, 5); }, "streamError 1 2 3 4 5"},
    {"size", [](StreamRtcEventHandler& h) { h.onVideoSizeChanged(1, 2, 3, 90); }, "size 1 2 3 90"},
    {"first local audio", [](StreamRtcEventHandler& h) { h.onFirstLocalAudioFrame(6); }, "firstLocalAudio 6"},
    {"first remote audio", [](StreamRtcEventHandler& h) { h.onFirstRemoteAudioFrame(1, 6); }, "firstRemoteAudio 1 6"},
    {"speaker", [](StreamRtcEventHandler& h) { h.onActiveSpeaker(11); }, "speaker 11"},
    {"focus", [](StreamRtcEventHandler& h) { h.onCameraFocusAreaChanged(1, 2, 3, 4); }, "focus 1 2 3 4"},
    {"exposure", [](StreamRtcEventHandler& h) { h.onCameraExposureAreaChanged(5, 6, 7, 8); }, "exposure 5 6 7 8"},
    {"local fallback", [](StreamRtcEventHandler& h) { h.onLocalPublishFallbackToAudioOnly(true); }, "localFallback 1"},
    {"audio transport", [](StreamRtcEventHandler& h) { h.onRemoteAudioTransportStats(3, 11, 1, 48); },
     "audioTransport 3 11 1 48"},
    {"video quality ex", [](StreamRtcEventHandler& h) { h.onVideoTransportQuality(3, 900, 20, 2); },
     "videoQualityEx 3 900 20 2"},
    {"mic", [](StreamRtcEventHandler& h) { h.onMicrophoneEnabled(true); }, "mic 1"},
    {"network type", [](StreamRtcEventHandler& h) { h.onNetworkTypeChanged(tr::NETWORK_TYPE_WIRED); }, "networkType 1"},
    {"route", [](StreamRtcEventHandler& h) { h.onAudioRouteChanged(tr::AUDIO_ROUTE_DEFAULT); }, "route -1"},
    {"first audio decoded", [](StreamRtcEventHandler& h) { h.onFirstRemoteAudioDecoded(2, 5); }, "firstAudioDecoded 2 5"},
    {"registered", [](StreamRtcEventHandler& h) { h.onLocalUserRegistered(2, "acc"); }, "registered 2 acc"},
    {"relay state",
     [](StreamRtcEventHandler& h) { h.onChannelMediaRelayStateChanged(tr::RELAY_STATE_RUNNING, tr::RELAY_ERROR_NONE); },
     "relayState 2 0"},
    {"relay event", [](StreamRtcEventHandler& h) { h.onChannelMediaRelayEvent(tr::RELAY_EVENT_CONNECTED); }, "relayEvent 1"},
    {"local audio", [](StreamRtcEventHandler& h) { h.onLocalAudioStats(tr::LocalAudioStats{2, 48000, 64}); },
     "localAudio 2 48000 64"},
    {"local audio state",
     [](StreamRtcEventHandler& h) {
       h.onLocalAudioStateChanged(tr::LOCAL_AUDIO_STREAM_STATE_ENCODING, tr::LOCAL_AUDIO_STREAM_ERROR_OK);
     },
     "localAudioState 2 0"},
    {"media 10", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(10); }, "mixingFinished"},
    {"media 12", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(12); }, "remoteMixingBegin"},
    {"media 13", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(13); }, "remoteMixingEnd"},
    {"media 14", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(14); }, "mic 1"},
    {"media 703", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(703); }, "mixing 714 703"},
    {"media 713", [](StreamRtcEventHandler& h) { h.onMediaEngineEvent(713); }, "mixing 713 0"},
};

TEST(EventPacketTest, EveryRowRoundTripsAndEveryStrictPrefixIsRefused) {
  for (const Row& row : kRows) {
    Capture c;
    row.raise(c);
    ASSERT_EQ(c.packets.size(), 1u) << row.name;
    const Capture::Packet& p = c.packets[0];
    Recorder r;
    StreamRtcEventHandler decoder(&r, true);
    std::string whole = p.bytes;
    EXPECT_TRUE(decoder.onEvent(p.uri, &whole));
    ASSERT_EQ(r.seen().size(), 1u) << row.name;
    EXPECT_EQ(r.seen()[0], row.expected) << row.name;
    for (size_t n = 0; p.has_payload && n < p.bytes.size(); ++n) {
      std::string prefix = p.bytes.substr(0, n);
      decoder.onEvent(p.uri, &prefix);
    }
    EXPECT_EQ(r.seen().size(), 1u) << row.name << ": a strict prefix was decoded";
  }
}

TEST(EventPacketTest, FilteredOnTheRaisingSide) {
  Capture c;
  c.onError(1004, "x");    // the error map drops it
  c.onRecap("data", 0);    // nothing to carry
  c.onRecap(nullptr, 4);
  EXPECT_TRUE(c.packets.empty());
  c.onConnectionLost();
  ASSERT_EQ(c.packets.size(), 1u);
  EXPECT_FALSE(c.packets[0].has_payload) << "no arguments, no packet";
}

TEST(EventPacketTest, TooLongTextIsCutSoThePacketStaysWhole) {
  Capture c;
  const std::string huge(70000, 'z');
  c.onStreamMessage(1, 2, huge.data(), huge.size());
  ASSERT_EQ(c.packets.size(), 1u);
  const std::string& b = c.packets[0].bytes;
  EXPECT_EQ(b.size(), 65535u);
  EXPECT_EQ(at<uint16_t>(b, 0), 65535);
  Recorder r;
  StreamRtcEventHandler decoder(&r, false);
  std::string whole = b;
  decoder.onEvent(c.packets[0].uri, &whole);
  ASSERT_EQ(r.seen().size(), 1u);
  EXPECT_EQ(r.seen()[0], "stream 1 2 " + std::string(65535 - 12, 'z') + " " + std::to_string(65535 - 12));
}

class AccountCheckTest : public tavro::commons::testing::LogFileTest {
 protected:
  AccountCheckTest() : LogFileTest("rtc_stream_handler") {}
};

TEST_F(AccountCheckTest, AccountOver255BytesIsDroppedWithItsErrorLine) {
  Recorder r;
  StreamRtcEventHandler decoder(&r, false);
  for (size_t len : {256u, 255u}) {
    tavro::commons::packer p;
    p << uint32_t(5) << std::string(len, 'b');
    p.finish();
    std::string packet(p.buffer(), p.length());
    decoder.onEvent(tr::RTC_EVENT_USER_INFO_UPDATED, &packet);
  }
  EXPECT_EQ(r.seen(), std::vector<std::string>{"userInfo 5 255"});
  EXPECT_EQ(log_count("Error: Cannot callback user account over 255, which is 256"), 1);
}

// Through the notification thread with a plain handler beside an Ex one.
TEST(NotificationThreadTest, DecodingRulesPerHandlerOnTheNotificationThread) {
  struct Plain : tr::IRtcEngineEventHandler {
    Recorder* log;
    void onUserJoined(unsigned u, int e) override { log->onUserJoined(u, e); }
    void onRejoinChannelSuccess(const char* c, unsigned u, int e) override { log->onRejoinChannelSuccess(c, u, e); }
    void onError(int e, const char* m) override { log->onError(e, m); }
  };
  Recorder ex, plain_log;
  Plain plain;
  plain.log = &plain_log;
  ex.consume_uri = tr::RTC_EVENT_USER_JOINED;
  auto async = std::make_shared<tr::AsyncRtcEventHandler>(&ex, true);
  async->registerEventHandler(&plain, false);
  async->onAudioTransportQuality(1, 2, 3, 4);
  async->onRecap("r", 1);
  async->onMediaEngineEvent(712);
  async->onUserJoined(8, 9);
  async->onRejoinChannelSuccess("c", 1, 2);
  async->onError(1301, nullptr);
  async->onError(1004, nullptr);
  ASSERT_TRUE(ex.waitFor(5));
  ASSERT_TRUE(plain_log.waitFor(3));
  async->stop(true);
  EXPECT_EQ(ex.seen(), (std::vector<std::string>{"audioQualityEx 1 2 3 4", "recap r 1", "mediaEvent 712",
                                                 "rejoin c 1 2", "onError 1005 (null)"}));
  EXPECT_EQ(plain_log.seen(), (std::vector<std::string>{"userJoined 8 9", "rejoin c 1 2", "onError 1005 (null)"}));
  EXPECT_EQ(ex.lastThread(), "RtcEngineNotifi");
  EXPECT_EQ(async->primaryHandler(), &ex);
}

}  // namespace
