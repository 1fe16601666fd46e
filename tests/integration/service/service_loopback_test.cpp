// Whole sessions on the real RTC engine: the real recording library starts
// the Quintrel built on the real engine, which joins a channel of
// tools/local_channel (the access-point, ZEZI and VUR stand-ins on
// 127.0.0.1 with scripted members). Runs in a private network namespace.
#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"
#include "loopback_session.h"
#include "media_probe.h"
#include "sdk_session.h"
#include "service_harness.h"

namespace service_test {
namespace {

using namespace loopback;

// The recorder's own log lines (engine and service) of a session folder.
std::string session_logs(const std::string& folder) {
  std::string all;
  for (const char* name : {"recording_0.log", "recording_sys.log"}) {
    std::ifstream in(folder + name);
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

// Sockets of this network namespace bound or connected to anything but
// loopback or the wildcard, as /proc lists them ("table local remote").
// Only meaningful inside the test's private namespace.
std::vector<std::string> non_loopback_sockets() {
  std::vector<std::string> out;
  const std::set<std::string> allowed = {"0100007F", "00000000", "00000000000000000000000001000000",
                                         "00000000000000000000000000000000", "0000000000000000FFFF00000100007F"};
  for (const char* table : {"/proc/net/tcp", "/proc/net/udp", "/proc/net/tcp6", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote;
      fields >> slot >> local >> remote;
      for (const std::string& end : {local, remote})
        if (!allowed.count(end.substr(0, end.find(':')))) {
          out.push_back(std::string(table) + " " + local + " " + remote);
          break;
        }
    }
  }
  return out;
}

bool in_private_namespace() {
  const char* netns = ::getenv("TAVRO_NETNS");
  return netns != nullptr && std::string(netns) == "1";
}

// Datagrams of one uid and uri in the VUR stand-in's record.
int vur_count(const Json::Value& record, uint32_t uid, int uri) {
  int n = 0;
  for (const Json::Value& d : record["vur"])
    if (d["uid"].asUInt() == uid && d["uri"].asInt() == uri) ++n;
  return n;
}

// Room for an event's way from the engine through the service and the pipe
// to the customer's handler on a loaded machine.
constexpr int64_t kDeliveryMs = 4000;
// One keep-alive round of the link: the users list is asked with a ping
// more than 1999 ms after the last one, on a 600 ms tick.
constexpr int64_t kRefreshMs = 2600;

// 120 members and the recorder: the users list (about 1 950 bytes) is
// longer than the recorder takes in one datagram (1 500), so the stand-in
// sends it in parts; the recorder knows every member from the join's
// answer.
TEST(RecorderOnTheLoopbackChannel, KnowsEveryUserOfAChannelWhoseUsersListComesInParts) {
  constexpr int kMembers = 120;
  std::string members;
  for (int i = 0; i < kMembers; ++i) members += std::string(i ? "," : "") + "{\"uid\":" + std::to_string(1001 + i) + ",\"join\":0}";
  Session s(R"({"channel":"room","duration":60,"members":[)" + members + "]}");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (int i = 0; i < kMembers; ++i) {
    const std::string user = "user " + std::to_string(1001 + i);
    EXPECT_GE(s.events.wait_for(user, 5000), 0) << user << "\n" << s.events.dump();
  }
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  EXPECT_EQ(s.events.count("error "), 0) << s.events.dump();
  ASSERT_TRUE(s.channel.stop());
}

TEST(RecorderOnTheLoopbackChannel, JoinsSeesItsUsersComeAndGoAndLeaves) {
  // The script's times count from the recorder's login.
  Session s(R"({"channel":"room","duration":60,"clock_from_login":4242,
    "members":[{"uid":101,"join":0},{"uid":102,"join":0,"leave":5},{"uid":103,"join":1},
               {"uid":104,"join":0,"stop_ping":7}]})");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());

  // The service starts slowly on a loaded machine.
  const int64_t joined = s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000);
  ASSERT_GE(joined, 0) << s.events.dump();
  for (const char* uid : {"101", "102", "103", "104"})
    EXPECT_GE(s.events.wait_for(std::string("user ") + uid, 5000), 0) << uid << "\n" << s.events.dump();
  // A member's quit is seen at once (or at the next users list); one that
  // goes silent (its last state broadcast at most 3 s before it stops) goes
  // after the peers' offline period, 20 s by default. The library hears of
  // both as offline users; the service's log tells them apart.
  const int64_t quit = s.events.wait_for("offline 102", 20000);
  const int64_t dropped = s.events.wait_for("offline 104", 40000);
  EXPECT_EQ(s.events.count("offline 101"), 0) << s.events.dump();
  EXPECT_EQ(s.events.count("offline 103"), 0) << s.events.dump();
  // Half a minute into the call, every socket of the namespace (engine and
  // stand-ins) is on loopback.
  if (in_private_namespace()) {
    for (const std::string& socket : non_loopback_sockets()) ADD_FAILURE() << socket;
  }

  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  struct stat st;
  EXPECT_EQ(::stat((folder + "metadata.txt").c_str(), &st), 0) << folder;
  EXPECT_EQ(s.events.count("error "), 0) << s.events.dump();

  // The engine's own count: join success within 2 s of its joinChannel.
  const std::string logs = session_logs(folder);
  const std::string marker = "join channel room success, elapsed: ";
  const size_t at = logs.find(marker);
  ASSERT_NE(at, std::string::npos) << logs.substr(0, 4000);
  EXPECT_LT(std::stoi(logs.substr(at + marker.size())), 2000);
  // Every address with a port the engine logged (sockets, servers) is the
  // loopback one.
  const std::regex withPort("([0-9]{1,3}\\.){3}[0-9]{1,3}:[0-9]+");
  int addresses = 0;
  for (std::sregex_iterator it(logs.begin(), logs.end(), withPort), end; it != end; ++it, ++addresses)
    EXPECT_EQ(it->str().compare(0, 10, "127.0.0.1:"), 0) << it->str();
  EXPECT_GT(addresses, 0);
  EXPECT_NE(logs.find("User 102 quit"), std::string::npos);
  EXPECT_NE(logs.find("User 104 dropped"), std::string::npos);

  ASSERT_TRUE(s.channel.stop());
  const Json::Value& record = s.channel.record();
  const int64_t clock = s.channel.clockStartedMs();
  ASSERT_GE(clock, 0) << record.toStyledString();
  EXPECT_GE(quit, clock + 5000) << s.events.dump();
  EXPECT_LT(quit, clock + 5000 + kRefreshMs + kDeliveryMs) << s.events.dump();
  EXPECT_GE(dropped, clock + 7000 - 3000 + 20000) << s.events.dump();
  EXPECT_LT(dropped, clock + 7000 + 20000 + 1000 + kDeliveryMs) << s.events.dump();
  // ZEZI was asked for the channel with the recorder's uid, then the VUR
  // stand-in saw its login, and at the leave its quit twice.
  int64_t askedAt = -1;
  for (const Json::Value& r : record["zezi"])
    if (r["uri"].asInt() == 42 && r["uid"].asUInt() == kRecorderUid && r["channel"].asString() == "room") {
      askedAt = r["at_ms"].asInt64();
      break;
    }
  int64_t loginAt = -1;
  for (const Json::Value& d : record["vur"])
    if (d["uri"].asInt() == 71 && d["uid"].asUInt() == kRecorderUid) {
      loginAt = d["at_ms"].asInt64();
      break;
    }
  ASSERT_GE(askedAt, 0) << record.toStyledString();
  ASSERT_GE(loginAt, 0) << record.toStyledString();
  EXPECT_LT(askedAt, loginAt);
  EXPECT_EQ(vur_count(record, kRecorderUid, 3), 2) << record.toStyledString();
  // Nothing but loopback reached the stand-ins.
  for (const Json::Value& d : record["vur"])
    EXPECT_EQ(d["peer"].asString().compare(0, 10, "127.0.0.1:"), 0) << d.toStyledString();
  for (const char* server : {"ap", "zezi"})
    for (const Json::Value& r : record[server]) EXPECT_EQ(r["listener"].asString(), "127.0.0.1");
}

// The first request of a stand-in's record with this uri whose fields
// `match` accepts; null when there is none.
const Json::Value* first_of(const Json::Value& requests, int uri,
                            const std::function<bool(const Json::Value&)>& match) {
  for (const Json::Value& r : requests)
    if (r["uri"].asInt() == uri && match(r)) return &r;
  return nullptr;
}

// With an account the recorder registers it at the access point first; the
// answered uid then asks ZEZI for the channel with the account and logs in
// to VUR. A member with an account is seen with it.
TEST(RecorderOnTheLoopbackChannel, AnAccountIsRegisteredBeforeTheJoinAndMembersAccountsAreSeen) {
  Session s(R"({"channel":"room","duration":60,"clock_from_login":4242,
    "registrations":[{"account":"rec","uid":4242}],
    "members":[{"uid":101,"join":0},{"uid":102,"account":"alice","join":0}]})");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join("rec"));
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const char* event : {"user 101", "user 102", "info 102 alice"})
    EXPECT_GE(s.events.wait_for(event, 5000), 0) << event << "\n" << s.events.dump();
  EXPECT_EQ(s.events.count("info 101"), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  EXPECT_EQ(s.events.count("error "), 0) << s.events.dump();
  // The engine's own count, registration included: within 2 s.
  const std::string logs = session_logs(folder);
  const std::string marker = "join channel room success, elapsed: ";
  const size_t at = logs.find(marker);
  ASSERT_NE(at, std::string::npos) << logs.substr(0, 4000);
  EXPECT_LT(std::stoi(logs.substr(at + marker.size())), 2000);

  ASSERT_TRUE(s.channel.stop());
  const Json::Value& record = s.channel.record();
  const Json::Value* registered =
      first_of(record["ap"], 72, [](const Json::Value& r) { return r["account"].asString() == "rec"; });
  const Json::Value* asked = first_of(record["zezi"], 42, [](const Json::Value& r) {
    return r["uid"].asUInt() == kRecorderUid && r["account"].asString() == "rec" && r["channel"].asString() == "room";
  });
  const Json::Value* login =
      first_of(record["vur"], 71, [](const Json::Value& d) { return d["uid"].asUInt() == kRecorderUid; });
  ASSERT_TRUE(registered && asked && login) << record.toStyledString();
  EXPECT_LE((*registered)["at_ms"].asInt64(), (*asked)["at_ms"].asInt64());
  EXPECT_LT((*asked)["at_ms"].asInt64(), (*login)["at_ms"].asInt64());
  // ZEZI asked only after the registration was answered: no request for
  // the channel without the uid.
  EXPECT_EQ(first_of(record["zezi"], 42, [](const Json::Value& r) { return r["uid"].asUInt() != kRecorderUid; }),
            nullptr)
      << record.toStyledString();
  for (const char* server : {"ap", "zezi"})
    for (const Json::Value& r : record[server]) EXPECT_EQ(r["listener"].asString(), "127.0.0.1");
}

// By hand: record_channel takes the settings file local_channel wrote and
// records its channel through the real engine.
TEST(RecorderOnTheLoopbackChannel, RecordChannelTakesLocalChannelsSettings) {
  TempDir root;
  LocalChannel channel(root, R"({"channel":"room","duration":60,"members":[{"uid":101,"join":0}]})");
  ASSERT_TRUE(channel.ready());
  std::string out;
  // Room for a slow start of the service.
  const std::string command = "timeout 45 '" RECORD_CHANNEL_PATH "' --appid " + std::string(kSdkAppId) +
                              " --channel room --uid 4242 --dir '" + root.path() + "rec' --duration 12 --settings '" +
                              channel.settings() + "'";
  ASSERT_EQ(run_command(command, &out), 0) << out;
  EXPECT_NE(out.find("onJoinChannelSuccess channel=room uid=4242"), std::string::npos) << out;
  EXPECT_NE(out.find("onUserJoined uid=101"), std::string::npos) << out;
  const std::string marker = "recording folder: ";
  const size_t at = out.rfind(marker);
  ASSERT_NE(at, std::string::npos) << out;
  std::string folder = out.substr(at + marker.size());
  folder = folder.substr(0, folder.find('\n'));
  struct stat st;
  EXPECT_EQ(::stat((folder + "recording2-done.txt").c_str(), &st), 0) << folder;
  ASSERT_TRUE(channel.stop());
  EXPECT_GE(vur_count(channel.record(), kRecorderUid, 71), 1);

  // A settings file that names no ZEZI server is refused before anything starts.
  root.write("empty.json", "{\"rtc.ping_gateway\":false}");
  out.clear();
  EXPECT_EQ(run_command("'" RECORD_CHANNEL_PATH "' --appid " + std::string(kSdkAppId) + " --dir '" + root.path() +
                            "rec' --settings '" + root.file("empty.json") + "' 2>&1",
                        &out),
            2);
  EXPECT_NE(out.find("names no ZEZI server"), std::string::npos) << out;
  // An account join needs the user-account server too.
  root.write("no-account-server.json", "{\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":4001}");
  out.clear();
  EXPECT_EQ(run_command("'" RECORD_CHANNEL_PATH "' --appid " + std::string(kSdkAppId) + " --account rec --dir '" +
                            root.path() + "rec' --settings '" + root.file("no-account-server.json") + "' 2>&1",
                        &out),
            2);
  EXPECT_NE(out.find("names no user-account server"), std::string::npos) << out;
}

// The VUR stand-in goes silent 5 s after the recorder's login. Past the
// link's time-out (4 s without a datagram) the call is interrupted; when the
// server speaks again before the connection-lost period (10 s more) the link
// logs in again and nobody is lost, otherwise the connection is lost. While
// the link is down nobody is reported offline (the users did not leave; the
// recorder's link did), and the statistics say that nothing arrives and
// that the recorder hears nobody but itself. The link's failed logins are
// told as the open-channel warning. Where the sender's video, silent for
// longer than its decoder waits, splits into a new file, the customer is
// told it stopped and runs again, and the information file names each
// file it created.
TEST(RecorderOnTheLoopbackChannel, ASilentServerInterruptsThenRejoinsOrIsLost) {
  constexpr int64_t kSilenceFromMs = 5000;
  constexpr int64_t kTimeoutMs = 4000, kLostPeriodMs = 10000;
  struct Row {
    const char* name;
    int silenceToS;
    bool lost;
  };
  for (const Row& row : {Row{"short", 11, false}, Row{"long", 30, true}}) {
    SCOPED_TRACE(row.name);
    Session s(R"({"channel":"room","duration":70,"clock_from_login":4242,"members":[{"uid":101,"join":0}],
      "senders":[{"uid":201,"join":0,"audio":"OPUS","video":"H264"}],
      "windows":[{"kind":"silence","uid":0,"from":5,"to":)" + std::to_string(row.silenceToS) + "}]}");
    ASSERT_TRUE(s.channel.ready());
    ASSERT_TRUE(s.join());
    ASSERT_GE(s.events.wait_for("join room", 15000), 0) << s.events.dump();
    ASSERT_GE(s.events.wait_for("user 101", 5000), 0) << s.events.dump();
    const int64_t interrupted = s.events.wait_for("interrupted", 20000);
    int64_t lost = -1;
    if (row.lost) {
      lost = s.events.wait_for("lost", 25000);
      EXPECT_EQ(s.events.count("rejoin "), 0) << s.events.dump();
    }
    const int64_t rejoined = s.events.wait_for("rejoin room " + std::to_string(kRecorderUid), 30000);
    if (!row.lost) {
      // The members stay: no offline and no second join after the rejoin.
      EXPECT_LT(s.events.wait_for("offline ", 3000), 0) << s.events.dump();
      EXPECT_EQ(s.events.count("user 101"), 1) << s.events.dump();
      EXPECT_EQ(s.events.count("user 201"), 1) << s.events.dump();
      EXPECT_EQ(s.events.count("lost"), 0) << s.events.dump();
    }
    std::string folder;
    EXPECT_TRUE(s.leave(&folder));
    ASSERT_TRUE(s.channel.stop());
    EXPECT_GE(s.events.count("warning 106 0"), 1) << s.events.dump();
    if (!row.lost) {
      // Each video file but the first begins after a stop the customer was
      // told of, and the running state follows it.
      const size_t videos = files_in(folder, "201_", ".mp4").size();
      EXPECT_GE(videos, 1u) << folder;
      const int splits = static_cast<int>(videos) - 1;
      // One more stop may come as the session ends.
      const int stops = s.events.count("video-state 201 1 1");
      EXPECT_GE(stops, splits) << s.events.dump();
      EXPECT_LE(stops, splits + 1) << s.events.dump();
      EXPECT_EQ(s.events.count("video-state 201 0 0"), splits + 1) << s.events.dump();
      if (splits > 0) {
        const int64_t stopped = s.events.wait_for("video-state 201 1 1", 0);
        EXPECT_GE(stopped, interrupted - kTimeoutMs) << s.events.dump();
        EXPECT_GE(s.events.wait_for("video-state 201 0 0", 0, 2), stopped) << s.events.dump();
      }
      const std::string info = user_info_text(folder, 201);
      EXPECT_EQ(occurrences(info, ".mp4 create"), static_cast<int>(videos)) << info;
    }
    const int64_t clock = s.channel.clockStartedMs();
    ASSERT_GE(clock, 0);
    // Interrupted, nothing arrives and no round trip is measured: no figure
    // of before is kept, and nobody goes offline.
    const int64_t outageEnd = rejoined >= 0 ? rejoined : clock + row.silenceToS * 1000;
    int stats = 0;
    std::string heardBefore;
    for (const TimedEvents::Event& e : s.events.events()) {
      if (e.atMs < interrupted && e.text.rfind("stats ", 0) == 0) heardBefore = e.text;
      if (e.atMs <= interrupted || e.atMs >= outageEnd) continue;
      EXPECT_NE(e.text.rfind("offline ", 0), 0u) << s.events.dump();
      if (e.text.rfind("stats ", 0) == 0) {
        ++stats;
        EXPECT_NE(e.text.find(" rx=0 delay=0"), std::string::npos) << e.text;
        EXPECT_EQ(e.text.rfind("stats users=1 ", 0), 0u) << e.text;
      }
      if (e.text.rfind("video-stats ", 0) == 0) {
        EXPECT_NE(e.text.find(" kbps=0 "), std::string::npos) << e.text;
      }
    }
    EXPECT_GT(stats, 0) << s.events.dump();
    EXPECT_EQ(heardBefore.rfind("stats users=3 ", 0), 0u) << "the two members and the recorder: " << heardBefore;
    // The link's last datagram before the silence may be up to one
    // keep-alive round older than the silence itself.
    EXPECT_GE(interrupted, clock + kSilenceFromMs + kTimeoutMs - kRefreshMs) << s.events.dump();
    EXPECT_LT(interrupted, clock + kSilenceFromMs + kTimeoutMs + 1000 + kDeliveryMs) << s.events.dump();
    if (row.lost) {
      EXPECT_GE(lost, clock + kSilenceFromMs + kTimeoutMs - kRefreshMs + kLostPeriodMs) << s.events.dump();
      EXPECT_LT(lost, interrupted + kLostPeriodMs + kDeliveryMs) << s.events.dump();
    } else {
      EXPECT_GE(rejoined, clock + row.silenceToS * 1000) << s.events.dump();
      EXPECT_LT(rejoined, clock + row.silenceToS * 1000 + 5000) << s.events.dump();
    }
  }
}

