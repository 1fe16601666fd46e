// The real call manager inside the real call context, on a recording engine
// context, a manual clock and the kit's fakes of its links and transport.
#include "rtc_sdk/src/call/call_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "IRtcEngineEx.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/billing_packets.h"
#include "rtc_sdk/src/call/broadcast_helper.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/fake_call_transport.h"

namespace tavro {
namespace rtc {
namespace {

using fake_call::FakeCallEngineContext;
using fake_call::FakePeerManager;
using fake_call::TransportLog;
namespace bc = protocol::broadcast;

std::string pack(const commons::packet& p) {
  commons::packer k;
  p.pack(k);
  return std::string(k.buffer(), k.length());
}

uint16_t uriOf(const std::string& bytes) {
  uint16_t uri = 0;
  std::memcpy(&uri, bytes.data() + 4, 2);
  return uri;
}

// A media engine whose last-in-chain filters record what reaches them.
class ChainMediaEngine : public MediaEngine, public AudioPacketFilter, public AudioFrameFilter,
                         public VideoPacketFilter {
 public:
  explicit ChainMediaEngine(std::vector<std::string>& seen) : seen_(seen) {}
  int onApplicationModeChanged(bool) override { return 0; }
  void setAudioNetOptions(const AudioNetOptions& o) override {
    if (!o.codecName.empty()) seen_.push_back("codec " + o.codecName);
  }
  int applyVideoProfile() override {
    seen_.push_back("applyVideoProfile");
    return 0;
  }
  int updateVideoBitrate() override { return 0; }
  bool isVideoCapturing() override { return false; }
  int getEngineEvents(uint32_t*) override { return -7; }
  int getEngineCapabilities(capability::Capabilities*) override { return 0; }
  int setEngineCapabilities(const capability::Capabilities&) override { return 0; }
  AudioPacketFilter* audioPacketFilter() override { return this; }
  AudioFrameFilter* audioFrameFilter() override { return this; }
  VideoPacketFilter* videoPacketFilter() override { return this; }
  void onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool) override {
    seen_.push_back("rtcp " + std::to_string(uid) + " " + payload);
  }
  void notifyPeerNetworkType(uint32_t uid, int type) override {
    seen_.push_back("network " + std::to_string(uid) + " " + std::to_string(type));
  }
  void notifyWebPeerJoined() override { seen_.push_back("web peer"); }
  int onFilterAudioPacket(audio_packet_t& p) override {
    seen_.push_back("engine audio " + std::to_string(p.uid) + " " + p.payload);
    return 0;
  }
  int onFilterAudioFrame(SAudioFrame& f) override {
    seen_.push_back("engine frame " + std::to_string(f.uid));
    return 0;
  }
  int onFilterVideoPacket(video_packet_t& p) override {
    seen_.push_back("engine video " + std::to_string(p.uid));
    return 0;
  }

 private:
  std::vector<std::string>& seen_;
};

struct StateChange {
  int from, to, reason;
  uint32_t elapsed;
  bool operator==(const StateChange& o) const {
    return std::tie(from, to, reason, elapsed) == std::tie(o.from, o.to, o.reason, o.elapsed);
  }
};

std::ostream& operator<<(std::ostream& os, const StateChange& c) {
  return os << "(" << c.from << "->" << c.to << ", " << c.reason << ", " << c.elapsed << "ms)";
}

class CallManagerTest : public commons::testing::LogFileTest, public sigslot::has_slots<> {
 protected:
  CallManagerTest() : LogFileTest("call_manager_test") {}

  void SetUp() override {
    LogFileTest::SetUp();
    cacheDir_ = dir_ + "/cache";
    ASSERT_EQ(::mkdir(cacheDir_.c_str(), 0700), 0);
    openCache();
    install();
    call_.reset(new CallContext(host_, dir_));
    call_->connectionState.connect(this, [this](int o, int n, int r, uint32_t ms) {
      changes_.push_back({o, n, r, ms});
    });
  }

  void TearDown() override {
    call_.reset();
    installCallServiceCreators(CallServiceCreators());
    host_.cache = nullptr;
    cache_.reset();
    std::remove((cacheDir_ + "/" + base::CacheFileManager::kCacheFile).c_str());
    std::remove((cacheDir_ + "/" + base::CacheFileManager::kReportCacheFile).c_str());
    ::rmdir(cacheDir_.c_str());
    LogFileTest::TearDown();
  }

  void openCache() {
    host_.cache = nullptr;
    cache_.reset(new base::CacheManager(cacheDir_));
    cache_->initialize();
    host_.cache = cache_.get();
  }

  void install(bool p2p = true) {
    CallServiceCreators creators;
    fake_call::addFakeCallTransport(creators, transport_, true, p2p);
    creators.mediaEngine = [this](CallContext&) { return std::unique_ptr<MediaEngine>(new ChainMediaEngine(seen_)); };
    installCallServiceCreators(creators);
  }

  int set(const std::string& json) { return host_.set(json); }

  // Joins channel "room" as uid 7; the fake peer manager is in place and
  // the chains name it.
  CallManager& join() {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "abcdefgh";
    cmd.channelName = "room";
    cmd.uid = 7;
    EXPECT_EQ(call_->joinChannel(cmd), 0);
    CallManager& cm = manager();
    peers_ = new FakePeerManager();
    call_->impl().peerTable = nullptr;  // the fake has no table face
    call_->impl().peerManager.reset(peers_);
    cm.setupFilters();
    return cm;
  }

  CallManager& manager() { return *static_cast<CallManager*>(call_->getCallManager()); }

  // Joined, then the first link up.
  CallManager& connect() {
    CallManager& cm = join();
    cm.onJoinChannelSuccess(0);
    cm.onLinkStatusChanged(0, 0);
    return cm;
  }

  void advance(uint64_t ms) { host_.clock.advance(ms); }

  std::vector<std::string> sendsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& s : transport_.vurSends)
      if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
    return out;
  }

  std::string cacheText(const char* key) {
    base::CacheManager reopened(cacheDir_);
    reopened.initialize();
    std::string* slot = reopened.document().getString(key);
    return slot ? *slot : std::string("<none>");
  }

  std::string cacheDir_;
  std::unique_ptr<base::CacheManager> cache_;
  FakeCallEngineContext host_;
  TransportLog transport_;
  std::vector<std::string> seen_;
  std::unique_ptr<CallContext> call_;
  FakePeerManager* peers_ = nullptr;
  std::vector<StateChange> changes_;
};

// ---- connection states ----------------------------------------------------------

TEST_F(CallManagerTest, JoinSuccessLeaveAndTheMillisecondsInTheOldState) {
  int joins = 0;
  call_->impl().signals.joinSuccess.connect(this, [&joins](int) { ++joins; });
  CallManager& cm = join();
  advance(1234);
  cm.onJoinChannelSuccess(0);
  cm.onJoinChannelSuccess(1);  // another link: same state, nothing emitted
  advance(500);
  call_->leaveChannel();
  EXPECT_EQ(changes_, (std::vector<StateChange>{{1, 2, 0, 0}, {2, 3, 1, 1234}, {3, 1, 5, 500}}));
  EXPECT_EQ(joins, 2) << "every link's join is signalled";
  EXPECT_EQ(host_.count("onJoinedChannel"), 2);
  EXPECT_EQ(log_count("[cm] connection state changed from 2 to 3"), 1);
}

