// The local_channel program in a private network namespace: its printed
// stand-ins carry a channel whose scripted members come and go.
#include <cJSON.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/real_time_load.h"
#include "tests/support/test_time.h"

namespace {

using tavro::test_support::ScriptedVurClient;
using namespace tavro::rtc::protocol;

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }

  bool start(const std::string& script, const std::vector<std::string>& extra = {}) {
    int o[2], e[2];
    if (pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) return false;
    pid = fork();
    if (pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      std::vector<const char*> argv = {LOCAL_CHANNEL_PROGRAM, "--script", script.c_str()};
      for (const auto& a : extra) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    out = o[0];
    err = e[0];
    return pid > 0;
  }

  // One line of standard output, or "" after the time.
  std::string line(int timeoutMs) {
    std::string s;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(out, &c, 1) != 1) break;
      if (c == '\n') return s;
      s += c;
    }
    return "";
  }

  std::string errors() {
    std::string s;
    char buf[512];
    ssize_t n;
    fcntl(err, F_SETFL, O_NONBLOCK);
    while ((n = read(err, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }

  // The exit status, or -1 when it did not end in time.
  int wait(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

std::string write_script(const std::string& name, const std::string& json) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path) << json;
  return path;
}

// A create-channel request over UDP and its answer.
bool allocate(uint16_t zeziPort, const std::string& channel, uint32_t uid, PCreateChannelAndGetAddrs_Res_v5* out) {
  uint16_t port = 0;
  const int fd = tavro::test_support::open_loopback_udp(&port);
  if (fd < 0) return false;
  PCreateChannelAndGetAddrs_v5 req;
  req.key = "app";
  req.channelName = channel;
  req.uid = uid;
  tavro::commons::packer p;
  req.pack(p);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(zeziPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = sendto(fd, p.buffer(), p.length(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
  pollfd pfd{fd, POLLIN, 0};
  char buf[2048];
  ssize_t n = -1;
  if (ok && poll(&pfd, 1, 2000) == 1) n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  return n > 0 && tavro::commons::unpack_whole(buf, static_cast<size_t>(n), *out);
}

std::set<uint32_t> users(ScriptedVurClient& c) {
  PUsersStreamInfoReq req;
  req.cid = c.cid();
  req.uid = c.uid();
  c.send(req);
  PUsersStreamInfoRes res;
  std::set<uint32_t> out;
  if (c.waitFor(&res, 1000))
    for (const auto& s : res.streams) out.insert(s.uid);
  return out;
}

// The scheduling policy of the process's thread of that name; -1 none.
int thread_policy(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  int policy = -1;
  while (dirent* e = readdir(dir)) {
    std::string comm;
    std::getline(std::ifstream(tasks + e->d_name + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(tasks + e->d_name + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Field 41 of the whole line, the 39th after the name.
    for (int i = 0; i < 39 && fields >> field; ++i) {
    }
    policy = std::atoi(field.c_str());
  }
  closedir(dir);
  return policy;
}

using tavro::test_support::may_take_real_time;

TEST(LocalChannelTest, PrintsItsStandInsAndPlaysTheMembers) {
  const std::string script = write_script("members.json", R"({"channel":"room","duration":30,
      "members":[{"uid":101,"join":0,"leave":1.5},{"uid":102,"join":0}]})");
  char dirTemplate[] = "/tmp/local_channel_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string settingsPath = std::string(dirTemplate) + "/settings.json";
  Child child;
  ASSERT_TRUE(child.start(script, {"--settings-out", settingsPath, "--real-time-relay"}));
  const std::string first = child.line(5000);
  ASSERT_FALSE(first.empty()) << child.errors();
  // Asked to, the relay keeps pace with real-time senders on a busy machine.
  if (may_take_real_time()) {
    EXPECT_EQ(thread_policy(child.pid, "VurStandIn"), SCHED_RR);
  }

  cJSON* root = cJSON_Parse(first.c_str());
  ASSERT_NE(root, nullptr) << first;
  const cJSON* settings = cJSON_GetObjectItem(root, "settings");
  const cJSON* standins = cJSON_GetObjectItem(root, "standins");
  ASSERT_TRUE(cJSON_IsObject(settings) && cJSON_IsObject(standins)) << first;
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(settings, "rtc.ping_gateway")));
  const cJSON* apList = cJSON_GetObjectItem(settings, "rtc.ap_list");
  ASSERT_TRUE(cJSON_IsArray(apList));
  EXPECT_STREQ(cJSON_GetArrayItem(apList, 0)->valuestring, "127.0.0.1");
  EXPECT_GT(cJSON_GetObjectItem(settings, "rtc.ap_port")->valuedouble, 0);
  EXPECT_EQ(cJSON_GetObjectItem(settings, "rtc.zezi_port")->valuedouble,
            std::stoi(std::string(cJSON_GetObjectItem(standins, "zezi")->valuestring).substr(10)));
  const uint16_t zeziPort = static_cast<uint16_t>(cJSON_GetObjectItem(settings, "rtc.zezi_port")->valuedouble);
  const std::string vur = cJSON_GetObjectItem(standins, "vur")->valuestring;
  const uint32_t cid = static_cast<uint32_t>(cJSON_GetObjectItem(standins, "cid")->valuedouble);
  cJSON_Delete(root);
  std::ifstream written(settingsPath);
  std::string settingsLine;
  std::getline(written, settingsLine);
  ::unlink(settingsPath.c_str());
  ::rmdir(dirTemplate);
  EXPECT_NE(first.find(settingsLine), std::string::npos) << settingsLine;

  ASSERT_EQ(vur.rfind("127.0.0.1:", 0), 0u) << vur;
  const auto server = tavro::commons::ip::to_address("127.0.0.1", static_cast<unsigned short>(std::stoi(vur.substr(10))));
  // The channel allocator hands out the channel the members are in, on
  // the VUR stand-in.
  PCreateChannelAndGetAddrs_Res_v5 allocated;
  ASSERT_TRUE(allocate(zeziPort, "room", 9, &allocated));
  EXPECT_EQ(allocated.code, 0u);
  EXPECT_EQ(allocated.cid, cid);
  ASSERT_EQ(allocated.addresses.size(), 1u);
  EXPECT_EQ(allocated.addresses[0].port, std::stoi(vur.substr(10)));
  ScriptedVurClient recorder(server, cid, 9);
  ASSERT_TRUE(recorder.login());

  std::set<uint32_t> seen;
  // Both members join at 0, one a moment after the other.
  const std::set<uint32_t> everyone{9, 101, 102};
  for (int i = 0; i < 20 && seen != everyone; ++i) seen = users(recorder);
  EXPECT_EQ(seen, everyone);
  // 101 leaves at 1.5 s; 102 stays.
  for (int i = 0; i < 40 && seen.count(101); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = users(recorder);
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{9, 102}));

  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(3000), 0);
}

// Key and account of one account announcement, false when it is none.
bool read_account(const PStreamMessageUnreliable& m, uint32_t* key, std::string* account) {
  const std::string& p = m.payload;
  if (m.streamId != 0x2000 || p.size() < 10) return false;
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  const uint32_t total = byte(0) | byte(1) << 8, count = byte(2) | byte(3) << 8;
  const uint32_t length = byte(8) | byte(9) << 8;
  if (total != p.size() || count != 1 || 10 + length != p.size()) return false;
  *key = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  *account = p.substr(10);
  return true;
}

TEST(LocalChannelTest, AnAccountMemberAnnouncesItsAccountToTheChannel) {
  Child child;
  const auto started = std::chrono::steady_clock::now();
  const auto since = [&] {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  ASSERT_TRUE(child.start(write_script("accounts.json", R"({"channel":"room","duration":20,
      "members":[{"uid":101,"join":0},{"account":"alice","join":2}]})")));
  const std::string first = child.line(5000);
  const size_t at = first.find("\"vur\":\"127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << first << child.errors();
  const size_t cidAt = first.find("\"cid\":");
  ASSERT_NE(cidAt, std::string::npos) << first;
  const auto server = tavro::commons::ip::to_address(
      "127.0.0.1", static_cast<unsigned short>(std::stoi(first.substr(at + 17))));
  ScriptedVurClient recorder(server, static_cast<uint32_t>(std::stoul(first.substr(cidAt + 6))), 9);
  ASSERT_TRUE(recorder.login({}, nullptr, tavro::test_support::scaled_ms(1000)))
      << tavro::test_support::ran_out("the login's answer", 1000) << "; " << child.errors();
  std::string seen = "from the start: logged in at " + since() + " ms;";

  // Logged in before the member joins at 2 s: its first announcement asks
  // for an answer, the repeats come every 500 ms; the uid member says nothing.
  std::vector<uint32_t> keys;
  for (int i = 0; i < 40 && keys.size() < 4; ++i) {
    PStreamMessageUnreliable m;
    if (!recorder.waitFor(&m, 250)) continue;
    uint32_t key = 0;
    std::string account;
    ASSERT_TRUE(read_account(m, &key, &account));
    EXPECT_EQ(m.uid, 10000u);
    EXPECT_EQ(account, "alice");
    keys.push_back(key);
    seen += " key " + std::to_string(key) + " at " + since() + " ms";
  }
  seen += "; " + child.errors();
  ASSERT_EQ(keys.size(), 4u) << seen;
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 2, 2, 2})) << seen;
  std::printf("%s\n", seen.c_str());
}

// A client that comes late still finds the script at its start: the clock
// runs from its login.
TEST(LocalChannelTest, TheScriptsClockCanStartAtAClientsLogin) {
  Child child;
  ASSERT_TRUE(child.start(write_script("clock.json", R"({"channel":"room","duration":20,"clock_from_login":9,
      "members":[{"uid":101,"join":0,"leave":1},{"uid":102,"join":0.5}]})")));
  const std::string first = child.line(5000);
  const size_t at = first.find("\"vur\":\"127.0.0.1:");
  const size_t cidAt = first.find("\"cid\":");
  ASSERT_TRUE(at != std::string::npos && cidAt != std::string::npos) << first << child.errors();
  const auto server = tavro::commons::ip::to_address(
      "127.0.0.1", static_cast<unsigned short>(std::stoi(first.substr(at + 17))));
  // Later than every time of the script.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ScriptedVurClient recorder(server, static_cast<uint32_t>(std::stoul(first.substr(cidAt + 6))), 9);
  ASSERT_TRUE(recorder.login());
  const auto loggedIn = std::chrono::steady_clock::now();
  std::set<uint32_t> seen = users(recorder);
  EXPECT_EQ(seen.count(101), 1u);
  for (int i = 0; i < 50 && (seen.count(101) || !seen.count(102)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = users(recorder);
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{9, 102}));
  EXPECT_GE(std::chrono::steady_clock::now() - loggedIn, std::chrono::milliseconds(900));
}

TEST(LocalChannelTest, ASilenceWindowMutesTheServerForItsTime) {
  Child child;
  ASSERT_TRUE(child.start(write_script("silence.json", R"({"duration":10,
      "windows":[{"kind":"silence","uid":0,"from":0,"to":1.5}]})")));
  const std::string first = child.line(5000);
  const size_t at = first.find("\"vur\":\"127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << first << child.errors();
  const auto server = tavro::commons::ip::to_address(
      "127.0.0.1", static_cast<unsigned short>(std::stoi(first.substr(at + 17))));
  // Silent from the printed line on, answering again once the window ends.
  const auto ready = std::chrono::steady_clock::now();
  ScriptedVurClient client(server, 1, 9);
  EXPECT_FALSE(client.login({}, nullptr, 500));
  bool answered = false;
  for (int i = 0; i < 10 && !answered; ++i) answered = client.login({}, nullptr, 500);
  EXPECT_TRUE(answered);
  EXPECT_GE(std::chrono::steady_clock::now() - ready, std::chrono::milliseconds(1500));
}

// A registration over UDP to `port` and the uid of its answer (0: none).
uint32_t register_account(uint16_t port, const std::string& account) {
  uint16_t local = 0;
  const int fd = tavro::test_support::open_loopback_udp(&local);
  if (fd < 0) return 0;
  PRegisterUserAccountReq req;
  req.sid = "s";
  req.appId = "0123456789abcdef0123456789ABCDEF";
  req.userAccount = account;
  const std::string bytes = tavro::commons::packed_bytes(req);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool sent = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
  pollfd pfd{fd, POLLIN, 0};
  char buf[2048];
  ssize_t n = -1;
  if (sent && poll(&pfd, 1, 2000) == 1) n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  PRegisterUserAccountRes res;
  if (n <= 0 || !tavro::commons::unpack_whole(buf, static_cast<size_t>(n), res) || res.userAccount != account)
    return 0;
  return res.uid;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The access-point stand-in is also the user-account server the settings and
// the recorder's file name; a scripted account gets the script's uid.
TEST(LocalChannelTest, ItsAccessPointRegistersAccountsWithTheScriptsUids) {
  char dirTemplate[] = "/tmp/local_channel_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  Child child;
  ASSERT_TRUE(child.start(write_script("accounts.json", R"({"duration":20,
      "registrations":[{"account":"rec","uid":4242}]})"),
                          {"--recorder-config", dir + "/recorder.json", "--record-out", dir + "/record.json"}));
  const std::string first = child.line(5000);
  cJSON* root = cJSON_Parse(first.c_str());
  ASSERT_NE(root, nullptr) << first << child.errors();
  const cJSON* settings = cJSON_GetObjectItem(root, "settings");
  const std::string ap = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "standins"), "ap")->valuestring;
  const uint16_t port = static_cast<uint16_t>(std::stoi(ap.substr(10)));
  const cJSON* list = cJSON_GetObjectItem(settings, "rtc.user_account_server_list");
  ASSERT_TRUE(cJSON_IsArray(list)) << first;
  EXPECT_STREQ(cJSON_GetArrayItem(list, 0)->valuestring, "127.0.0.1");
  EXPECT_EQ(cJSON_GetObjectItem(settings, "rtc.user_account_server_port")->valuedouble, port);
  cJSON_Delete(root);

  cJSON* config = cJSON_Parse(read_all(dir + "/recorder.json").c_str());
  ASSERT_NE(config, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(config, "user_account_server")->valuestring, "127.0.0.1");
  EXPECT_EQ(cJSON_GetObjectItem(config, "user_account_server_port")->valuedouble, port);
  cJSON_Delete(config);

  EXPECT_EQ(register_account(port, "rec"), 4242u);
  const uint32_t other = register_account(port, "other");
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, 4242u);

  kill(child.pid, SIGTERM);
  ASSERT_EQ(child.wait(3000), 0);
  const std::string record = read_all(dir + "/record.json");
  EXPECT_NE(record.find("\"uri\":72,"), std::string::npos) << record;
  EXPECT_NE(record.find("\"account\":\"rec\""), std::string::npos) << record;
  ::unlink((dir + "/recorder.json").c_str());
  ::unlink((dir + "/record.json").c_str());
  ::rmdir(dirTemplate);
}

TEST(LocalChannelTest, StopsByItselfAndRefusesABadScript) {
  Child timed;
  ASSERT_TRUE(timed.start(write_script("empty.json", "{}"), {"--duration", "0.5"}));
  EXPECT_FALSE(timed.line(5000).empty());
  EXPECT_EQ(timed.wait(5000), 0);

  Child bad;
  ASSERT_TRUE(bad.start(write_script("bad.json", R"({"members":[{"uid":0}]})")));
  EXPECT_EQ(bad.wait(5000), 2);
  EXPECT_NE(bad.errors().find("members[0]: \"uid\" must not be 0"), std::string::npos);
}

}  // namespace

namespace {

// A sender of the script is a process of its own: its audio reaches the
// channel from its join, stops while it is muted and after its leave, and
// the record tells it ended well.
TEST(LocalChannelTest, ASenderSendsItsAudioFromJoinToLeaveAndPausesWhileMuted) {
  char dirTemplate[] = "/tmp/local_channel_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  Child child;
  ASSERT_TRUE(child.start(write_script("sender.json", R"({"channel":"room","duration":30,
      "senders":[{"uid":201,"join":0,"leave":6,"video":"none","mute":[{"from":3,"to":4}]}]})"),
                          {"--record-out", dir + "/record.json"}));
  const std::string first = child.line(5000);
  const size_t at = first.find("\"vur\":\"127.0.0.1:");
  const size_t cidAt = first.find("\"cid\":");
  ASSERT_TRUE(at != std::string::npos && cidAt != std::string::npos) << first << child.errors();
  const auto server = tavro::commons::ip::to_address(
      "127.0.0.1", static_cast<unsigned short>(std::stoi(first.substr(at + 17))));
  ScriptedVurClient recorder(server, static_cast<uint32_t>(std::stoul(first.substr(cidAt + 6))), 9);
  ASSERT_TRUE(recorder.login());

  // Arrival times of the sender's audio packets over 9 s from the first: a
  // sender a busy machine starts late stays its 6 s from its own join.
  const auto start = std::chrono::steady_clock::now();
  const int joinMs = tavro::test_support::scaled_ms(5000);
  std::vector<int64_t> arrivals;
  int64_t nextPing = 0, firstAt = -1;
  for (int64_t t = 0; firstAt < 0 ? t < joinMs : t < firstAt + 9000;) {
    for (const std::string& bytes : recorder.takeAll()) {
      PAudioData_v3 a;
      if (!tavro::commons::unpack_whole(bytes.data(), bytes.size(), a) || a.uid != 201) continue;
      if (firstAt < 0) firstAt = t;
      arrivals.push_back(t - firstAt);
    }
    if (t >= nextPing) {
      PPing1_v7 ping;
      ping.cid = recorder.cid();
      ping.uid = recorder.uid();
      recorder.send(ping);
      nextPing = t + 1000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }
  ASSERT_FALSE(arrivals.empty()) << tavro::test_support::ran_out("the sender's first audio packet", 5000)
                                 << child.errors();
  ASSERT_GE(arrivals.size(), 50u) << child.errors();
  // The longest pause inside the stay is the mute (about 1 s); nothing comes
  // after the leave.
  int64_t longest = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) longest = std::max(longest, arrivals[i] - arrivals[i - 1]);
  EXPECT_GE(longest, 700) << child.errors();
  EXPECT_LE(longest, 2000) << child.errors();
  EXPECT_LT(arrivals.back(), 7500);

  kill(child.pid, SIGTERM);
  ASSERT_EQ(child.wait(10000), 0) << child.errors();
  const std::string record = read_all(dir + "/record.json");
  cJSON* root = cJSON_Parse(record.c_str());
  ASSERT_NE(root, nullptr) << record;
  const cJSON* senders = cJSON_GetObjectItem(root, "senders");
  ASSERT_EQ(cJSON_GetArraySize(senders), 1) << record;
  const cJSON* sender = cJSON_GetArrayItem(senders, 0);
  EXPECT_EQ(cJSON_GetObjectItem(sender, "uid")->valuedouble, 201) << record;
  EXPECT_GE(cJSON_GetObjectItem(sender, "started_ms")->valuedouble, 0) << record;
  EXPECT_EQ(cJSON_GetObjectItem(sender, "exit")->valuedouble, 0) << record;
  // Its own word on what it sent: no video, so no counters; the sound that
  // reached the recorder, in packets of 20 ms.
  const cJSON* report = cJSON_GetObjectItem(sender, "report");
  ASSERT_TRUE(cJSON_IsObject(report)) << record;
  EXPECT_EQ(cJSON_GetObjectItem(report, "uid")->valuedouble, 201);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(report, "video_sent")), 0);
  const cJSON* audio = cJSON_GetObjectItem(report, "audio_sent_ms");
  ASSERT_TRUE(cJSON_IsNumber(audio)) << record;
  EXPECT_NEAR(audio->valuedouble, 20.0 * arrivals.size(), 200) << record;
  cJSON_Delete(root);
  ::unlink((dir + "/record.json").c_str());
  ::rmdir(dirTemplate);
}

}  // namespace