// The servers gone (the stand-ins end mid-session): the engine keeps
// listing its member, but nothing arrives any more, so the idle limit runs
// from the last datagram received and the service leaves on its own.
TEST(RecorderOnTheLoopbackChannel, WithTheServersGoneTheIdleLimitEndsTheSession) {
  constexpr int64_t kIdleS = 4;
  Session s(R"({"channel":"room","duration":70,"members":[{"uid":101,"join":0}]})");
  s.configure = [](tavro::recording::RecordingConfig& c) { c.idleLimitSec = kIdleS; };
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room", 15000), 0) << s.events.dump();
  ASSERT_GE(s.events.wait_for("user 101", 5000), 0) << s.events.dump();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(s.channel.stop());
  const int64_t gone = ms_since(s.channel.started());
  const int64_t left = s.events.wait_for("leave ", 30000);
  ASSERT_GE(left, 0) << s.events.dump();
  const std::string folder = s.folder();
  // Ended as a session does (the library may reap the service at once).
  EXPECT_TRUE(wait_for_file(folder + "recording2-done.txt", 10000)) << folder;
  s.engine->release();
  s.engine = nullptr;
  const std::string leave = "leave " + std::to_string(tavro::linuxsdk::LEAVE_CODE_NO_USERS |
                                                      tavro::linuxsdk::LEAVE_CODE_TIMER_CATCH);
  EXPECT_EQ(s.events.count(leave), 1) << s.events.dump();
  // Idle from the last statistics that saw bytes arrive (one refresh
  // before the end at most) for more than the limit, then a tick.
  EXPECT_GE(left, gone + kIdleS * 1000 - kRefreshMs) << s.events.dump();
  EXPECT_LT(left, gone + (kIdleS + 2) * 1000 + kRefreshMs + kDeliveryMs) << s.events.dump();
}

