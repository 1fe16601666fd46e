// Encrypted media on the direct (peer-to-peer) path between two real
// clients: the assembled engine here, and a synthetic sender running our own
// engine in a child process (the media engine's entry points are one per
// process). Both get a STUN stand-in from the access point; once the path is
// up the sender's audio goes direct, no longer through the media server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IRtcEngineEx.h"
#include "ITavroService.h"
#include "media_engine/coded_audio_payloads.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/tests/support/recording_engine_handler.h"
#include "rtc_sdk/src/main/tests/support/test_engine_context.h"
#include "rtc_sdk/src/plugin_manager/program_symbols.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/stun_standin.h"
#include "tests/support/network/vur_standin.h"
#include "tests/support/network/zezi_standin.h"
#include "tests/support/test_time.h"

extern char** environ;

namespace tavro {
namespace rtc {
namespace {

using test_support::ApStandIn;
using test_support::StunStandIn;
using test_support::VurStandIn;
using test_support::ZeziStandIn;

constexpr uint32_t kUid = 4242;
constexpr uint32_t kSender = 201;
constexpr double kHz = 440;

// The engine's handler, also keeping the remote audio states.
class Handler : public test_support::RecordingEngineHandler {
 public:
  void onRemoteAudioStateChanged(unsigned int uid, REMOTE_AUDIO_STATE state, REMOTE_AUDIO_STATE_REASON reason,
                                 int) override {
    std::lock_guard<std::mutex> guard(lock_);
    states_.push_back({uid, state, reason});
  }
  int decryptionFailures(unsigned int uid) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const State& s : states_)
      n += s.uid == uid && s.state == REMOTE_AUDIO_STATE_FAILED && s.reason == REMOTE_AUDIO_REASON_DECRYPTION_FAILED;
    return n;
  }

 private:
  struct State {
    unsigned uid;
    int state, reason;
  };
  std::mutex lock_;
  std::vector<State> states_;
};

// The synthetic sender as a child process; stopped and reaped at the end.
class SenderProcess {
 public:
  bool start(const std::vector<std::string>& args, const std::string& secret, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TAVRO_ENCRYPT_SECRET=" + secret};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TAVRO_ENCRYPT_SECRET=", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int r = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) pid_ = -1;
    return r == 0;
  }
  ~SenderProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

struct DirectPathCase {
  const char* name;
  const char* mode;
  const char* senderSecret;
  const char* receiverSecret;
  bool decrypted;  // else refused with a warning
};

void PrintTo(const DirectPathCase& c, std::ostream* os) { *os << c.name; }

class EncryptedDirectPath : public ::testing::TestWithParam<DirectPathCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ap_.ok() && zezi_.ok() && vur_.ok() && stun_.ok());
    zezi_.setVurPort(vur_.port());
    ap_.setStunAddress("127.0.0.1", stun_.port());
    char pattern[] = "/tmp/engine_direct_path_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ostringstream s;
    // The port first: a list set later takes the port in force.
    s << "{\"rtc.ap_port\":" << ap_.port() << ",\"rtc.ap_list\":[\"127.0.0.1\"]"
      << ",\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":" << zezi_.port()
      << ",\"rtc.ping_gateway\":false,\"rtc.channel_mode\":3}";
    settings_ = dir_ + "/settings.json";
    std::ofstream(settings_) << s.str();
    std::ofstream(dir_ + "/tavrosdk.json") << s.str();
    // The ciphers of this program's own crypto library, as the service has them.
    setTavroSdkExternalSymbolLoader(&get_symbol_address);
    engine_ = static_cast<RtcEngine*>(createTavroRtcEngine());
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(engine_->initializeEx(test_support::testEngineContext(&handler_, dir_)), 0);
  }
  void TearDown() override {
    RegisterAudioFrameObserver(nullptr);
    if (engine_) engine_->release(true);
    setTavroSdkExternalSymbolLoader(nullptr);
    if (HasFailure()) printSenderLog();
    // TAVRO_TEST_KEEP_DIRS keeps the engine's log (the sender keeps its own).
    if (std::getenv("TAVRO_TEST_KEEP_DIRS") != nullptr) {
      std::fprintf(stderr, "%s kept\n", dir_.c_str());
      return;
    }
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (!dir_.empty() && system(cmd.c_str()) != 0) {
    }
  }
  void printSenderLog() {
    std::ifstream in(dir_ + "/sender.log");
    std::stringstream text;
    text << in.rdbuf();
    std::fprintf(stderr, "--- the sender's errors ---\n%s\n", text.str().c_str());
  }
  bool inDirectMode() {
    bool on = false;
    RtcContext* context = engine_->getRtcContext();
    context->worker()->await_async_call(
        [&] {
          CallContext* call = context->getCallContext();
          ICallManager* cm = call ? call->getCallManager() : nullptr;
          on = cm && cm->isInP2PMode();
          return commons::cjson::JsonWrapper();
        },
        nullptr, -1);
    return on;
  }
  // The samples of the sender's audio played since the last take (48 kHz).
  size_t senderSamples() const {
    size_t n = 0;
    for (const auto& call : audio_.Calls("before"))
      if (call.uid == kSender) n += static_cast<size_t>(call.samples) * 48000 / static_cast<size_t>(call.sampleRate);
    return n;
  }
  // The sender's audio datagrams that reached the media server.
  size_t senderAudioAtTheServer() const {
    size_t n = 0;
    for (const VurStandIn::Datagram& d : vur_.record())
      n += d.direction == VurStandIn::kToServer && d.uid == kSender && d.uri == protocol::PAudioData_v3::kUri;
    return n;
  }

  ApStandIn ap_;
  ZeziStandIn zezi_;
  VurStandIn vur_;
  StunStandIn stun_;
  std::string dir_, settings_;
  Handler handler_;
  me_test::RecordingAudioFrameObserver audio_;
  RtcEngine* engine_ = nullptr;
};