namespace {

// Senders receive nothing unless the script asks: the relay carries each
// stream to the recorder and to the one sender that receives, never to a
// sender that does not. Its socket dropped nothing.
TEST(LocalChannelTest, ASenderReceivesNothingUnlessItsScriptAsks) {
  char dirTemplate[] = "/tmp/local_channel_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  Child child;
  ASSERT_TRUE(child.start(write_script("receive.json", R"({"channel":"room","duration":30,
      "senders":[{"uid":201,"video":"none"},{"uid":202,"video":"none","tone":660,"receive":true}]})"),
                          {"--record-out", dir + "/record.json"}));
  const std::string first = child.line(5000);
  const size_t at = first.find("\"vur\":\"127.0.0.1:");
  const size_t cidAt = first.find("\"cid\":");
  ASSERT_TRUE(at != std::string::npos && cidAt != std::string::npos) << first << child.errors();
  const auto server = tavro::commons::ip::to_address(
      "127.0.0.1", static_cast<unsigned short>(std::stoi(first.substr(at + 17))));
  ScriptedVurClient recorder(server, static_cast<uint32_t>(std::stoul(first.substr(cidAt + 6))), 9);
  ASSERT_TRUE(recorder.login());
  // Until both senders' audio has come for a second.
  std::map<uint32_t, int> packets;
  for (int i = 0; i < 1000 && (packets[201] < 50 || packets[202] < 50); ++i) {
    for (const std::string& bytes : recorder.takeAll()) {
      PAudioData_v3 a;
      if (tavro::commons::unpack_whole(bytes.data(), bytes.size(), a)) ++packets[a.uid];
    }
    if (i % 100 == 0) {
      PPing1_v7 ping;
      ping.cid = recorder.cid();
      ping.uid = recorder.uid();
      recorder.send(ping);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(packets[201], 50) << child.errors();
  ASSERT_GE(packets[202], 50) << child.errors();
  kill(child.pid, SIGTERM);
  ASSERT_EQ(child.wait(10000), 0) << child.errors();
  cJSON* record = cJSON_Parse(read_all(dir + "/record.json").c_str());
  ASSERT_NE(record, nullptr);
  const cJSON* sent = cJSON_GetObjectItem(record, "media_sent");
  const auto sentTo = [sent](const char* uid) {
    const cJSON* n = cJSON_GetObjectItem(sent, uid);
    return n ? n->valuedouble : 0.0;
  };
  EXPECT_GE(sentTo("9"), 100);
  EXPECT_GE(sentTo("202"), 50) << "the receiving sender gets the other's audio";
  EXPECT_EQ(sentTo("201"), 0) << "a sender that does not receive";
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(record, "udp"), "vur_socket_drops")->valuedouble, 0);
  cJSON_Delete(record);
  ::unlink((dir + "/record.json").c_str());
  ::rmdir(dirTemplate);
}

}  // namespace