// A forger on the path sees each of the recorder's users-list requests and
// answers first, with the server's address and port: a copy of the answer,
// one bit of a uid flipped. The recorder takes a newcomer from an answer
// only beside every user the lists named before, so the copies name nobody
// and the customer hears of the members alone.
TEST(RecorderOnTheLoopbackChannel, ForgedUsersListsAheadOfTheAnswersMakeNoUser) {
  Session s(R"({"channel":"room","duration":60,"clock_from_login":4242,
    "members":[{"uid":101,"join":0},{"uid":102,"join":0}],
    "windows":[{"kind":"forged_lists","uid":4242,"from":1,"to":11}]})");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room", 15000), 0) << s.events.dump();
  ASSERT_GE(s.events.wait_for("user 102", 5000), 0) << s.events.dump();
  // Through the window (from the login, before the join's success) and a
  // keep-alive round more.
  std::this_thread::sleep_for(std::chrono::milliseconds(11000 + kRefreshMs));
  std::string folder;
  EXPECT_TRUE(s.leave(&folder));
  std::vector<std::string> users;
  for (const TimedEvents::Event& e : s.events.events())
    if (e.text.rfind("user ", 0) == 0) users.push_back(e.text);
  EXPECT_EQ(users, (std::vector<std::string>{"user 101", "user 102"})) << s.events.dump();
  ASSERT_TRUE(s.channel.stop());
  EXPECT_GE(s.channel.record()["vur_counters"]["damaged_copies"].asUInt64(), 3u) << "forged answers sent";
}

