// The user table over real players and coding modules: creation on the
// first packet with the defaults set before, per-user controls, unknown
// users, expiry and removal; receive calls during a playout pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer_users.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "modules/audio_coding/main/acm2/audio_coding_module_impl.h"
#include "modules/utility/interface/audio_frame.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_remote_audio_state.h"
#include "media_engine/test_signals.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::kL16Wb;

class OutputMixerUsersTest : public ::testing::Test {
 protected:
  OutputMixerUsersTest()
      : clock_(1000000), users_([this](uint32_t uid) {
          return std::unique_ptr<AudioPlayer>(new AudioPlayer(&context_, uid, &files_, &clock_));
        }) {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    users_.SetStateObserver(&states_);
  }
  int Packet(uint32_t uid, uint8_t level = 40) {
    std::vector<uint8_t> payload(320, 0);
    return users_.OnReceivedPacket(uid, payload.data(), 320, kL16Wb, ts_ += 160, seq_++, level, 0);
  }
  // A packet of `ms` of L16 samples all `value`, on the user's own timeline.
  int Tone(uint32_t uid, int16_t value, int ms) {
    const int samples = 16 * ms;
    std::vector<uint8_t> payload(2 * static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
      payload[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
      payload[2 * i + 1] = static_cast<uint8_t>(value & 0xff);
    }
    Line& line = lines_[uid];
    const int pushed = users_.OnReceivedPacket(uid, payload.data(), static_cast<uint16_t>(payload.size()), kL16Wb,
                                               line.ts, line.seq++, 40, 0);
    line.ts += static_cast<uint32_t>(samples);
    return pushed;
  }
  // Runs calls while a playout pass holds the table (at most 5 s); apply:
  // the step's start, which applies what was queued. False if a call waited
  // the pass out.
  bool DuringPass(bool apply, const std::function<void()>& calls) {
    std::promise<void> held, done;
    std::future<void> finished = done.get_future();
    bool waited_out = false;
    std::thread playout([&] {
      std::lock_guard<std::recursive_mutex> lock(users_.lock());
      held.set_value();
      waited_out = finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
      if (apply) users_.ApplyQueued();
    });
    held.get_future().wait();
    calls();
    done.set_value();
    playout.join();
    return !waited_out;
  }

  SimulatedClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  tavro::me_test::RecordingFileObserver files_;
  tavro::me_test::RecordingRemoteAudioState states_;
  OutputMixerUsers users_;
  uint32_t ts_ = 0;
  uint16_t seq_ = 0;
  struct Line {
    uint32_t ts = 0;
    uint16_t seq = 0;
  };
  std::map<uint32_t, Line> lines_;
};

TEST_F(OutputMixerUsersTest, NewPlayersTakeTheDefaultsAndAreKeptInUidOrder) {
  EXPECT_EQ(0, users_.SetMinimumPlayoutDelay(0, 300));
  EXPECT_EQ(0, users_.SetAudioRouting(2));
  EXPECT_EQ(0, users_.SetDtxMode(1));
  EXPECT_EQ(0, Packet(7, 50));
  EXPECT_EQ(0, Packet(3));
  EXPECT_EQ(0, Packet(7));

  std::vector<uint32_t> order;
  for (const auto& p : users_.players()) order.push_back(p.first);
  EXPECT_EQ((std::vector<uint32_t>{3, 7}), order);
  const AudioPlayer& seven = *users_.players().at(7);
  EXPECT_EQ(300, seven.minimumDelay());
  EXPECT_EQ(10000, seven.maximumDelay());
  EXPECT_EQ(1, seven.dtxMode());
  EXPECT_EQ(40, seven.level()) << "every packet stores its level byte";
  EXPECT_EQ((std::vector<std::pair<unsigned int, int>>{{7, 0}, {3, 0}}), states_.changes);
  EXPECT_EQ(1, files_.asked(7));

  EXPECT_EQ(0, users_.SetMinimumPlayoutDelay(7, 120));
  EXPECT_EQ(120, users_.players().at(7)->minimumDelay());
  EXPECT_EQ(300, users_.players().at(3)->minimumDelay());
  EXPECT_EQ(300, users_.defaultMinimumDelay());
}

TEST_F(OutputMixerUsersTest, OperationsOnAUserWithoutPacketsFailAndCreateNothing) {
  ASSERT_EQ(0, Packet(3));
  uint32_t timestamp = 0;
  int64_t last = 0;
  int value = 0;
  uint32_t s = 0, f = 0;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"maximum delay", [&] { return users_.SetMaximumPlayoutDelay(9, 500); }},
      {"minimum delay", [&] { return users_.SetMinimumPlayoutDelay(9, 50); }},
      {"initial delay", [&] { return users_.SetInitialPlayoutDelay(9, 50); }},
      {"jitter info", [&] { return users_.SetExternalJitterInfo(9, 50, true); }},
      {"playout timestamp", [&] { return users_.GetPlayoutTimestamp(9, timestamp); }},
      {"last packet", [&] { return users_.GetLastPacketTime(9, last); }},
      {"user delay", [&] { return users_.GetUserDelayValue(9, value); }},
      {"ntp", [&] { return users_.GetNTP(9, s, f); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(-1, c.second());
  }
  users_.SetUserPlayoutVolume(9, 50);
  users_.SetUserReceiverOption(9, true);
  users_.NotifyUserReceiver(9);
  EXPECT_EQ(0, users_.SetFraming(9, 480, 1, 0));
  EXPECT_EQ(1u, users_.size());
  EXPECT_FALSE(users_.HasUser(9));
  EXPECT_EQ(0, files_.asked(9));

  EXPECT_EQ(0, users_.GetUserDelayValue(3, value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(0, users_.GetLastPacketTime(3, last));
  EXPECT_EQ(clock_.TimeInMilliseconds(), last);
}

TEST_F(OutputMixerUsersTest, ReceiverOptionAndNoticesReachOnlyTheNamedUsersCodingModule) {
  ASSERT_EQ(0, Packet(3));
  ASSERT_EQ(0, Packet(7));
  auto acm = [&](uint32_t uid) {
    return static_cast<const acm2::AudioCodingModuleImpl*>(users_.players().at(uid)->codingModule());
  };
  users_.SetUserReceiverOption(7, true);
  EXPECT_TRUE(acm(7)->receiverOption());
  EXPECT_FALSE(acm(3)->receiverOption());
  users_.SetUserReceiverOption(7, false);
  EXPECT_FALSE(acm(7)->receiverOption());

  users_.NotifyUserReceiver(3);
  EXPECT_EQ(1, acm(3)->receiverNotice());
  EXPECT_EQ(1, acm(3)->receiverNotices());
  EXPECT_EQ(0, acm(7)->receiverNotices());
  users_.NotifyAllUserReceivers();
  EXPECT_EQ(2, acm(3)->receiverNotices());
  EXPECT_EQ(1, acm(7)->receiverNotices());
  EXPECT_EQ(1, acm(7)->receiverNotice());
}

TEST_F(OutputMixerUsersTest, PlayoutVolumeIsLimitedToUnity) {
  ASSERT_EQ(0, Packet(3));
  for (auto row : {std::make_pair(150, 1.0f), std::make_pair(100, 1.0f),
                   std::make_pair(30, 0.3f)}) {
    users_.SetUserPlayoutVolume(3, row.first);
    EXPECT_FLOAT_EQ(row.second, users_.players().at(3)->gain()) << row.first;
  }
}

TEST_F(OutputMixerUsersTest, SilentUsersAreRemovedWithANoticeAndRemovalStopsTheirFiles) {
  ASSERT_EQ(0, Packet(3));
  clock_.AdvanceMs(10000);
  ASSERT_EQ(0, Packet(7));
  states_.changes.clear();
  clock_.AdvanceMs(5001);
  users_.RemoveExpired();
  EXPECT_FALSE(users_.HasUser(3));
  EXPECT_TRUE(users_.HasUser(7));
  EXPECT_EQ((std::vector<std::pair<unsigned int, int>>{{3, 1}}), states_.changes);
  EXPECT_EQ((std::vector<std::string>{"startAudioRecord", "stopAudioRecord"}),
            files_.file(3)->events);

  users_.RemoveAllUsers();
  EXPECT_EQ(0u, users_.size());
  EXPECT_EQ((std::vector<std::string>{"startAudioRecord", "stopAudioRecord"}),
            files_.file(7)->events);
}

// The playout step holds the table's lock over every user's decode (at 200
// users most of each 10 ms): the packet thread and the service thread must
// not wait that out, and nothing they brought may be lost or reordered.
TEST_F(OutputMixerUsersTest, ReceiveCallsDuringAPlayoutPassAreQueuedInOrderNotWaitedFor) {
  ASSERT_EQ(0, Packet(3));
  const bool none_waited = DuringPass(true, [&] {
    EXPECT_EQ(0, Packet(7, 10));
    EXPECT_EQ(0, users_.SetFraming(7, 480, 1, 0));
    EXPECT_EQ(0, Packet(7, 20));
    EXPECT_EQ(0, Packet(3, 30));
    EXPECT_EQ(0, users_.SetExternalJitterInfo(7, 50, true));
    // A leave mutes its user: the service thread must not wait for it.
    EXPECT_EQ(0, users_.SetUserReceiveMute(3, true));
  });
  EXPECT_TRUE(none_waited) << "a receive call waited for the playout pass";
  ASSERT_TRUE(users_.HasUser(7));
  EXPECT_EQ(20, users_.players().at(7)->level()) << "applied in the order they came";
  EXPECT_EQ(30, users_.players().at(3)->level());
  EXPECT_EQ((std::vector<std::pair<unsigned int, int>>{{3, 0}, {7, 0}}), states_.changes);

  // Left queued when the pass ends: the next receive call applies it first.
  const bool not_waited = DuringPass(false, [&] { EXPECT_EQ(0, Packet(9, 44)); });
  EXPECT_TRUE(not_waited);
  EXPECT_FALSE(users_.HasUser(9));
  EXPECT_EQ(0, Packet(9, 55));
  ASSERT_TRUE(users_.HasUser(9));
  EXPECT_EQ(55, users_.players().at(9)->level());
  EXPECT_EQ(1, files_.asked(9));

  // A packet queued before an expiry check is the user's latest: it stays.
  clock_.AdvanceMs(15001);
  ASSERT_TRUE(DuringPass(false, [&] { EXPECT_EQ(0, Packet(9, 66)); }));
  users_.RemoveExpired();
  ASSERT_TRUE(users_.HasUser(9));
  EXPECT_FALSE(users_.HasUser(3));
  EXPECT_EQ(66, users_.players().at(9)->level());

  // Removing everyone drops what was queued: nobody comes back afterwards.
  ASSERT_TRUE(DuringPass(false, [&] { EXPECT_EQ(0, Packet(11)); }));
  users_.RemoveAllUsers();
  {
    std::lock_guard<std::recursive_mutex> lock(users_.lock());
    users_.ApplyQueued();  // what a playout step starts with
  }
  EXPECT_EQ(0u, users_.size());
  EXPECT_EQ(0, files_.asked(11));
}

// Queued packets keep their buffers for the next passes: a later, shorter or
// longer packet in the same place must reach its user whole, with nothing of
// the one before, and each user's packets in their order.
TEST_F(OutputMixerUsersTest, PacketsQueuedOverSeveralPassesReachTheirUsersWholeAndInOrder) {
  struct Sent {
    uint32_t uid;
    int16_t value;
    int ms;
  };
  const std::vector<std::vector<Sent>> passes = {
      {{5, 1000, 20}, {6, 3000, 10}, {5, 2000, 10}},
      {{5, 4000, 10}, {6, 6000, 20}, {5, 5000, 20}},
      {{5, 8000, 10}, {6, 7000, 10}, {5, 9000, 10}},
  };
  for (const auto& pass : passes)
    ASSERT_TRUE(DuringPass(true, [&] {
      for (const Sent& p : pass) EXPECT_EQ(0, Tone(p.uid, p.value, p.ms));
    }));
  // The values each user's 10 ms pulls give, in order: the runs of one value
  // at least 1 ms long (the jitter buffer blends where one tone meets the next).
  const auto heard = [&](uint32_t uid, int blocks) {
    std::vector<int16_t> values;
    std::lock_guard<std::recursive_mutex> lock(users_.lock());
    AudioPlayer& player = *users_.players().at(uid);
    int16_t run_value = 0;
    int run = 0;
    for (int i = 0; i < blocks; ++i) {
      AudioFrame frame;
      frame.sample_rate_hz_ = 16000;
      EXPECT_EQ(0, player.GetAudioFrame(&frame));
      for (int k = 0; k < static_cast<int>(frame.samples_per_channel_); ++k) {
        const int16_t v = frame.data_[k];
        run = v == run_value ? run + 1 : 1;
        run_value = v;
        if (run == 16 && v != 0 && (values.empty() || values.back() != v)) values.push_back(v);
      }
      clock_.AdvanceMs(10);
    }
    return values;
  };
  // A block past each user's packets: concealment, nothing of an older one.
  const auto check = [&](uint32_t uid, int blocks, const std::vector<int16_t>& sent) {
    const std::vector<int16_t> values = heard(uid, blocks + 1);
    ASSERT_GE(values.size(), sent.size()) << "user " << uid;
    EXPECT_EQ(sent, std::vector<int16_t>(values.begin(), values.begin() + sent.size())) << "user " << uid;
    for (size_t i = sent.size(); i < values.size(); ++i)
      EXPECT_EQ(sent.end(), std::find(sent.begin(), sent.end(), values[i])) << "user " << uid << ": " << values[i];
  };
  check(5, 8, {1000, 2000, 4000, 5000, 8000, 9000});
  check(6, 4, {3000, 6000, 7000});
}

TEST_F(OutputMixerUsersTest, RecapSwitchAndPeriodFollowTheInterval) {
  struct Row {
    int interval;
    bool on;
    int period;
  };
  for (const Row& row : {Row{0, false, 1}, Row{5, true, 1}, Row{200, true, 20}}) {
    SCOPED_TRACE(row.interval);
    EXPECT_EQ(0, users_.SetRecapFunctionEnable(row.interval));
    EXPECT_EQ(row.on, users_.recapEnabled());
    EXPECT_EQ(row.period, users_.recapPeriod());
  }
}

}  // namespace
}  // namespace TavroRTC