TEST_P(EncryptedDirectPath, TheSendersAudioGoesDirectAndIsDecryptedOnlyWithItsKey) {
  const DirectPathCase& c = GetParam();
  ASSERT_EQ(engine_->setParameters("{\"che.audio.external_device\":true}"), 0);
  ASSERT_EQ(engine_->setChannelProfile(CHANNEL_PROFILE_COMMUNICATION), 0);
  ASSERT_EQ(engine_->setEncryptionMode(c.mode), 0);
  ASSERT_EQ(engine_->setEncryptionSecret(c.receiverSecret), 0);
  ASSERT_EQ(RegisterAudioFrameObserver(&audio_), 0);
  ASSERT_EQ(engine_->joinChannel(nullptr, "room", nullptr, kUid), 0);
  ASSERT_GE(handler_.waitFor("join room " + std::to_string(kUid), 3000), 0) << handler_.dump();

  SenderProcess sender;
  ASSERT_TRUE(sender.start({SYNTHETIC_SENDER_PATH, "--settings", settings_, "--channel", "room", "--uid",
                            std::to_string(kSender), "--audio", "OPUS", "--video", "none", "--profile",
                            "communication", "--duration", "30", "--encryption", c.mode, "--tone", "440"},
                           c.senderSecret, dir_ + "/sender.log"));
  ASSERT_GE(handler_.waitFor("user " + std::to_string(kSender), 5000), 0) << handler_.dump();
  // Both sides on the direct path: the sender's audio stops at the server.
  ASSERT_TRUE(test_support::wait_scaled([&] { return inDirectMode(); }, 5000, "the direct path", 20))
      << "STUN logins " << stun_.count(1) << ", members " << stun_.members().size();
  size_t atServer = senderAudioAtTheServer();
  ASSERT_TRUE(test_support::wait_scaled(
      [&] {
        const size_t now = senderAudioAtTheServer();
        const bool still = now == atServer;
        atServer = now;
        return still;
      },
      5000, "the sender's audio leaving the media server", 600));
  audio_.TakeAll();
  if (c.decrypted) {
    // 1.5 s of the sender's audio played since.
    EXPECT_TRUE(test_support::wait_scaled([&] { return senderSamples() >= 72000; }, 5000,
                                          "1.5 s of the sender's direct audio", 50));
  } else {
    // What the direct path brings in a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  const std::vector<me_test::RecordingAudioFrameObserver::Call> calls = audio_.TakeAll();
  // A packet the link cannot take falls back to the server (a stalled
  // machine lets an address lapse): a few, not the stream.
  EXPECT_LE(senderAudioAtTheServer() - atServer, 10u) << "audio went through the media server";
  EXPECT_TRUE(inDirectMode());

  std::vector<int16_t> mono;
  int rate = 0;
  for (const auto& call : calls) {
    if (call.kind != "before" || call.uid != kSender) continue;
    rate = call.sampleRate;
    for (size_t i = 0; i < call.data.size(); i += static_cast<size_t>(call.channels)) mono.push_back(call.data[i]);
  }
  int loudest = 0;
  for (int16_t v : mono) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
  if (c.decrypted) {
    ASSERT_GT(rate, 0) << "no decoded audio of the sender";
    ASSERT_GE(mono.size(), static_cast<size_t>(rate)) << "less than a second of the sender's audio";
    const std::vector<int16_t> steady = me_test::StrongestToneStretch(mono, 0, rate / 2, rate, kHz);
    EXPECT_NEAR(me_test::TonePeakHz(steady, rate, kHz), kHz, kHz * 0.02);
    EXPECT_NEAR(me_test::ToneLevelDb(steady, rate, kHz), -12, 3);
    EXPECT_EQ(handler_.decryptionFailures(kSender), 0);
  } else {
    EXPECT_LT(loudest, 300) << "the sender's audio was played with the wrong key";
    EXPECT_EQ(handler_.decryptionFailures(kSender), 1) << handler_.dump();
  }
  EXPECT_EQ(engine_->leaveChannel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EncryptedDirectPath,
    ::testing::Values(DirectPathCase{"GcmRightKey", "aes-128-gcm", "direct-secret", "direct-secret", true},
                      DirectPathCase{"XtsRightKey", "aes-128-xts", "direct-secret", "direct-secret", true},
                      DirectPathCase{"Sm4RightKey", "sm4-128-ecb", "direct-secret", "direct-secret", true},
                      DirectPathCase{"GcmWrongKey", "aes-128-gcm", "direct-secret", "another-secret", false},
                      DirectPathCase{"XtsWrongKey", "aes-128-xts", "direct-secret", "another-secret", false}),
    [](const ::testing::TestParamInfo<DirectPathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rtc
}  // namespace tavro