// A service killed mid-session (a hung one the library kills ends the same
// way) is started again by the library. Asked for uid 0, the first run got
// its uid from the channel, where the dead run stays listed until the server
// times it out; the new run joins with that uid again, so the customer hears
// of the members only, never of the recorder's own uid.
TEST(RecorderOnTheLoopbackChannel, ARestartedServiceJoinsWithItsUidAndIsNoUserOfItsOwn) {
  Session s(R"({"channel":"room","duration":60,"members":[{"uid":101,"join":0}]})");
  s.uid = 0;
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room ", 15000), 0) << s.events.dump();
  ASSERT_GE(s.events.wait_for("user 101", 5000), 0) << s.events.dump();
  const pid_t dead = quintrel_child();
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::kill(dead, SIGKILL), 0);
  ASSERT_GE(s.events.wait_for("join room ", 30000, 2), 0) << s.events.dump();
  // The library reports the members offline at the restart, the new run
  // finds them again; a few keep-alive rounds of users lists follow.
  ASSERT_GE(s.events.wait_for("user 101", 10000, 2), 0) << s.events.dump();
  EXPECT_LT(s.events.wait_for("user 1000", 3 * kRefreshMs), 0) << s.events.dump();
  std::vector<std::string> joins, users;
  for (const TimedEvents::Event& e : s.events.events()) {
    if (e.text.rfind("join room ", 0) == 0) joins.push_back(e.text);
    if (e.text.rfind("user ", 0) == 0) users.push_back(e.text);
  }
  ASSERT_EQ(joins.size(), 2u) << s.events.dump();
  EXPECT_EQ(joins[1], joins[0]) << "the restarted run takes the uid of the first";
  EXPECT_EQ(users, (std::vector<std::string>{"user 101", "user 101"})) << s.events.dump();
  std::string folder;
  EXPECT_TRUE(s.leave(&folder));
}

