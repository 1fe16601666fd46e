// The local data set: subscriptions from the call's parameters, its text,
// its version; and the mutes noted while a client-role change is pending.
#include <gtest/gtest.h>

#include <string>

#include "rtc_sdk/src/call/sync_data_set.h"
#include "rtc_sdk/src/call/sync_local_data_set.h"
#include "tests/support/call/fake_call_state_reader.h"
#include "tests/support/call/fake_vur_peer_table.h"

namespace {

using tavro::rtc::MediaSessionSignals;
using tavro::rtc::SyncDataSet;
using tavro::rtc::SyncLocalDataSet;
using tavro::rtc::fake_call::FakeCallStateReader;
using tavro::rtc::fake_call::FakeVurPeerTable;

class Counter : public sigslot::has_slots<> {
 public:
  void onChanged() { ++changes; }
  int changes = 0;
};

class DataSetTest : public ::testing::Test {
 protected:
  DataSetTest() {
    call_.setBool("rtc.audio.enabled", true);
    call_.setBool("rtc.video.enabled", true);
    call_.setInt("rtc.video.set_remote_default_video_stream_type", 1);
    signals_.dataSetChanged.connect(&counter_, &Counter::onChanged);
  }

  FakeCallStateReader call_;
  FakeVurPeerTable peers_;
  MediaSessionSignals signals_;
  Counter counter_;
};

TEST_F(DataSetTest, SubscriptionsFromParameters) {
  struct Case {
    const char* name;
    const char* boolKey;  // set to true on top of audio and video enabled
    int streamType;
    uint32_t subscribed, defaults;
  } cases[] = {
      {"audio and low video", nullptr, 1, 3, 3},
      {"high video", nullptr, 0, 5, 5},
      {"default mute of audio", "rtc.audio.set_default_mute_peers", 1, 3, 2},
      {"default mute of video", "rtc.video.set_default_mute_peers", 0, 5, 1},
      {"video mute peers", "rtc.video.mute_peers", 1, 1, 1},
      {"video mute peers, high", "rtc.video.mute_peers", 0, 1, 1},
      {"audio paused", "rtc.audio.paused", 1, 2, 2},
      {"audio mute peers", "rtc.audio.mute_peers", 0, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCallStateReader call = call_;
    call.setInt("rtc.video.set_remote_default_video_stream_type", c.streamType);
    if (c.boolKey) call.setBool(c.boolKey, true);
    SyncDataSet ds(call, peers_, signals_);
    EXPECT_EQ(ds.calcSubscribedStreams(), c.subscribed);
    EXPECT_EQ(ds.calcDefaultSubscribedStreams(ds.calcSubscribedStreams()), c.defaults);
    EXPECT_EQ(ds.subscribedStreams(), c.subscribed);
    EXPECT_EQ(ds.defaultSubscribedStreams(), c.defaults);
    EXPECT_EQ(ds.version(), 1u);
  }
  FakeCallStateReader off;
  SyncDataSet none(off, peers_, signals_);
  EXPECT_EQ(none.calcSubscribedStreams(), 0u);
  EXPECT_EQ(counter_.changes, 0);
}

TEST_F(DataSetTest, DatasetText) {
  struct Case {
    const char* name;
    bool channelProfileSet;
    bool peersAnswer;
    std::unordered_map<uint32_t, uint32_t> subscriptions;
    std::string text;
    uint32_t flags;
  } cases[] = {
      {"default only", false, false, {}, "{\"streamType\":5}", 1},
      {"peers like the default", false, true, {{7, 5}, {8, 5}}, "{\"streamType\":5}", 1},
      {"client role", true, false, {}, "{\"streamType\":5,\"clientRole\":2}", 3},
      {"a differing peer", true, true, {{7, 5}, {9, 1}}, "{\"streamType\":5,\"clientRole\":2,\"peers\":[[9,1]]}", 7},
      {"peer without role", false, true, {{4000000000u, 0}}, "{\"streamType\":5,\"peers\":[[4000000000,0]]}", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call_.setInt("rtc.video.set_remote_default_video_stream_type", 0);
    call_.setInt("rtc.user_set_channel_profile", c.channelProfileSet ? 1 : 0);
    call_.role = 2;
    peers_.answersSubscriptions = c.peersAnswer;
    peers_.subscriptions = c.subscriptions;
    SyncDataSet ds(call_, peers_, signals_);
    uint32_t flags = 0;
    EXPECT_EQ(ds.generateDataset(&flags), c.text);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(ds.generateDataset(nullptr), c.text);
    EXPECT_EQ(ds.hasPeerSubscriptions(), c.peersAnswer);
  }
}

TEST_F(DataSetTest, Versions) {
  SyncDataSet ds(call_, peers_, signals_);
  // Unchanged parameters keep the version.
  ds.updateSubscribedStreams();
  EXPECT_EQ(ds.version(), 1u);
  EXPECT_EQ(counter_.changes, 0);
  // A change raises it once.
  call_.setBool("rtc.audio.set_default_mute_peers", true);
  ds.updateSubscribedStreams();
  EXPECT_EQ(ds.version(), 2u);
  EXPECT_EQ(ds.defaultSubscribedStreams(), 2u);
  EXPECT_EQ(counter_.changes, 1);
  ds.updateSubscribedStreams();
  EXPECT_EQ(ds.version(), 2u);
  ds.incVersion();
  EXPECT_EQ(ds.version(), 3u);
  EXPECT_EQ(counter_.changes, 2);
  ds.setVersion(7);
  EXPECT_EQ(ds.version(), 8u);
  EXPECT_EQ(counter_.changes, 3);
  // clear: version 1 with fresh subscriptions, nothing emitted.
  call_.setBool("rtc.audio.enabled", false);
  ds.clear();
  EXPECT_EQ(ds.version(), 1u);
  EXPECT_EQ(ds.subscribedStreams(), 2u);
  EXPECT_EQ(counter_.changes, 3);
}

TEST_F(DataSetTest, LocalMutesCountOnlyDuringARoleChange) {
  SyncLocalDataSet local(signals_);
  signals_.localAudioMute(true);
  signals_.localVideoMute(false);
  EXPECT_FALSE(local.audioMutedDuringChange());
  EXPECT_FALSE(local.videoMutedDuringChange());

  local.startClientRoleChange();
  signals_.localAudioMute(false);
  EXPECT_TRUE(local.audioMutedDuringChange());
  EXPECT_FALSE(local.videoMutedDuringChange());
  signals_.localVideoMute(true);
  EXPECT_TRUE(local.videoMutedDuringChange());

  local.stopClientRoleChange();
  EXPECT_FALSE(local.audioMutedDuringChange());
  EXPECT_FALSE(local.videoMutedDuringChange());
  EXPECT_FALSE(local.clientRoleChangePending());
  signals_.localAudioMute(true);
  EXPECT_FALSE(local.audioMutedDuringChange());
}

TEST_F(DataSetTest, LocalDataSetGoneBeforeTheSignals) {
  {
    SyncLocalDataSet local(signals_);
    local.startClientRoleChange();
  }
  signals_.localAudioMute(true);
  signals_.localVideoMute(true);
}

}  // namespace