TEST_F(CallManagerTest, LinkLossReasonsByStatus) {
  const struct {
    int status;
    int reason;  // 0: no change
  } rows[] = {{131, 13}, {132, 13}, {133, 13}, {106, 14}, {7, 2}, {20, 2}, {109, 0}, {123, 0}};
  CallManager& cm = connect();
  for (const auto& row : rows) {
    changes_.clear();
    cm.onLinkStatusChanged(0, row.status);
    if (row.reason) {
      ASSERT_EQ(changes_.size(), 1u) << row.status;
      EXPECT_EQ(changes_[0].to, 4) << row.status;
      EXPECT_EQ(changes_[0].reason, row.reason) << row.status;
    } else {
      EXPECT_TRUE(changes_.empty()) << row.status;
    }
    EXPECT_FALSE(cm.hasMainTimer()) << row.status;
    EXPECT_TRUE(cm.hasLostTimer()) << row.status;
    cm.onJoinChannelSuccess(0);
    cm.onLinkStatusChanged(0, 0);
    EXPECT_TRUE(cm.hasMainTimer()) << row.status;
    EXPECT_FALSE(cm.hasLostTimer()) << row.status;
  }
  EXPECT_EQ(host_.count("onConnectionInterrupted"), 6) << "each 3 -> 4";
  EXPECT_EQ(host_.count("onConnectionLost"), 0);
}

TEST_F(CallManagerTest, PeerLinkTimeOutKeepsTheStateButEndsTheTimers) {
  CallManager& cm = connect();
  cm.sendStreamMessage(3, 1, "x");
  ASSERT_TRUE(cm.hasDataStreamTimer());
  changes_.clear();
  cm.onLinkStatusChanged(0, 11);
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(cm.getConnectionState(), 3);
  EXPECT_FALSE(cm.hasMainTimer());
  EXPECT_FALSE(cm.hasDataStreamTimer());
  EXPECT_TRUE(cm.hasLostTimer());
  EXPECT_FALSE(call_->mediaLinkUp());
}

TEST_F(CallManagerTest, FailureRenewalProxyChangeAndLoginStrategy) {
  CallManager& cm = join();
  cm.onRenewToken();
  cm.onJoinChannelSuccess(0);
  EXPECT_EQ(call_->impl().loginStrategy, 2);
  cm.onRenewToken();  // while connected: nothing
  cm.onJoinChannelFailed(6);
  EXPECT_EQ(call_->impl().loginStrategy, 3);
  cm.onProxyServerChanged();  // while failed: nothing
  cm.onRenewToken();
  cm.onProxyServerChanged();  // already reconnecting: nothing
  EXPECT_EQ(changes_, (std::vector<StateChange>{{1, 2, 0, 0}, {2, 3, 1, 0}, {3, 5, 6, 0}, {5, 4, 12, 0}}));
  cm.onJoinChannelSuccess(0);
  cm.onProxyServerChanged();
  EXPECT_EQ(changes_.back(), (StateChange{3, 4, 11, 0}));
}

TEST_F(CallManagerTest, ConnectionTimeOutRunsOnTheSteadyClock) {
  ASSERT_EQ(set("{\"rtc.connection_timeout_period\":5000}"), 0);
  CallManager& cm = join();
  ConnectionCallbacks& cb = cm.connectionCallbacks();
  advance(1000);
  cb.onPacketReceived();
  host_.clock.setWallMs(host_.clock.wallMs() + 86400000ULL);  // the system time jumps a day
  EXPECT_FALSE(cb.checkConnectionTimeout());
  advance(5000);
  EXPECT_FALSE(cb.checkConnectionTimeout()) << "start + period is not earlier than now";
  advance(1);
  EXPECT_TRUE(cb.checkConnectionTimeout());
  EXPECT_EQ(changes_.back(), (StateChange{2, 5, 4, 6001}));
  EXPECT_EQ(call_->impl().loginStrategy, 3);
}

// No server ever answered: the period counts from the join.
TEST_F(CallManagerTest, AJoinNothingAnswersFailsOnceThePeriodHasPassed) {
  ASSERT_EQ(set("{\"rtc.connection_timeout_period\":5000}"), 0);
  CallManager& cm = join();
  advance(5000);
  EXPECT_FALSE(cm.connectionCallbacks().checkConnectionTimeout());
  advance(1);
  EXPECT_TRUE(cm.connectionCallbacks().checkConnectionTimeout());
  EXPECT_EQ(changes_.back(), (StateChange{2, 5, 4, 5001}));
}

TEST_F(CallManagerTest, TimeOutPeriodMinusOneNeverFails) {
  ASSERT_EQ(set("{\"rtc.connection_timeout_period\":-1}"), 0);
  CallManager& cm = join();
  cm.connectionCallbacks().onPacketReceived();
  advance(3600000);
  EXPECT_FALSE(cm.connectionCallbacks().checkConnectionTimeout());
  EXPECT_EQ(cm.getConnectionState(), 2);
}

// ---- timers -----------------------------------------------------------------------

TEST_F(CallManagerTest, LostTimerFiresOnceAndALinkBackCancelsIt) {
  CallManager& cm = connect();
  cm.onLinkStatusChanged(0, 7);
  advance(9999);
  EXPECT_EQ(host_.count("onConnectionLost"), 0);
  advance(1);
  EXPECT_EQ(host_.count("onConnectionLost"), 1);
  EXPECT_EQ(call_->impl().loginStrategy, 1);
  EXPECT_FALSE(cm.hasLostTimer());
  advance(30000);
  EXPECT_EQ(host_.count("onConnectionLost"), 1);

  cm.onJoinChannelSuccess(0);
  cm.onLinkStatusChanged(0, 0);
  cm.onLinkStatusChanged(0, 7);
  advance(5000);
  cm.onLinkStatusChanged(0, 0);
  advance(30000);
  EXPECT_EQ(host_.count("onConnectionLost"), 1) << "the link came back first";
  EXPECT_EQ(host_.count("onConnectionInterrupted"), 2);
}