// The engine logs in again about every 1.5 s after a refusal; a few of its
// rounds pass before a test counts what the customer heard.
constexpr int kRetryRoundsMs = 6000;

// A login answer the link maps to a join failure reaches the customer as
// the engine's error code, once however often the engine tries again.
TEST(RecorderOnTheLoopbackChannel, ARefusedLoginIsTheMappedError) {
  struct Row {
    int res;
    int error;
  };
  for (const Row& row : {Row{3, 119}, Row{14, 123}}) {
    SCOPED_TRACE(row.res);
    Session s(R"({"channel":"room","duration":30,"members":[{"uid":101,"join":0}],
      "login_results":[{"uid":)" + std::to_string(kRecorderUid) + ",\"res\":" + std::to_string(row.res) + "}]}");
    ASSERT_TRUE(s.channel.ready());
    ASSERT_TRUE(s.join());
    const std::string error = "error " + std::to_string(row.error) + " " +
                              std::to_string(tavro::linuxsdk::STAT_ERR_FROM_ENGINE);
    EXPECT_GE(s.events.wait_for(error, 15000), 0) << s.events.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryRoundsMs));
    EXPECT_EQ(s.events.count(error), 1) << s.events.dump();
    EXPECT_EQ(s.events.count("join "), 0) << s.events.dump();
  }
}