namespace {

// A replay sender whose core is shared with a busy process still makes its
// store ahead of the pictures and sends from it: made at the lowest nice,
// the store never got ahead and the sender encoded live for its whole stay,
// which is the load the replay is there to spare a busy machine.
TEST(LocalChannelTest, AReplaySenderOnABusyCoreSendsFromItsStore) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // The busy loop and the channel (its sender inherits the core) start from
  // this thread while it runs on the one core.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // Two busy loops: the store's share of what the sender's real-time
  // threads leave is then a third at the ordinary nice, and next to nothing
  // at the lowest.
  std::atomic<bool> spin{true};
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i)
    busy.emplace_back([&spin] {
      while (spin.load(std::memory_order_relaxed)) {
      }
    });
  char dirTemplate[] = "/tmp/local_channel_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  Child child;
  const bool started = child.start(write_script("replay.json", R"({"channel":"room","duration":30,
      "senders":[{"uid":201,"join":0,"leave":8,"audio":"none","video":"H264","width":320,"height":180,
                  "fps":15,"replay":true}]})"),
                                   {"--record-out", dir + "/record.json", "--duration", "10"});
  sched_setaffinity(0, sizeof allowed, &allowed);
  // A quiet machine takes about 15 s; a loaded one shares the core further.
  const int exit = started ? child.wait(tavro::test_support::scaled_ms(30000)) : -1;
  spin = false;
  for (std::thread& t : busy) t.join();
  ASSERT_TRUE(started);
  ASSERT_EQ(exit, 0) << child.errors();
  const std::string record = read_all(dir + "/record.json");
  cJSON* root = cJSON_Parse(record.c_str());
  ASSERT_NE(root, nullptr) << record;
  const cJSON* report = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "senders"), 0), "report");
  ASSERT_TRUE(cJSON_IsObject(report)) << record;
  const double replayed = cJSON_GetObjectItem(report, "replayed")->valuedouble;
  const double live = cJSON_GetObjectItem(report, "live")->valuedouble;
  char* said = cJSON_PrintUnformatted(report);
  const std::string what = said ? said : "";
  cJSON_free(said);
  EXPECT_GE(replayed + live, 60) << what;
  EXPECT_GT(replayed, live) << what;
  cJSON_Delete(root);
  ::unlink((dir + "/record.json").c_str());
  ::rmdir(dirTemplate);
}