TEST_F(CallManagerTest, MainTimerSendsStateAndBillingOnTheirPeriods) {
  ASSERT_EQ(set("{\"rtc.channel_profile\":0}"), 0);
  ASSERT_EQ(set("{\"rtc.video.enabled\":true}"), 0);
  CallManager& cm = connect();
  ASSERT_NE(cm.p2pController(), nullptr);
  const size_t stateSendsAtLinkUp = transport_.vurBroadcasts.size();
  std::vector<uint64_t> video, p2p, states;
  size_t seenSends = transport_.vurSends.size();
  for (uint64_t t = 1000; t <= 15000; t += 1000) {
    advance(1000);
    for (; seenSends < transport_.vurSends.size(); ++seenSends) {
      const std::string& s = transport_.vurSends[seenSends];
      if (s == "report 126") video.push_back(t);
      if (s == "report 142") p2p.push_back(t);
      if (s == "broadcast") states.push_back(t);
    }
  }
  EXPECT_EQ(stateSendsAtLinkUp, 1u) << "the link up broadcasts the state";
  EXPECT_EQ(video, (std::vector<uint64_t>{3000, 15000}));
  EXPECT_EQ(p2p, (std::vector<uint64_t>{3000, 9000, 15000}));
  EXPECT_EQ(states, (std::vector<uint64_t>{3000, 6000, 9000, 12000, 15000}));
  for (const broadcast_packet_t& b : transport_.vurBroadcasts)
    EXPECT_EQ(b.payload.size(), 12u) << "PPeerState";
  // Successive peer-to-peer reports count up from 0.
  ASSERT_EQ(transport_.vurReports.size(), 5u);
  uint32_t seqs[3];
  int n = 0;
  for (const std::string& r : transport_.vurReports)
    if (uriOf(r) == 142) std::memcpy(&seqs[n++], r.data() + 14, 4);
  EXPECT_EQ(std::vector<uint32_t>(seqs, seqs + 3), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(CallManagerTest, NoVideoReportWithVideoOffNoPeerReportWithoutController) {
  CallManager& cm = connect();  // profile 1: no peer-to-peer controller
  EXPECT_EQ(cm.p2pController(), nullptr);
  advance(30000);
  EXPECT_TRUE(sendsOf("report").empty());
}

TEST_F(CallManagerTest, QuickReportForTenSecondsAfterSuccess) {
  CallManager& cm = join();
  EXPECT_TRUE(cm.isQuickOmbrisReport()) << "before success";
  cm.onJoinChannelSuccess(0);
  advance(10000);
  EXPECT_TRUE(cm.isQuickOmbrisReport());
  advance(1);
  EXPECT_FALSE(cm.isQuickOmbrisReport());
  advance(1);
  EXPECT_FALSE(cm.isQuickOmbrisReport());
}

TEST_F(CallManagerTest, DataStreamTimerSyncsReliableStreamsOnly) {
  host_.dataStreams = {{0x8001, 4, 17}, {0x0002, 0, 9}};
  CallManager& cm = connect();
  cm.sendStreamMessage(0x8001, 18, "m");
  advance(1000);
  advance(1000);
  EXPECT_EQ(sendsOf("sync"), (std::vector<std::string>{"sync 32769 5 17", "sync 32769 6 17"}));
  EXPECT_EQ(host_.dataStreams[1].syncCounter, 0u);
}

// ---- session ids in the persistent cache -------------------------------------------

TEST_F(CallManagerTest, SessionIdsInTheCacheAcrossJoinSuccessAndLeave) {
  *cache_->document().getString("lastsid") = "old-session";
  *cache_->document().getString("failedsid") = "failed-session";
  std::string lastSeen, failedSeen;
  call_->impl().signals.joinRequested.connect(this, [&](const protocol::CmdJoinChannel&) {
    lastSeen = call_->impl().previousLastSid;
    failedSeen = call_->impl().previousFailedSid;
  });
  CallManager& cm = join();
  const std::string sid = call_->sessionId();
  EXPECT_EQ(log_count("[cm] session 'old-session' was not terminated properly"), 1);
  EXPECT_EQ(log_count("[cm] session 'failed-session' was not joined successfully"), 1);
  EXPECT_EQ(lastSeen, "old-session");
  EXPECT_EQ(failedSeen, "failed-session");
  EXPECT_EQ(call_->impl().previousLastSid, "") << "cleared once the listeners read them";
  EXPECT_EQ(cacheText("lastsid"), sid);
  EXPECT_EQ(cacheText("failedsid"), sid);
  cm.onJoinChannelSuccess(0);
  EXPECT_EQ(cacheText("failedsid"), "");
  EXPECT_EQ(cacheText("lastsid"), sid);
  call_->leaveChannel();
  EXPECT_EQ(cacheText("lastsid"), "");
}

// ---- leave, quit and mute broadcasts --------------------------------------------------

TEST_F(CallManagerTest, LeaveSendsQuitFourTimesAndOnceOverTheCompatiblePath) {
  CallManager& cm = connect();
  call_->onClientRoleChanged(1);
  transport_.vurBroadcasts.clear();
  transport_.vurCompat.clear();
  const uint64_t before = host_.clock.steadyMs();
  cm.leaveChannel(false);
  EXPECT_EQ(host_.sleeps, (std::vector<unsigned>{80, 80, 80, 80}));
  EXPECT_EQ(host_.clock.steadyMs() - before, 320u);
  ASSERT_EQ(transport_.vurBroadcasts.size(), 4u);
  for (const broadcast_packet_t& b : transport_.vurBroadcasts) {
    EXPECT_EQ(b.payload, pack(bc::PQuit()));
    EXPECT_EQ(b.audienceFlag, 1);
  }
  EXPECT_EQ(transport_.vurCompat, (std::vector<std::string>{pack(bc::PQuit())}));
  EXPECT_EQ(transport_.forcedReports, 1);
  EXPECT_EQ(transport_.statsAlive, 0);
}

TEST_F(CallManagerTest, AudienceSendsNoQuitAfterItsGracePeriod) {
  call_->onClientRoleChanged(1);
  CallManager& cm = connect();
  call_->impl().signals.clientRoleChanged.emit(1, 2);
  call_->impl().clientRole = 2;
  advance(9999);
  transport_.vurBroadcasts.clear();
  cm.broadcastSelfState();
  ASSERT_EQ(transport_.vurBroadcasts.size(), 1u) << "still within 10000 ms";
  bc::PPeerState state;
  commons::unpacker u(transport_.vurBroadcasts[0].payload.data(), transport_.vurBroadcasts[0].payload.size());
  state.unmarshall(u);
  EXPECT_TRUE(state.state & bc::kPeerStateAudience);
  advance(1);
  transport_.vurBroadcasts.clear();
  cm.leaveChannel(false);
  EXPECT_TRUE(transport_.vurBroadcasts.empty());
  EXPECT_TRUE(host_.sleeps.empty());
}

TEST_F(CallManagerTest, TooManyOnlineUsersStopSelfStateMutesAndQuit) {
  ASSERT_EQ(set("{\"rtc.max_broadcast_count\":3}"), 0);
  call_->onClientRoleChanged(1);
  CallManager& cm = connect();
  peers_->peerCount = 4;
  transport_.vurSends.clear();
  cm.broadcastSelfState();
  cm.onMuteAudio(true);
  cm.leaveChannel(false);
  EXPECT_TRUE(sendsOf("broadcast").empty());
  EXPECT_TRUE(sendsOf("compat").empty());
}

TEST_F(CallManagerTest, MuteBroadcasterSendsAtZeroTwoAndFourSecondsAndEndsAtSix) {
  call_->onClientRoleChanged(1);
  CallManager& cm = connect();
  transport_.vurCompat.clear();
  std::vector<uint64_t> times;
  const uint64_t start = host_.clock.steadyMs();
  cm.onMuteAudio(true);
  size_t seen = 0;
  auto collect = [&] {
    for (; seen < transport_.vurCompat.size(); ++seen) {
      EXPECT_EQ(transport_.vurCompat[seen], pack(bc::PMuteAudio()));
      times.push_back(host_.clock.steadyMs() - start);
    }
  };
  collect();
  for (int i = 0; i < 5999; ++i) {
    advance(1);
    collect();
  }
  EXPECT_NE(cm.audioMuteBroadcaster(), nullptr);
  advance(1);
  EXPECT_EQ(cm.audioMuteBroadcaster(), nullptr);
  EXPECT_EQ(times, (std::vector<uint64_t>{0, 2000, 4000}));

  // A second change replaces a running broadcaster, which sends no more.
  cm.onMuteVideo(true);
  advance(1000);
  cm.onMuteVideo(false);
  transport_.vurCompat.clear();
  advance(8000);
  EXPECT_EQ(transport_.vurCompat, (std::vector<std::string>{pack(bc::PUnmuteVideo()), pack(bc::PUnmuteVideo())}));
}

TEST_F(CallManagerTest, AudioFecParameterRefusesInterleaveNotBelowFrames) {
  connect();
  EXPECT_EQ(set("{\"rtc.audio_fec\":[2,2]}"), -1);
  EXPECT_EQ(transport_.fecFrames, 0);
  EXPECT_EQ(set("{\"rtc.audio_fec\":[3,1]}"), 0);
  EXPECT_EQ(transport_.fecFrames, 3);
  EXPECT_EQ(transport_.fecInterleave, 1);
}

// ---- chains and paths ------------------------------------------------------------------

TEST_F(CallManagerTest, IncomingChainsRunByPriorityAndTheFirstTakerStops) {
  CallManager& cm = connect();
  video_packet_t v;
  v.uid = 9;
  v.payload = "v";
  cm.onRecvVideoPacket(v);
  EXPECT_EQ(peers_->filtered, (std::vector<std::string>{"video 9"}));
  EXPECT_EQ(seen_, (std::vector<std::string>{"engine video 9"})) << "peers (1) before the engine (3)";
  peers_->filterResult = 1;
  seen_.clear();
  cm.onRecvVideoPacket(v);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(transport_.statCounts.back(), "recv 2 dropped 1");
  // A packet of frames: each frame, then the packet's bytes for the rates.
  peers_->filterResult = 0;
  transport_.statCounts.clear();
  SAudioPacket packet;
  for (const char* payload : {"abc", "defgh"}) {
    auto frame = std::make_shared<SAudioFrame>();
    frame->uid = 9;
    frame->payload = payload;
    packet.frames.push_back(frame);
  }
  cm.onRecvAudioPacket(packet);
  EXPECT_EQ(transport_.statCounts, (std::vector<std::string>{"recv 0 delivered 3", "recv 0 delivered 5",
                                                             "recv 1 delivered 8"}));
}

TEST_F(CallManagerTest, PeerToPeerFirstMediaServerWhenItRefuses) {
  ASSERT_EQ(set("{\"rtc.channel_profile\":0}"), 0);
  CallManager& cm = connect();
  const struct {
    bool ready;
    int result;
    bool viaServer;
  } rows[] = {{false, 0, true}, {true, 0, false}, {true, 5, true}};
  for (const auto& row : rows) {
    transport_.p2pReady = row.ready;
    transport_.p2pResult = row.result;
    transport_.vurSends.clear();
    transport_.p2pSends.clear();
    video_packet_t v;
    v.payload = "frame";
    cm.onSendVideoPacket(v);
    audio_packet_t a;
    a.payload = "voice";
    a.frameFlag = 1;
    cm.onSendAudioPacket(a);
    EXPECT_EQ(transport_.p2pSends, (std::vector<std::string>{"video", "audio"})) << row.ready << row.result;
    EXPECT_EQ(transport_.vurSends.size(), row.viaServer ? 2u : 0u) << row.ready << row.result;
  }
}

TEST_F(CallManagerTest, MutedPeersDropEveryReceivedPacketUncounted) {
  CallManager& cm = connect();
  ASSERT_EQ(set("{\"rtc.audio.mute_peers\":true}"), 0);
  ASSERT_EQ(set("{\"rtc.video.mute_peers\":true}"), 0);
  transport_.statCounts.clear();
  audio_packet_t a;
  a.uid = 9;
  a.payload = "a";
  EXPECT_EQ(cm.recvAudioPacket(a), 1);
  SAudioPacket frames;
  frames.frames.push_back(std::make_shared<SAudioFrame>());
  EXPECT_EQ(cm.recvAudioPacket(frames), 1);
  video_packet_t v;
  v.payload = "v";
  EXPECT_EQ(cm.recvVideoPacket(v), 1);
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(peers_->filtered.empty());
  EXPECT_TRUE(transport_.statCounts.empty());
}

TEST_F(CallManagerTest, EmptyOrMutedOutgoingPacketsDropBeforeCounting) {
  CallManager& cm = connect();
  transport_.statCounts.clear();
  transport_.vurSends.clear();
  audio_packet_t empty;
  empty.frameFlag = 1;
  cm.onSendAudioPacket(empty);
  video_packet_t emptyVideo;
  cm.onSendVideoPacket(emptyVideo);
  EXPECT_TRUE(transport_.statCounts.empty());
  EXPECT_TRUE(transport_.vurSends.empty());

  call_->muteLocalAudioStream(true);
  audio_packet_t voice;
  voice.payload = "x";
  voice.frameFlag = 1;
  cm.onSendAudioPacket(voice);
  std::shared_ptr<SAudioFrame> frame = std::make_shared<SAudioFrame>();
  cm.onSendAudioFrame(frame);
  EXPECT_TRUE(transport_.vurSends.empty());
  EXPECT_FALSE(cm.hasSweepTimer());
  EXPECT_TRUE(transport_.fedFrames.empty());
}

TEST_F(CallManagerTest, AudioFramesGoThroughTheAssemblerAndTheSweepTimer) {
  ASSERT_EQ(set("{\"rtc.channel_profile\":0}"), 0);
  CallManager& cm = connect();
  SAudioPacket ready;
  ready.codec = 8;
  auto f = std::make_shared<SAudioFrame>();
  f->payload = "abcd";
  ready.frames.push_back(f);
  transport_.readyPackets.push_back(ready);
  std::shared_ptr<SAudioFrame> frame = std::make_shared<SAudioFrame>();
  frame->uid = 5;
  cm.onSendAudioFrame(frame);
  EXPECT_EQ(frame->uid, 0u) << "marked as sent";
  EXPECT_EQ(transport_.fedFrames.size(), 1u);
  EXPECT_EQ(sendsOf("audio frames").size(), 1u);
  EXPECT_TRUE(cm.hasSweepTimer());
  advance(4000);
  EXPECT_EQ(transport_.sweeps, 2);
  ASSERT_EQ(set("{\"rtc.audio.enabled\":false}"), 0);
  EXPECT_FALSE(cm.hasSweepTimer());
  EXPECT_EQ(transport_.streamChanges, 1);
}

TEST_F(CallManagerTest, OutgoingCachesFollowResendAndVideo) {
  ASSERT_EQ(set("{\"rtc.video.enabled\":true}"), 0);
  call_->onClientRoleChanged(1);
  CallManager& cm = connect();
  EXPECT_EQ(transport_.audioCacheAlive, 1);
  EXPECT_EQ(transport_.videoCacheAlive, 1) << "video on in live broadcasting";
  audio_packet_t a;
  a.seq = 4;
  a.payload = "a";
  a.frameFlag = 1;
  transport_.cacheResult = 1;
  cm.onSendAudioPacket(a);
  EXPECT_TRUE(sendsOf("audio").empty()) << "the cache took it";
  transport_.cacheResult = 0;
  cm.onSendAudioPacket(a);
  EXPECT_EQ(sendsOf("audio").size(), 1u);
  ASSERT_EQ(set("{\"rtc.video.enabled\":false}"), 0);
  EXPECT_EQ(transport_.videoCacheAlive, 0);
  video_packet_t v;
  v.payload = "v";
  transport_.cached.clear();
  cm.onSendVideoPacket(v);
  EXPECT_TRUE(transport_.cached.empty()) << "no video cache in the chain";
}

// Sent video is kept for the media server's relayed requests in every
// profile, whether video was on before the join or turned on in the call,
// and dropped with video.
struct VideoCacheCase {
  const char* name;
  int profile;
  bool broadcaster;
  bool videoBeforeJoin;
};
void PrintTo(const VideoCacheCase& c, std::ostream* out) { *out << c.name; }

class SentVideoCache : public CallManagerTest, public ::testing::WithParamInterface<VideoCacheCase> {};

TEST_P(SentVideoCache, KeepsSentVideoWhileVideoIsOn) {
  const VideoCacheCase& c = GetParam();
  ASSERT_EQ(set("{\"rtc.channel_profile\":" + std::to_string(c.profile) + "}"), 0);
  if (c.videoBeforeJoin) {
    ASSERT_EQ(set("{\"rtc.video.enabled\":true}"), 0);
  }
  if (c.broadcaster) call_->onClientRoleChanged(1);
  CallManager& cm = connect();
  if (!c.videoBeforeJoin) {
    ASSERT_EQ(set("{\"rtc.video.enabled\":true}"), 0);
  }
  EXPECT_EQ(transport_.videoCacheAlive, 1);
  video_packet_t v;
  v.seq = 9;
  v.payload = "v";
  transport_.cached.clear();
  cm.onSendVideoPacket(v);
  EXPECT_EQ(transport_.cached, std::vector<std::string>{"video 9"});
  ASSERT_EQ(set("{\"rtc.video.enabled\":false}"), 0);
  EXPECT_EQ(transport_.videoCacheAlive, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SentVideoCache,
                         ::testing::Values(VideoCacheCase{"communication", 0, false, true},
                                           VideoCacheCase{"communication_video_in_call", 0, false, false},
                                           VideoCacheCase{"live_broadcaster", 1, true, true},
                                           VideoCacheCase{"live_broadcaster_video_in_call", 1, true, false}),
                         [](const ::testing::TestParamInfo<VideoCacheCase>& i) { return std::string(i.param.name); });

TEST_F(CallManagerTest, UntakenDataStreamMessagesReachTheApplication) {
  CallManager& cm = connect();
  data_stream_packet_t m;
  m.uid = 9;
  m.streamId = 3;
  m.payload = "hello";
  cm.onRecvStreamMessagePacket(m);
  EXPECT_EQ(host_.count("onStreamMessage 9 3 hello"), 1);
  peers_->filterResult = 1;
  cm.onRecvStreamMessagePacket(m);
  EXPECT_EQ(host_.count("onStreamMessage"), 1);
}

TEST_F(CallManagerTest, FirstLocalDataStreamIsTracedOncePerJoin) {
  std::vector<int> firsts;
  call_->impl().signals.firstLocalDataStream.connect(this, [&firsts](int id) { firsts.push_back(id); });
  CallManager& cm = connect();
  cm.sendStreamMessage(4, 1, "a");
  cm.sendStreamMessage(5, 2, "b");
  EXPECT_EQ(firsts, (std::vector<int>{4}));
  EXPECT_EQ(sendsOf("stream"), (std::vector<std::string>{"stream 4 a", "stream 5 b"}));
  EXPECT_EQ(log_count("TRACER: onFirstLocalDataStream streamId 4"), 1);
}

TEST_F(CallManagerTest, VideoRtcpRoutes) {
  CallManager& cm = connect();  // live broadcasting, audience
  cm.onSendVideoRtcpPacket("r", true);
  EXPECT_TRUE(sendsOf("video rtcp").empty()) << "an audience sends none";
  call_->onClientRoleChanged(1);
  call_->impl().clientRole = 1;
  cm.onSendVideoRtcpPacket("r", true);
  EXPECT_EQ(sendsOf("video rtcp").size(), 1u);
  transport_.vurBroadcasts.clear();
  cm.onSendVideoRtcpPacket(pack(bc::PVideoRtcp()), false);
  EXPECT_EQ(transport_.vurBroadcasts.size(), 1u);
  // Once a peer's RTCP came over the compatible path, ours goes there too.
  bc::PVideoRtcp rtcp;
  rtcp.payload = "fb";
  rtc_packet_t in;
  in.uid = 9;
  in.payload = pack(rtcp);
  cm.recvBroadcastPacket(in, false);
  EXPECT_EQ(seen_.back(), "rtcp 9 fb");
  transport_.vurCompat.clear();
  cm.onSendVideoRtcpPacket(pack(bc::PVideoRtcp()), false);
  EXPECT_EQ(transport_.vurCompat.size(), 1u);
}

// ---- received broadcasts -------------------------------------------------------------

broadcast_packet_t broadcastFrom(uint32_t uid, const commons::packet& payload) {
  broadcast_packet_t b;
  b.uid = uid;
  b.payload = pack(payload);
  return b;
}

TEST_F(CallManagerTest, AudienceStateQuitsOverTheCurrentPathOnlyUpdatesOverTheCompatibleOne) {
  CallManager& cm = connect();
  bc::PPeerState state;
  state.state = bc::kPeerStateAudience | bc::kPeerStateVideoEnabled;
  state.networkType = 2;
  broadcast_packet_t b = broadcastFrom(9, state);
  cm.recvBroadcastPacket3(b);
  EXPECT_TRUE(b.quit);
  EXPECT_EQ(peers_->updates, (std::vector<std::string>{"quit 9 2"}));
  peers_->updates.clear();
  rtc_packet_t compat;
  compat.uid = 9;
  compat.payload = pack(state);
  cm.recvBroadcastPacket(compat, false);
  EXPECT_EQ(peers_->updates, (std::vector<std::string>{"state 9 144", "heartbeat 9"}));
  EXPECT_EQ(seen_.back(), "network 9 2");
}

TEST_F(CallManagerTest, DispatchByKind) {
  CallManager& cm = connect();
  seen_.clear();
  bc::PVideoRtcp other;
  other.targetUid = 55;
  other.payload = "x";
  bc::PUnsupportedAudioCodec opus;
  opus.codecs = {'x'};
  bc::PUnsupportedAudioCodec none;
  bc::PNetOb netob;
  netob.text = "{}";
  commons::packet unknown(77, 3);
  const struct {
    const char* name;
    std::string payload;
    std::vector<std::string> updates;
  } rows[] = {
      {"mute audio", pack(bc::PMuteAudio()), {"mute audio 9 true", "heartbeat 9"}},
      {"unmute audio", pack(bc::PUnmuteAudio()), {"mute audio 9 false", "heartbeat 9"}},
      {"mute video", pack(bc::PMuteVideo()), {"mute video 9 true", "heartbeat 9"}},
      {"unmute video", pack(bc::PUnmuteVideo()), {"mute video 9 false", "heartbeat 9"}},
      {"rtcp for another uid", pack(other), {"heartbeat 9"}},
      {"quit", pack(bc::PQuit()), {"quit 9 0"}},
      {"netob", pack(netob), {"heartbeat 9"}},
      {"empty codec list", pack(none), {"heartbeat 9"}},
      {"opus", pack(opus), {"heartbeat 9"}},
      {"unknown kind", pack(unknown), {}},
  };
  for (const auto& row : rows) {
    peers_->updates.clear();
    rtc_packet_t p;
    p.uid = 9;
    p.payload = row.payload;
    cm.recvBroadcastPacket(p, false);
    EXPECT_EQ(peers_->updates, row.updates) << row.name;
  }
  EXPECT_EQ(seen_, (std::vector<std::string>{"web peer", "codec OPUS"})) << "only the non-empty list acts";
}

TEST_F(CallManagerTest, SilentAudioRoundTripAndAnotherUsersAudioIsDropped) {
  call_->onClientRoleChanged(1);
  CallManager& cm = connect();
  seen_.clear();
  audio_packet_t silence;
  silence.seq = 21;
  silence.codec = 4;
  silence.mediaTs = 0xA1B2C3D4;
  silence.payload = "quiet";
  silence.frameFlag = 0;
  cm.onSendAudioPacket(silence);
  EXPECT_EQ(silence.payload, "quiet") << "moved back after sending";
  ASSERT_EQ(transport_.vurBroadcasts.size(), 2u) << "the state at link up, then the silence";
  broadcast_packet_t sent = transport_.vurBroadcasts.back();
  EXPECT_EQ(sent.payload.size(), 6u + 4 + 4 + 2 + 2 + 2 + 1 + 4 + 2 + 5);
  EXPECT_EQ(sent.audienceFlag, 0);

  // The same bytes from uid 7's peer 9 name uid 7: dropped.
  broadcast_packet_t forged = sent;
  forged.uid = 9;
  peers_->updates.clear();
  cm.recvBroadcastPacket3(forged);
  EXPECT_EQ(log_count("[cm] silent audio of uid 7 broadcast by 9 dropped"), 1);
  EXPECT_TRUE(peers_->updates.empty());
  EXPECT_TRUE(seen_.empty());

  protocol::PAudioData_v2 own;
  own.uid = 9;
  own.seq = 3;
  own.payload = "hush";
  own.len = 4 + 7;
  broadcast_packet_t b = broadcastFrom(9, own);
  b.recvTs = 4242;
  cm.recvBroadcastPacket3(b);
  EXPECT_EQ(seen_, (std::vector<std::string>{"engine audio 9 hush"}));
  EXPECT_EQ(peers_->updates, (std::vector<std::string>{"heartbeat 9"}));
}

TEST_F(CallManagerTest, ShortAndInconsistentBroadcastsAreDropped) {
  CallManager& cm = connect();
  protocol::PAudioData_v2 data;
  data.uid = 9;
  data.payload = "hush";
  const std::string whole = pack(data);
  bc::PPeerState state;
  const std::string stateBytes = pack(state);
  for (const std::string& bytes : {whole, stateBytes}) {
    for (size_t n = 0; n < bytes.size(); ++n) {
      peers_->updates.clear();
      seen_.clear();
      // A copy of exactly n bytes: any read past it is caught by ASan.
      std::unique_ptr<char[]> heap(new char[n ? n : 1]);
      std::memcpy(heap.get(), bytes.data(), n);
      broadcast_packet_t b;
      b.uid = 9;
      b.payload.assign(heap.get(), n);
      cm.recvBroadcastPacket3(b);
      rtc_packet_t c;
      c.uid = 9;
      c.payload.assign(heap.get(), n);
      cm.recvBroadcastPacket(c, false);
      EXPECT_TRUE(peers_->updates.empty()) << n;
      EXPECT_TRUE(seen_.empty()) << n;
    }
  }
  // A header shorter than its own fields: read within the header's length.
  std::string cut = whole;
  const uint16_t ten = 10;
  std::memcpy(&cut[0], &ten, 2);
  broadcast_packet_t b;
  b.uid = 9;
  b.payload = cut;
  peers_->updates.clear();
  cm.recvBroadcastPacket3(b);
  EXPECT_TRUE(peers_->updates.empty());
  EXPECT_TRUE(seen_.empty());
  // Every one of them is outside input anyone can repeat: one line a
  // second, the next with the count of those left unwritten.
  const auto lines = [this] {
    return log_count("incomplete packet: length=") + log_count("packet length is too small: expected=") +
           log_count("[cm] short silent audio broadcast from 9");
  };
  EXPECT_EQ(lines(), 1);
  advance(1000);
  cm.recvBroadcastPacket3(b);
  EXPECT_EQ(lines(), 2);
  const size_t refused = 2 * (whole.size() + stateBytes.size()) + 1;
  EXPECT_EQ(log_count("[cm] short silent audio broadcast from 9 (" + std::to_string(refused - 1) +
                      " more dropped since the last line)"),
            1);
}

// ---- modes ---------------------------------------------------------------------------

// A web user's video (flag bit 3) switches a communication call to unified
// mode before the rest of its chain takes it, so it already goes the
// unified path; but only a known user's packet, decrypted in an encrypted
// call: a copy with the bit flipped that fails the cipher or names nobody
// switches nothing.
TEST_F(CallManagerTest, WebPeerVideoSwitchesACommunicationCallToUnifiedMode) {
  struct Row {
    const char* name;
    bool encrypted;
    bool known;
    const char* payload;
    bool switches;
    bool delivered;  // reaches the peer manager and the engine
  };
  const Row rows[] = {
      {"a user's packet in a clear call", false, true, "v", true, true},
      {"a packet of nobody announced", false, false, "v", false, true},
      {"a user's packet that decrypts", true, true, "sealed:v", true, true},
      {"a user's packet that fails the cipher", true, true, "v", false, false},
      {"a packet of nobody announced that decrypts", true, false, "sealed:v", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    call_.reset();
    call_.reset(new CallContext(host_, dir_));
    ASSERT_EQ(set("{\"rtc.channel_profile\":0}"), 0);
    if (r.encrypted) {
      ASSERT_EQ(set("{\"rtc.encryption.master_key\":\"k\"}"), 0);
    }
    CallManager& cm = connect();
    peers_->peerCount = r.known ? 1 : 0;
    EXPECT_EQ(transport_.bitrateAlive, 0);
    video_packet_t v;
    v.uid = 9;
    v.payload = r.payload;
    v.videoFlag = 0x08;
    seen_.clear();
    cm.onRecvVideoPacket(v);
    EXPECT_EQ(call_->impl().unifiedMode, r.switches);
    EXPECT_EQ(transport_.bitrateAlive, r.switches ? 1 : 0) << "re-initialised for unified mode";
    std::vector<std::string> expected;
    if (r.switches) expected.push_back("applyVideoProfile");
    if (r.delivered) expected.push_back("engine video 9");
    EXPECT_EQ(seen_, expected) << "switched before the packet is filtered";
    EXPECT_EQ(v.payload, r.delivered ? "v" : r.payload) << "opened once";
    if (!r.switches) continue;
    cm.checkUnifiedCommunicationMode();
    EXPECT_FALSE(call_->impl().unifiedMode) << "no peer needs it";
    EXPECT_EQ(transport_.bitrateAlive, 0);
  }
}

TEST_F(CallManagerTest, CapabilityFallBackToCommunication) {
  CallManager& cm = connect();
  ASSERT_EQ(cm.p2pController(), nullptr);
  CapabilityMap map;
  map[capability::kCapabilityCommunication] = {capability::CapabilityItem{0, "c"}};
  call_->impl().signals.capabilitiesChanged.emit(map);
  EXPECT_EQ(log_count("[cm] onCapabilitiesChanged: Fall back to communication"), 1);
  EXPECT_EQ(call_->parameters().misc.channelProfile.value(), 0);
  EXPECT_NE(cm.p2pController(), nullptr);
  EXPECT_EQ(log_count("[cm] request in-call address with flag 2"), 2) << "set-up and fall-back";
}

TEST_F(CallManagerTest, CapabilityFallBackRefusals) {
  ASSERT_EQ(set("{\"rtc.allow_communication_fallback\":false}"), 0);
  connect();
  CapabilityMap map;
  map[capability::kCapabilityCommunication] = {capability::CapabilityItem{0, "c"}};
  call_->impl().signals.capabilitiesChanged.emit(map);
  EXPECT_EQ(log_count("Do not fallback for Broadcasting mode"), 1);
  ASSERT_EQ(set("{\"rtc.allow_communication_fallback\":true}"), 0);
  map[capability::kCapabilityCommunication] = {capability::CapabilityItem{0, "c"}, capability::CapabilityItem{1, "u"}};
  call_->impl().signals.capabilitiesChanged.emit(map);
  map[capability::kCapabilityCommunication].clear();
  call_->impl().signals.capabilitiesChanged.emit(map);
  EXPECT_EQ(log_count("No communication capability!"), 1);
  EXPECT_EQ(call_->parameters().misc.channelProfile.value(), 1);
}

TEST_F(CallManagerTest, EncryptionThatFailsToStartIsDropped) {
  transport_.encryptionInitialized = false;
  ASSERT_EQ(set("{\"rtc.encryption.master_key\":\"k\"}"), 0);
  connect();
  EXPECT_EQ(transport_.encryptionsMade, 1);
  EXPECT_EQ(transport_.encryptionsAlive, 0);
}

TEST_F(CallManagerTest, EchoTestConnectsAndStops) {
  CallServiceCreators creators;
  fake_call::addFakeCallTransport(creators, transport_);
  int reporters = 0;
  creators.callReporter = [&reporters](CallContext&) {
    ++reporters;
    return std::unique_ptr<ICallReporter>();
  };
  installCallServiceCreators(creators);
  int finds = 0, lefts = 0;
  call_->impl().signals.findVurRequested.connect(this, [&finds]() { ++finds; });
  call_->impl().signals.callLeft.connect(this, [&lefts]() { ++lefts; });
  ASSERT_EQ(call_->startEchoTest(), 0);
  EXPECT_EQ(finds, 1);
  EXPECT_EQ(call_->getConnectionState(), 2);
  ASSERT_EQ(call_->stopEchoTest(), 0);
  EXPECT_EQ(lefts, 1);
  EXPECT_EQ(changes_, (std::vector<StateChange>{{1, 2, 0, 0}, {2, 1, 5, 0}}));
  EXPECT_EQ(reporters, 0) << "the echo test reports nothing";
}

}  // namespace
}  // namespace rtc
}  // namespace tavro

namespace tavro {
namespace rtc {
namespace {

std::string peerStateBytes(uint32_t flags, uint8_t networkType) {
  const unsigned char head[] = {0x0c, 0x00, 0x00, 0x00, 0x02, 0x00};
  std::string out(reinterpret_cast<const char*>(head), sizeof head);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((flags >> (8 * i)) & 0xFF));
  out.push_back(static_cast<char>(networkType));
  out.push_back('\0');
  return out;
}

TEST_F(CallManagerTest, SelfStateFlagsFollowTheLocalSettings) {
  ASSERT_EQ(set("{\"rtc.channel_profile\":0}"), 0);
  ASSERT_EQ(set("{\"rtc.video.capture\":false}"), 0);
  host_.networkType = 2;
  CallManager& cm = connect();
  auto sentState = [&]() {
    transport_.vurBroadcasts.clear();
    cm.broadcastSelfState();
    EXPECT_EQ(transport_.vurBroadcasts.size(), 1u);
    return transport_.vurBroadcasts.empty() ? std::string() : transport_.vurBroadcasts.back().payload;
  };
  EXPECT_EQ(sentState(), peerStateBytes(0, 2));
  const struct {
    const char* name;
    std::function<void()> on, off;
    uint32_t flag;
  } rows[] = {
      {"audio muted", [&] { call_->muteLocalAudioStream(true); }, [&] { call_->muteLocalAudioStream(false); }, 0x1},
      {"video muted", [&] { call_->muteLocalVideoStream(true); }, [&] { call_->muteLocalVideoStream(false); }, 0x2},
      {"video enabled", [&] { set("{\"rtc.video.enabled\":true}"); }, [&] { set("{\"rtc.video.enabled\":false}"); },
       0x10},
      {"unified", [&] { set("{\"rtc.force_unified_communication_mode\":true}"); },
       [&] { set("{\"rtc.force_unified_communication_mode\":false}"); }, 0x220},
      {"capture", [&] { set("{\"rtc.video.capture\":true}"); }, [&] { set("{\"rtc.video.capture\":false}"); }, 0x100},
  };
  for (const auto& row : rows) {
    row.on();
    EXPECT_EQ(sentState(), peerStateBytes(row.flag, 2)) << row.name;
    row.off();
    EXPECT_EQ(sentState(), peerStateBytes(0, 2)) << row.name;
  }
  // An audience of live broadcasting within its grace period: bit 7, sent
  // with the broadcast's flag set.
  cJSON* one = cJSON_CreateNumber(1);
  call_->parameters().misc.channelProfile.base::ParameterHelper<int>::onSetParameter("rtc.channel_profile", one);
  cJSON_Delete(one);
  call_->impl().signals.clientRoleChanged.emit(1, 2);
  call_->impl().clientRole = 2;
  EXPECT_EQ(sentState(), peerStateBytes(0x80, 2));
  EXPECT_EQ(transport_.vurBroadcasts.back().audienceFlag, 1);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro

namespace tavro {
namespace rtc {
namespace {

// Refuses sent video; cuts sent audio to its first two bytes.
class ScriptedPacketObserver : public IPacketObserver {
 public:
  bool onSendAudioPacket(Packet& p) override {
    if (p.size > 2) p.size = 2;
    return true;
  }
  bool onSendVideoPacket(Packet&) override { return false; }
  bool onReceiveAudioPacket(Packet&) override { return true; }
  bool onReceiveVideoPacket(Packet&) override { return true; }
};

class CountingReporter : public ICallReporter {
 public:
  void incEventCounter(int, int) override {}
  void setEventCounter(int id, int value) override { counters[id] = static_cast<unsigned>(value); }
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats&) override { return 0; }
  int sendExternalOmbrisCounters(const protocol::CmdReportOmbrisCounters&) override { return 0; }
  void sendRecordingOmbrisEvents(const protocol::CmdRecordingEventReportOmbris&) override {}
  int sendDeviceStatChange(const std::string&, const std::string&, int, int) override { return 0; }
  int sendCameraInfo(const std::vector<media::IChatEngineObserver::_tagCameraInfo>&) override { return 0; }
  void reportVqcStat(const protocol::PVqcStat&) override {}
  void reportVideoInitialOptions(const protocol::PVideoInitialOptions&) override {}
  void reportTimeConsumption(const char*, int, unsigned) override {}
  std::map<int, unsigned> counters;
};

TEST_F(CallManagerTest, PacketObserverTakesRewritesAndCountsAcrossThreads) {
  ScriptedPacketObserver observer;
  host_.packetObserver = &observer;
  CallManager& cm = connect();
  IPacketObserverFilter* packets = cm.getPacketObserverFilter();
  IFrameObserverFilter* frames = cm.getFrameObserverFilter();
  ASSERT_NE(packets, nullptr);
  ASSERT_NE(frames, nullptr);

  video_packet_t sentVideo;
  sentVideo.payload = "frame";
  EXPECT_EQ(packets->onFilterVideoPacket(sentVideo), 1) << "the observer stops sent video";
  audio_packet_t sentAudio;
  sentAudio.payload = "voice";
  sentAudio.frameFlag = 1;
  sentAudio.length = 5;
  EXPECT_EQ(packets->onFilterAudioPacket(sentAudio), 0);
  EXPECT_EQ(sentAudio.payload, "vo");
  EXPECT_EQ(sentAudio.length, 2) << "the sent length follows the new size";
  audio_packet_t silence;
  silence.payload = "quiet";
  EXPECT_EQ(packets->onFilterAudioPacket(silence), 0);
  EXPECT_EQ(silence.payload, "quiet") << "silence passes untouched";
  SAudioFrame frame;
  frame.uid = 9;
  frame.payload = "f";
  EXPECT_EQ(frames->onFilterAudioFrame(frame), 0);
  EXPECT_EQ(frame.observed, 1);

  // The adapter's threads count while the worker reports.
  auto* filter = static_cast<CallManager::PacketObserverFilter*>(packets);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([filter] {
      for (int i = 0; i < 10000; ++i) {
        video_packet_t v;
        v.uid = 9;
        v.payload = "v";
        filter->onFilterVideoPacket(v);
      }
    });
  for (std::thread& t : threads) t.join();
  CountingReporter reporter;
  packets->reportStats(&reporter);
  EXPECT_EQ(reporter.counters[CallManager::kReceivedVideoPassed], 40000u);
  EXPECT_EQ(reporter.counters[CallManager::kSentVideoTaken], 1u);
  EXPECT_EQ(reporter.counters[CallManager::kSentAudioPassed], 1u);
  EXPECT_EQ(reporter.counters[CallManager::kReceivedAudioPassed], 0u) << "silence is not counted";
  packets->reportStats(&reporter);
  EXPECT_EQ(reporter.counters[CallManager::kReceivedVideoPassed], 0u) << "reset by the report";
  frames->reportFrameStats(&reporter);
  EXPECT_EQ(reporter.counters[CallManager::kReceivedFramePassed], 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro

namespace tavro {
namespace rtc {
namespace {

class NullMetadataObserver : public IMetadataObserver {
 public:
  int getMaxMetadataSize() override { return 0; }
  bool onReadyToSendMetadata(Metadata&) override { return false; }
  void onMetadataReceived(const Metadata&) override {}
};

class RecordingTransportObserver : public IRtcAvTransportPacketInfoObserver {
 public:
  void onVideoTransportPacketInfo(const video_transport_packet_info& i) override {
    seen.push_back("video " + std::to_string(i.uid) + " " + std::to_string(i.ts));
  }
  void onAudioTransportPacketInfo(const audio_transport_packet_info& i) override {
    seen.push_back("audio " + std::to_string(i.uid) + " " + std::to_string(i.ts));
  }
  std::vector<std::string> seen;
};

TEST_F(CallManagerTest, MetadataAndTransportObserversAreTakenAtReinitialisation) {
  NullMetadataObserver metadata;
  RecordingTransportObserver transport;
  host_.metadataObserver = &metadata;
  host_.transportObserver = &transport;
  CallManager& cm = connect();
  ASSERT_NE(cm.getMetadataObserverManager(), nullptr);
  EXPECT_EQ(cm.getMetadataObserverManager()->getMetadataObserver(), &metadata);
  ASSERT_NE(cm.getAvTransportPacketFilter(), nullptr);
  video_packet_t v;
  v.uid = 9;
  v.payload = std::string("\x80\x60\x00\x01\x00\x00\x01\x02", 8);
  audio_packet_t a;
  a.uid = 9;
  a.mediaTs = 77;
  EXPECT_EQ(cm.getAvTransportPacketFilter()->onFilterVideoPacket(v), 0);
  EXPECT_EQ(cm.getAvTransportPacketFilter()->onFilterAudioPacket(a), 0);
  EXPECT_EQ(transport.seen, (std::vector<std::string>{"video 9 258", "audio 9 77"}))
      << "payload bytes 4 to 7 read big-endian";
}

TEST_F(CallManagerTest, NetworkChangeIsSignalledBroadcastAndReported) {
  base::NetworkMonitor monitor{base::NetworkMonitorHost()};
  host_.networkMonitor = &monitor;
  std::vector<int> changes;
  call_->impl().signals.networkChanged.connect(this, [&changes](bool, int o, int n) {
    changes.push_back(o);
    changes.push_back(n);
  });
  CallServiceCreators creators;
  fake_call::addFakeCallTransport(creators, transport_);
  CountingReporter* reporter = nullptr;
  creators.callReporter = [&reporter](CallContext&) {
    reporter = new CountingReporter();
    return std::unique_ptr<ICallReporter>(reporter);
  };
  installCallServiceCreators(creators);
  ASSERT_EQ(set("{\"rtc.channel_profile\":0}"), 0);
  CallManager& cm = connect();
  ASSERT_NE(reporter, nullptr) << "a call has a reporter";
  EXPECT_EQ(cm.getCallReporter(), reporter);
  transport_.vurBroadcasts.clear();
  monitor.networkChangedSignal.emit(true, 1, 2);
  EXPECT_EQ(changes, (std::vector<int>{1, 2}));
  EXPECT_EQ(reporter->counters[72], 2u);
  EXPECT_EQ(transport_.vurBroadcasts.size(), 1u) << "the state goes out again";
  EXPECT_EQ(log_count("[cm] request in-call address with flag 2"), 2) << "with a peer-to-peer controller";
}

}  // namespace
}  // namespace rtc
}  // namespace tavro

namespace tavro {
namespace rtc {
namespace {

TEST_F(CallManagerTest, ServerSideClientTypesNeverBroadcastAndMarkWebPeersUnified) {
  ASSERT_EQ(set("{\"rtc.channel_profile\":0}"), 0);
  CallManager& cm = connect();
  const struct {
    int clientType;
    bool allowed;
  } rows[] = {{1, true}, {3, false}, {10, false}, {2, true}};
  for (const auto& row : rows) {
    ASSERT_EQ(set("{\"rtc.client_type\":" + std::to_string(row.clientType) + "}"), 0);
    EXPECT_EQ(cm.isAllowedBroadcastSelfState(), row.allowed) << row.clientType;
  }
  ASSERT_EQ(set("{\"rtc.client_type\":3}"), 0);
  bc::PUnsupportedVideoCodec codecs;
  codecs.codecs = {'V'};
  rtc_packet_t p;
  p.uid = 9;
  p.payload = pack(codecs);
  seen_.clear();
  cm.recvBroadcastPacket(p, false);
  EXPECT_EQ(peers_->updates, (std::vector<std::string>{"unified 9", "heartbeat 9"}));
  EXPECT_TRUE(call_->impl().unifiedMode) << "a web user switches the communication call to unified mode";
  EXPECT_EQ(seen_.front(), "web peer");
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