// A UDP port of 127.0.0.1 where nothing listens (taken and let go).
int closed_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// No server configured at all, or servers that do not answer: the engine
// says nothing, or the same warning at each retry. The customer hears once,
// with the warning of the code table, while the join still waits (the
// service's silent-join notice comes after 10 s), and no more however long
// it waits.
TEST(RecorderOnTheLoopbackChannel, ASessionWithNoServerToReachIsToldOnce) {
  struct Row {
    const char* name;
    bool closed_ports;  // else no configuration file at all
    int warn;
  };
  for (const Row& row : {Row{"no servers configured", false, tavro::linuxsdk::WARN_NO_AVAILABLE_CHANNEL},
                         Row{"closed ports", true, tavro::linuxsdk::WARN_LOOKUP_CHANNEL_TIMEOUT}}) {
    SCOPED_TRACE(row.name);
    TempDir root;
    const Clock::time_point start = Clock::now();
    TimedEvents events(start);
    std::string cfg;
    if (row.closed_ports) {
      const int zezi = closed_udp_port(), vur = closed_udp_port();
      ASSERT_GT(zezi, 0);
      ASSERT_GT(vur, 0);
      cfg = root.file("cfg.json");
      root.write("cfg.json", "{\"zezi\":\"127.0.0.1\",\"zezi_port\":" + std::to_string(zezi) +
                                 ",\"vur\":\"127.0.0.1\",\"vur_port\":" + std::to_string(vur) + "}");
    }
    IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
    ASSERT_NE(engine, nullptr);
    const std::string applite = QUINTREL_RTC_ENGINE_DIR;
    tavro::recording::RecordingConfig c;
    c.appliteDir = applite.c_str();
    c.recordFileRootDir = root.path().c_str();
    if (!cfg.empty()) c.cfgFilePath = cfg.c_str();
    c.idleLimitSec = 60;
    ASSERT_EQ(engine->joinChannel(nullptr, "room", kRecorderUid, c), 0);
    const std::string warning = "warning " + std::to_string(row.warn) + " 0";
    const int64_t at = events.wait_for(warning, static_cast<int>(10000 + 2 * kDeliveryMs));
    EXPECT_GE(at, 0) << events.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryRoundsMs));
    EXPECT_EQ(events.count("warning "), 1) << events.dump();
    EXPECT_EQ(events.count("error "), 0) << events.dump();
    EXPECT_EQ(events.count("join "), 0) << events.dump();
    const std::string folder = engine->getProperties()->storageDir;
    if (!row.closed_ports) {
      EXPECT_GE(log_lines_with(folder, "no server of the channel has answered in 10 s"), 1) << folder;
    }
    EXPECT_EQ(engine->leaveChannel(), 0);
    engine->release();
  }
}