// A replayed entry's capture holds its sender's whole stay even when the
// sender takes seconds from its start to its login, as on a busy machine:
// here it waits 3 s before it starts. Counted from the start, the 4 s stay
// kept under a second of it, and the replayed members left that early.
TEST(LocalChannelTest, AReplayedEntrysCaptureHoldsTheStayFromItsSendersLogin) {
  char dirTemplate[] = "/tmp/local_channel_test_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string program = LOCAL_CHANNEL_PROGRAM;
  const std::string slow = dir + "/slow_sender";
  std::ofstream(slow) << "#!/bin/sh\nsleep 3\nexec '" << program.substr(0, program.rfind('/') + 1)
                      << "synthetic_sender' \"$@\"\n";
  ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
  Child child;
  ASSERT_TRUE(child.start(write_script("slow.json", R"({"channel":"room","duration":30,
      "senders":[{"uid":201,"count":2,"join":0,"leave":4,"audio":"OPUS","video":"none"}]})"),
                          {"--record-out", dir + "/record.json", "--sender", slow, "--duration", "12"}));
  const int exit = child.wait(tavro::test_support::scaled_ms(40000));
  ASSERT_EQ(exit, 0) << child.errors();
  const std::string record = read_all(dir + "/record.json");
  cJSON* root = cJSON_Parse(record.c_str());
  ASSERT_NE(root, nullptr) << record.substr(0, 2000);
  // Each member's datagrams in the channel, first to last.
  std::map<int, std::pair<double, double>> span;
  const cJSON* d = nullptr;
  cJSON_ArrayForEach(d, cJSON_GetObjectItem(root, "vur")) {
    const int uid = cJSON_GetObjectItem(d, "uid")->valueint;
    const double at = cJSON_GetObjectItem(d, "at_ms")->valuedouble;
    auto it = span.emplace(uid, std::make_pair(at, at)).first;
    it->second.first = std::min(it->second.first, at);
    it->second.second = std::max(it->second.second, at);
  }
  cJSON_Delete(root);
  for (const int uid : {201, 202}) {
    SCOPED_TRACE(uid);
    ASSERT_EQ(span.count(uid), 1u) << child.errors();
    EXPECT_GE(span[uid].second - span[uid].first, 3500) << "in the channel from " << span[uid].first << " to "
                                                        << span[uid].second << " ms";
  }
  ::unlink((dir + "/record.json").c_str());
  ::unlink(slow.c_str());
  ::rmdir(dirTemplate);
}