// The service's own share of the machine reaches the customer's statistics,
// not the engine's figure cut to whole percent (0 for a service at a few
// percent of one core).
TEST(RecorderOnTheLoopbackChannel, TheStatisticsHoldTheServicesCpuUsage) {
  Session s(R"({"channel":"room","duration":30,"clock_from_login":4242,"senders":[
      {"uid":201,"join":0,"leave":20,"video":"H264","audio":"OPUS","tone":440,"level":0.25}]})");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("first_video 201", 15000), 0) << s.events.dump();
  const int seen = s.events.count("stats ");
  // Statistics come every 2 s: a few of them while the service records.
  ASSERT_GE(s.events.wait_for("stats ", 10000, seen + 3), 0) << s.events.dump();
  double app = 0, total = 0;
  bool fractional = false;
  int counted = 0;
  for (const TimedEvents::Event& e : s.events.events()) {
    if (e.text.rfind("stats ", 0) != 0) continue;
    const size_t a = e.text.find(" cpu_app="), t = e.text.find(" cpu_total=");
    ASSERT_NE(a, std::string::npos) << e.text;
    ASSERT_NE(t, std::string::npos) << e.text;
    const double ea = std::atof(e.text.c_str() + a + 9), et = std::atof(e.text.c_str() + t + 11);
    EXPECT_GE(ea, 0.0) << e.text;
    EXPECT_LE(ea, et + 0.01) << "the process is part of the machine: " << e.text;
    EXPECT_LE(et, 100.0) << e.text;
    app = std::max(app, ea);
    total = std::max(total, et);
    if (ea != std::floor(ea) || et != std::floor(et)) fractional = true;
    ++counted;
  }
  EXPECT_GE(counted, 3);
  // Figures of hundredths of a percent: a run where every one of them is a
  // whole number has them cut on the way (and a service at a few percent of
  // one core of a larger machine then reads 0).
  EXPECT_TRUE(fractional) << s.events.dump();
  EXPECT_GT(app, 0.0) << s.events.dump();
  EXPECT_GT(total, 0.0) << s.events.dump();
  std::printf("highest cpu app %.2f %%, total %.2f %%\n", app, total);
  std::string folder;
  EXPECT_TRUE(s.leave(&folder));
}

// A login answer the link takes as the server's refusal of the channel is
// a warning of the recording API: the customer hears it through onWarning,
// naming no user, and no error comes of it.
TEST(RecorderOnTheLoopbackChannel, ARefusedChannelIsTheOpenChannelWarning) {
  Session s(R"({"channel":"room","duration":30,"members":[{"uid":101,"join":0}],
      "login_results":[{"uid":)" + std::to_string(kRecorderUid) + R"(,"res":5}]})");
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  EXPECT_GE(s.events.wait_for("warning 107 0", 15000), 0) << s.events.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(kRetryRoundsMs));
  EXPECT_EQ(s.events.count("warning 107 0"), 1) << "told once: " << s.events.dump();
  EXPECT_EQ(s.events.count("error "), 0) << s.events.dump();
  EXPECT_EQ(s.events.count("join "), 0) << s.events.dump();
}

}  // namespace
}  // namespace service_test