// With --real-time-relay the stand-ins stand for servers on machines of
// their own: a real-time sender's busy core does not hold the relay up.
// Here a busy loop in the senders' policy shares the channel's one core for 1.5 s while audio
// goes through the relay every 10 ms from another core; each datagram
// arrives, none held up by the loop (beside an ordinary-policy relay, the
// loop takes the core for up to a second at a time).
TEST(LocalChannelTest, TheRelayKeepsPaceBesideARealTimeBusyLoop) {
  const tavro::test_support::CoreSplit cores = tavro::test_support::split_off_one_core();
  if (!cores.ok) GTEST_SKIP() << "needs two cores";
  // Without the permission neither side takes the policy: nothing to see.
  if (!may_take_real_time()) GTEST_SKIP() << "no real-time scheduling here";
  const cpu_set_t &one = cores.one, &rest = cores.rest;

  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Child child;
  const bool started =
      child.start(write_script("pace.json", R"({"channel":"room","duration":30})"), {"--real-time-relay"});
  ASSERT_EQ(sched_setaffinity(0, sizeof rest, &rest), 0);
  ASSERT_TRUE(started);
  const std::string first = child.line(5000);
  cJSON* root = cJSON_Parse(first.c_str());
  ASSERT_NE(root, nullptr) << first << child.errors();
  const cJSON* standins = cJSON_GetObjectItem(root, "standins");
  const std::string vur = cJSON_GetObjectItem(standins, "vur")->valuestring;
  const uint32_t cid = static_cast<uint32_t>(cJSON_GetObjectItem(standins, "cid")->valuedouble);
  cJSON_Delete(root);
  const auto server = tavro::commons::ip::to_address("127.0.0.1", static_cast<unsigned short>(std::stoi(vur.substr(10))));
  ScriptedVurClient subscriber(server, cid, 9), publisher(server, cid, 10);
  ASSERT_TRUE(subscriber.login());
  ASSERT_TRUE(publisher.login());

  using Clock = std::chrono::steady_clock;
  constexpr int kPackets = 150;
  const auto start = Clock::now();
  bool spinning = false;
  std::thread busy =
      tavro::test_support::real_time_busy_loop(one, start + std::chrono::milliseconds(10 * kPackets), &spinning);
  std::vector<Clock::time_point> sentAt(kPackets), arrivedAt(kPackets);
  std::vector<bool> arrived(kPackets, false);
  int got = 0;
  const auto take = [&] {
    for (const std::string& d : subscriber.takeAll()) {
      PAudioData_v3 a;
      if (!tavro::commons::unpack_whole(d.data(), d.size(), a) || a.seq >= kPackets || arrived[a.seq]) continue;
      arrived[a.seq] = true;
      arrivedAt[a.seq] = Clock::now();
      ++got;
    }
  };
  for (int i = 0; i < kPackets; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
    PAudioData_v3 a;
    a.cid = cid;
    a.uid = 10;
    a.seq = static_cast<uint16_t>(i);
    AudioFrame f;
    f.seq = a.seq;
    f.payload.assign(100, 'a');
    a.frames = {f};
    sentAt[i] = Clock::now();
    ASSERT_TRUE(publisher.send(a));
    take();
  }
  busy.join();
  EXPECT_TRUE(spinning);
  for (int i = 0; i < 100 && got < kPackets; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    take();
  }
  EXPECT_EQ(got, kPackets);
  int64_t longestMs = 0;
  for (int i = 0; i < kPackets; ++i)
    if (arrived[i])
      longestMs = std::max<int64_t>(
          longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(arrivedAt[i] - sentAt[i]).count());
  // The test thread's own turns (sanitized, on a loaded machine) stay far
  // below the loop's second.
  EXPECT_LT(longestMs, 300);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(3000), 0);
}

}  // namespace
