// End to end with channel encryption: synthetic senders encrypt their media
// in each mode of the engine, the recorder is given the mode and secret
// through the public API, and its files hold each sender's tone and
// pictures. A sender the recorder cannot decrypt (a wrong secret or mode,
// in clear, or the recorder has no key) is told to the customer once as the
// decryption warning with its uid, and leaves no file; the others are
// recorded on. The secret is on no command line and in no file the session
// writes. In a private network namespace.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_session.h"
#include "media_engine/decoded_audio_file.h"
#include "media_probe.h"
#include "recorded_media_checks.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "tests/support/real_time_load.h"

namespace service_test {
namespace {

using namespace loopback;

// The customer's warning of a user it cannot decrypt, and any error.
std::string decryption_warning(uint32_t uid) { return "warning 120 " + std::to_string(uid); }
const std::string kAnyError = "error ";
// What the user's information file says of it.
const char kUndecryptableNote[] = "undecryptable media";

// A sender is told once its records failed for a second; on a busy machine
// the channel starts a sender's engine late and still stops it at its
// scripted leave, so a stay may send too little to be told. The sound each
// stay sent (ms), in the script's order of the senders, after `s` ended.
constexpr int64_t kLongEnoughToBeToldMs = 1500;
std::vector<int64_t> sent_per_stay(Session& s) {
  std::vector<int64_t> out;
  EXPECT_TRUE(s.channel.stop());
  for (const Json::Value& p : s.channel.record()["senders"]) out.push_back(p["report"]["audio_sent_ms"].asInt64());
  return out;
}

struct Sender {
  uint32_t uid;
  double joinS, leaveS;  // from the recorder's login
  const char* mode;      // "" in clear
  std::string secret;
  const char* video;
  const char* audio;
  double hz;
};

std::string script_of(const std::vector<Sender>& senders) {
  std::string s = R"({"channel":"room","duration":60,"clock_from_login":4242,"senders":[)";
  for (size_t i = 0; i < senders.size(); ++i) {
    const Sender& x = senders[i];
    char entry[400];
    std::snprintf(entry, sizeof entry,
                  R"(%s{"uid":%u,"join":%g,"leave":%g,"video":"%s","audio":"%s","tone":%g,"level":%g,)"
                  R"("fps":%d,"width":320,"height":180)",
                  i == 0 ? "" : ",", x.uid, x.joinS, x.leaveS, x.video, x.audio, x.hz, kToneLevel, kSenderFps);
    s += entry;
    if (*x.mode) s += std::string(R"(,"encryption":")") + x.mode + R"(","secret":")" + x.secret + "\"";
    s += "}";
  }
  return s + "]}";
}

// The recorder with `mode` and `secret`, as a customer gives them.
void decrypt_with(Session& s, const std::string& mode, const std::string& secret) {
  // The configuration points at the texts the session's function keeps.
  s.configure = [mode, secret](tavro::recording::RecordingConfig& c) {
    c.decryptionMode = mode.c_str();
    c.secret = secret.c_str();
  };
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The processes whose command line holds `text`.
std::vector<long> processes_holding(const std::string& text) {
  std::vector<long> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (read_all(std::string("/proc/") + e->d_name + "/cmdline").find(text) != std::string::npos) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

// The regular files a process has open.
std::vector<std::string> open_files(long pid) {
  std::vector<std::string> files;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (d == nullptr) return files;
  while (dirent* e = ::readdir(d)) {
    char target[4096];
    const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string path(target, static_cast<size_t>(n));
    struct stat st {};
    if (path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  ::closedir(d);
  return files;
}

// Every regular file under `dir` (recursively) that holds `text`, except
// the ones named `skip`.
void files_holding(const std::string& dir, const std::string& text, const std::string& skip,
                   std::vector<std::string>* out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      files_holding(path, text, skip, out);
    } else if (S_ISREG(st.st_mode) && name != skip && read_all(path).find(text) != std::string::npos) {
      out->push_back(path);
    }
  }
  ::closedir(d);
}

// While each sender of `which` is in the channel: no process carries the
// secret on its command line, and the logs the senders write (the files
// they hold open; they go with them) do not hold it.
void expect_secret_on_no_command_line(Session& s, const std::vector<Sender>& which, const std::string& secret) {
  for (const Sender& x : which) {
    ASSERT_GE(s.events.wait_for("user " + std::to_string(x.uid), 15000), 0) << x.uid << "\n" << s.events.dump();
    EXPECT_TRUE(processes_holding(secret).empty()) << "while " << x.uid << " is in the channel";
    const std::string uidArgument = std::string("--uid", 6) + std::to_string(x.uid) + std::string(1, '\0');
    int logs = 0;
    for (long pid : processes_holding(uidArgument))
      for (const std::string& file : open_files(pid)) {
        if (file.find("/synthetic_sender.") == std::string::npos) continue;
        ++logs;
        EXPECT_EQ(read_all(file).find(secret), std::string::npos) << file << " of sender " << x.uid;
      }
    EXPECT_GE(logs, 1) << "no log of sender " << x.uid << " found";
  }
}

// The session's files (recordings, logs, the channel's record) hold no
// trace of the secret; the channel script, which gives it, is the one
// exception.
void expect_secret_in_no_file(Session& s, const std::string& secret) {
  std::vector<std::string> holding;
  files_holding(s.root.path(), secret, "script.json", &holding);
  for (const std::string& path : holding) ADD_FAILURE() << path << " holds the secret";
}

// The pauses of at least `minMs` in `uid`'s video datagrams as the channel's
// media server stand-in got them, from the channel's record (after stop):
// its "vur" datagrams and the sender's report, on the same steady clock.
std::vector<SenderPause> video_pauses(const Json::Value& record, uint32_t uid, double minMs = 300) {
  double joined = -1;
  for (const Json::Value& p : record["senders"])
    if (p["uid"].asUInt() == uid) joined = p["report"]["joined_ms"].asDouble();
  std::vector<SenderPause> pauses;
  if (joined < 0) return pauses;
  double last = -1;
  for (const Json::Value& d : record["vur"]) {
    if (d["uid"].asUInt() != uid || d["uri"].asUInt() != tavro::rtc::protocol::PVideoData4::kUri) continue;
    const double at = d["at_ms"].asDouble() - joined;
    if (last >= 0 && at - last >= minMs) pauses.push_back({last, at});
    last = at;
  }
  return pauses;
}

// A sender's files: its tone and its pictures, but for those it never
// sent; the channel is stopped for its record.
void expect_its_media(Session& s, const std::string& folder, const Sender& x) {
  EXPECT_TRUE(s.channel.stop());
  SCOPED_TRACE(x.uid);
  const std::string prefix = std::to_string(x.uid) + "_";
  const std::vector<std::string> audios = files_in(folder, prefix, ".aac");
  ASSERT_EQ(audios.size(), 1u) << folder;
  expect_tone(folder + audios[0], x.hz);
  const bool vp8 = std::string(x.video) == "VP8";
  const std::vector<std::string> videos = files_in(folder, prefix, vp8 ? ".webm" : ".mp4");
  ASSERT_EQ(videos.size(), 1u) << folder;
  expect_counters(folder + videos[0], x.uid, 3, kSenderFps * 2, video_pauses(s.channel.record(), x.uid));
}

// What a sender the recorder cannot decrypt leaves: no picture and no sound.
void expect_nothing_decodable(const std::string& folder, uint32_t uid) {
  SCOPED_TRACE(uid);
  for (const std::string& name : files_in(folder, std::to_string(uid) + "_", "")) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) continue;
    const ProbedFile probed = probe_media(folder + name);
    std::printf("%u: %s %s\n", uid, name.c_str(), probed.opened ? "opened" : probed.error.c_str());
    if (!probed.opened) continue;
    if (const ProbedStream* video = probed.find("video")) {
      EXPECT_EQ(video->decoded, 0) << name;
    }
    if (probed.find("audio") == nullptr) continue;
    const tavro::me_test::Decoded d = tavro::me_test::DecodeFile(folder + name);
    double peak = 0;
    for (double v : d.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.01) << name << " holds sound";
  }
}

// With encryption every received packet passes the job threads. The
// receive path (the socket's worker, the job threads, the audio workers)
// runs in the real-time policy level with the engine's decode threads, the
// audio workers a step below: at the ordinary policy a busy machine or the
// engine's own threads held it up.
void expect_receive_path_real_time(pid_t service) {
  ASSERT_GT(service, 0);
  if (!tavro::test_support::may_take_real_time()) return;  // then every thread stays as it was
  // Each user's decode thread and the audio workers come with the user.
  std::map<std::string, std::pair<int, int>> got;
  for (int i = 0; i < 50 && (got.count("peerAudio") == 0 || got.count("VideoDecodingTh") == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = thread_policies(service);
  }
  const struct {
    const char* thread;
    int level;
  } rows[] = {{"VideoDecodingTh", 97}, {"TavroServiceThr", 97}, {"RtcVideoThread", 97},
              {"RtcAudioThread", 97},  {"peerAudio", 96}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.thread);
    ASSERT_EQ(got.count(r.thread), 1u);
    EXPECT_EQ(got[r.thread], std::make_pair(static_cast<int>(SCHED_RR), r.level));
  }
}

struct Mode {
  const char* name;
  const char* video;
  const char* audio;
};
void PrintTo(const Mode& m, std::ostream* out) { *out << m.name << " " << m.video << " " << m.audio; }

class EncryptedChannel : public ::testing::TestWithParam<Mode> {};

// One sender in the mode, the recorder with the same mode and secret: the
// files hold the sender's tone and pictures, and no decryption error comes.
TEST_P(EncryptedChannel, TheRecorderDecryptsTheSendersToneAndPictures) {
  const Mode& mode = GetParam();
  const std::string secret = std::string("e2e-") + mode.name + "-c6f19a";
  const Sender sender{201, 0, 6, mode.name, secret, mode.video, mode.audio, 440};
  Session s(script_of({sender}));
  decrypt_with(s, mode.name, secret);
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  expect_secret_on_no_command_line(s, {sender}, secret);
  EXPECT_GE(s.events.wait_for("user 201", 10000), 0) << s.events.dump();
  expect_receive_path_real_time(quintrel_child());
  EXPECT_GE(s.events.wait_for("offline 201", 20000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  expect_its_media(s, folder, sender);
  EXPECT_EQ(s.events.count("warning"), 0) << s.events.dump();
  EXPECT_EQ(s.events.count(kAnyError), 0) << s.events.dump();
  expect_secret_in_no_file(s, secret);
}

// Every mode the engine offers; the codecs alternate so that both video
// paths and both audio codecs meet the ciphers. "aes-128-gcm" is the mode
// of the mixed channel below.
INSTANTIATE_TEST_SUITE_P(Modes, EncryptedChannel,
                         ::testing::Values(Mode{"aes-128-xts", "H264", "OPUS"}, Mode{"aes-256-xts", "VP8", "AACLC"},
                                           Mode{"aes-128-ecb", "H264", "AACLC"},
                                           Mode{"sm4-128-ecb", "VP8", "OPUS"},
                                           Mode{"aes-256-gcm", "H264", "OPUS"}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A channel in "aes-128-gcm" with one sender the recorder can decrypt
// throughout and, one after the other, a sender with a wrong secret, one
// in another mode and one in clear. Within a few seconds of each of them
// the customer hears the decryption warning naming it, once; none of them
// leaves sound or pictures in a file, no error comes, and the right
// sender's files are whole.
TEST(EncryptedChannelMixed, WrongSecretsModesAndClearSendersAreToldAndLeaveNoNoise) {
  const std::string secret = "e2e-mixed-5b0e27";
  // Stays of 5 s: on a busy machine a sender's engine starts seconds late
  // and still leaves on time.
  const Sender good{201, 0, 16, "aes-128-gcm", secret, "H264", "OPUS", 440};
  const std::vector<Sender> bad = {{202, 0, 5, "aes-128-gcm", secret + "-wrong", "VP8", "AACLC", 660},
                                   {203, 5, 10, "aes-128-xts", secret, "H264", "OPUS", 550},
                                   {204, 10, 15, "", "", "VP8", "OPUS", 770}};
  std::vector<Sender> all = bad;
  all.insert(all.begin(), good);
  Session s(script_of(all));
  decrypt_with(s, "aes-128-gcm", secret);
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  expect_secret_on_no_command_line(s, all, secret);
  EXPECT_GE(s.events.wait_for("offline 201", 25000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  std::printf("%s", s.events.dump().c_str());

  expect_its_media(s, folder, good);
  // Each bad sender's stay has the error within 3 s of its arrival; the
  // error before its arrival and after the previous one's leave is its own.
  const std::vector<TimedEvents::Event> events = s.events.events();
  auto first_at = [&events](const std::string& text) {
    for (const TimedEvents::Event& e : events)
      if (e.text.compare(0, text.size(), text) == 0) return e.atMs;
    return int64_t(-1);
  };
  const std::vector<int64_t> sent = sent_per_stay(s);
  ASSERT_EQ(sent.size(), all.size());
  for (size_t i = 0; i < bad.size(); ++i) {
    const Sender& x = bad[i];
    SCOPED_TRACE(x.uid);
    const int64_t arrived = first_at("user " + std::to_string(x.uid));
    const int64_t left = first_at("offline " + std::to_string(x.uid));
    ASSERT_GE(arrived, 0);
    ASSERT_GE(left, arrived);
    const int64_t sentMs = sent[i + 1];
    std::printf("%u sent %lld ms\n", x.uid, static_cast<long long>(sentMs));
    EXPECT_GT(sentMs, 0) << "its sender sent nothing";
    if (sentMs >= kLongEnoughToBeToldMs) {
      const int64_t told = first_at(decryption_warning(x.uid));
      EXPECT_GE(told, arrived) << s.events.dump();
      EXPECT_LE(told, std::min(left, arrived + 3000)) << s.events.dump();
      EXPECT_EQ(s.events.count(decryption_warning(x.uid)), 1) << s.events.dump();
    } else {
      EXPECT_LE(s.events.count(decryption_warning(x.uid)), 1) << s.events.dump();
    }
    expect_nothing_decodable(folder, x.uid);
  }
  EXPECT_EQ(s.events.count(decryption_warning(good.uid)), 0) << s.events.dump();
  EXPECT_EQ(s.events.count(kAnyError), 0) << s.events.dump();
  expect_secret_in_no_file(s, secret);
}

// No file of the user but its information file.
void expect_not_recorded(const std::string& folder, uint32_t uid) {
  for (const std::string& name : files_in(folder, std::to_string(uid) + "_", "")) {
    const bool info = name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
    EXPECT_TRUE(info) << folder << name << " of undecryptable user " << uid;
  }
}

// tools/record_channel in an "aes-128-gcm" channel with the right secret
// while a second sender comes in clear: it prints the decryption warning
// naming that sender and no error, records on to its --duration and ends
// with 0; the encrypted sender's file holds its tone.
TEST(RecordChannelInAnEncryptedChannel, GoesOnPastAClearSender) {
  const std::string secret = "e2e-tool-41c7d2";
  const Sender good{201, 0, 7, "aes-128-gcm", secret, "VP8", "AACLC", 660};
  const Sender clear{203, 1, 7, "", "", "H264", "OPUS", 550};
  TempDir root;
  LocalChannel channel(root, script_of({good, clear}));
  ASSERT_TRUE(channel.ready());
  // The secret by the environment, as the tool takes it: on no command line.
  ASSERT_EQ(::setenv("TAVRO_ENCRYPT_SECRET", secret.c_str(), 1), 0);
  std::string out;
  const int code = run_command("timeout 60 '" RECORD_CHANNEL_PATH "' --appid " + std::string(kSdkAppId) +
                                   " --channel room --uid 4242 --dir '" + root.path() +
                                   "rec' --duration 9 --encrypt_mode aes-128-gcm --settings '" + channel.settings() +
                                   "' 2>&1",
                               &out);
  ::unsetenv("TAVRO_ENCRYPT_SECRET");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("onUserJoined uid=203"), std::string::npos) << out;
  size_t warnings = 0;
  for (size_t at = out.find("onWarning warn=120 uid=203"); at != std::string::npos;
       at = out.find("onWarning warn=120 uid=203", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << out;
  EXPECT_EQ(out.find("onError"), std::string::npos) << out;
  EXPECT_EQ(out.find("onWarning warn=120 uid=201"), std::string::npos) << out;
  const std::string marker = "recording folder: ";
  const size_t at = out.rfind(marker);
  ASSERT_NE(at, std::string::npos) << out;
  std::string folder = out.substr(at + marker.size());
  folder = folder.substr(0, folder.find('\n'));
  const std::vector<std::string> audios = files_in(folder, "201_", ".aac");
  ASSERT_EQ(audios.size(), 1u) << folder;
  expect_tone(folder + audios[0], good.hz);
  expect_not_recorded(folder, clear.uid);
}

// A clear sender in an "aes-128-gcm" channel stays twice: each stay is a
// new one, so the customer hears the decryption warning naming it in each,
// once, and its information file notes each; the encrypted sender is
// recorded whole throughout.
TEST(EncryptedChannelMixed, AClearSenderIsToldOnceInEachOfItsStays) {
  const std::string secret = "e2e-stays-70c3ea";
  // Stays of 5 s: on a busy machine a sender's engine starts seconds late
  // and still leaves on time.
  const Sender good{201, 0, 13, "aes-128-gcm", secret, "H264", "OPUS", 440};
  const std::vector<Sender> stays = {{203, 0.5, 5.5, "", "", "VP8", "AACLC", 550},
                                     {203, 7, 12, "", "", "VP8", "AACLC", 550}};
  Session s(script_of({good, stays[0], stays[1]}));
  decrypt_with(s, "aes-128-gcm", secret);
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  EXPECT_GE(s.events.wait_for("offline 203", 20000, 2), 0) << s.events.dump();
  EXPECT_GE(s.events.wait_for("offline 201", 20000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  std::printf("%s", s.events.dump().c_str());

  // One warning in each stay, between its arrival and its leave.
  std::vector<int64_t> arrivals, leaves, warnings;
  for (const TimedEvents::Event& e : s.events.events()) {
    if (e.text == "user 203") arrivals.push_back(e.atMs);
    if (e.text.rfind("offline 203", 0) == 0) leaves.push_back(e.atMs);
    if (e.text == decryption_warning(203)) warnings.push_back(e.atMs);
  }
  ASSERT_EQ(arrivals.size(), 2u) << s.events.dump();
  ASSERT_EQ(leaves.size(), 2u) << s.events.dump();
  const std::vector<int64_t> sent = sent_per_stay(s);
  ASSERT_EQ(sent.size(), 3u);
  size_t told = 0;
  for (size_t i = 0; i < 2; ++i) {
    const int64_t sentMs = sent[i + 1];
    std::printf("stay %zu of 203 sent %lld ms\n", i, static_cast<long long>(sentMs));
    EXPECT_GT(sentMs, 0) << "stay " << i << ": its sender sent nothing";
    const size_t in = static_cast<size_t>(std::count_if(warnings.begin(), warnings.end(), [&](int64_t at) {
      return at >= arrivals[i] && at <= leaves[i];
    }));
    if (sentMs >= kLongEnoughToBeToldMs) EXPECT_EQ(in, 1u) << "stay " << i << "\n" << s.events.dump();
    else EXPECT_LE(in, 1u) << "stay " << i << "\n" << s.events.dump();
    told += in;
  }
  EXPECT_EQ(warnings.size(), told) << "a warning outside the stays\n" << s.events.dump();
  const std::string info = user_info_text(folder, 203);
  EXPECT_EQ(occurrences(info, "203 " + std::string(kUndecryptableNote)), static_cast<int>(told)) << info;
  expect_not_recorded(folder, 203);
  expect_its_media(s, folder, good);
  EXPECT_EQ(s.events.count(decryption_warning(good.uid)), 0) << s.events.dump();
  EXPECT_EQ(s.events.count(kAnyError), 0) << s.events.dump();
}

// The key table: a channel whose two senders (H.264 + OPUS, VP8 + AAC-LC)
// encrypt in `mode`, recorded with the right secret, a wrong one, no key at
// all, or the mode with an empty secret; and with the right secret while a
// third sender comes in clear; and, as the control of the screen that
// takes encrypted media without a key, a clear channel recorded without
// one. The customer hears the decryption warning
// once for each user it cannot decrypt and nothing else of it (no error);
// those users leave no file, never ciphertext taken as sound or pictures;
// the users it can decrypt are recorded whole.
enum class Key { kRight, kWrong, kNone, kEmptySecret, kRightWithAClearSender, kNoneInAClearChannel };

struct KeyRow {
  const char* mode;
  Key key;
};
void PrintTo(const KeyRow& r, std::ostream* out) { *out << r.mode << " " << static_cast<int>(r.key); }

std::string key_row_name(const ::testing::TestParamInfo<KeyRow>& info) {
  static const char* const keys[] = {"RightKey",    "WrongKey",          "NoKey", "EmptySecret",
                                     "RightKeyAndAClearSender", "NoKey"};
  std::string name = std::string(info.param.mode) + "_" + keys[static_cast<int>(info.param.key)];
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class KeyTable : public ::testing::TestWithParam<KeyRow> {};

TEST_P(KeyTable, TheCustomerIsToldOfEachUserItCannotDecryptAndNoCiphertextIsRecorded) {
  const KeyRow& row = GetParam();
  const std::string secret = std::string("table-") + row.mode + "-9d41";
  const bool decryptable =
      row.key == Key::kRight || row.key == Key::kRightWithAClearSender || row.key == Key::kNoneInAClearChannel;
  // Long enough for the tone and picture checks where there is something to
  // check, and where there is not for the warning: it needs a second of
  // failures, and on a busy machine the recorder joins a second or more late.
  const double stay = 4;
  // Without a key in a clear channel: every codec's clear payloads pass the screen.
  const char* sent = row.key == Key::kNoneInAClearChannel ? "" : row.mode;
  std::vector<Sender> senders = {{201, 0, stay, sent, secret, "H264", "OPUS", 440},
                                 {202, 0, stay, sent, secret, "VP8", "AACLC", 660}};
  // A clear sender's records never decrypt, so only the users lists of two
  // keep-alive rounds make it a user: it stays long enough to be told after.
  if (row.key == Key::kRightWithAClearSender) senders.push_back({203, 0.5, 6.5, "", "", "VP8", "AACLC", 550});
  Session s(script_of(senders));
  switch (row.key) {
    case Key::kRight:
    case Key::kRightWithAClearSender: decrypt_with(s, row.mode, secret); break;
    case Key::kWrong: decrypt_with(s, row.mode, secret + "-not"); break;
    case Key::kNone:
    case Key::kNoneInAClearChannel: break;
    case Key::kEmptySecret: decrypt_with(s, row.mode, ""); break;
  }
  ASSERT_TRUE(s.channel.ready());
  ASSERT_TRUE(s.join());
  ASSERT_GE(s.events.wait_for("join room " + std::to_string(kRecorderUid), 15000), 0) << s.events.dump();
  for (const Sender& x : senders)
    EXPECT_GE(s.events.wait_for("offline " + std::to_string(x.uid), 20000), 0) << s.events.dump();
  std::string folder;
  ASSERT_TRUE(s.leave(&folder));
  std::printf("%s", s.events.dump().c_str());

  for (const Sender& x : senders) {
    SCOPED_TRACE(x.uid);
    const bool told = !decryptable || (*x.mode == '\0' && row.key != Key::kNoneInAClearChannel);
    EXPECT_EQ(s.events.count(decryption_warning(x.uid)), told ? 1 : 0) << s.events.dump();
    const std::string info = user_info_text(folder, x.uid);
    EXPECT_EQ(occurrences(info, kUndecryptableNote), told ? 1 : 0) << info;
    if (told) {
      expect_not_recorded(folder, x.uid);
    } else {
      expect_its_media(s, folder, x);
    }
  }
  EXPECT_EQ(s.events.count("warning"), s.events.count("warning 120 20")) << "no other warning\n" << s.events.dump();
  EXPECT_EQ(s.events.count(kAnyError), 0) << s.events.dump();
  // Only where the recorder has no key is encrypted media taken unread.
  const int taken = log_lines_with(folder, "this recorder has no key");
  if (row.key == Key::kNone || row.key == Key::kEmptySecret) {
    EXPECT_GE(taken, 1);
  } else {
    EXPECT_EQ(taken, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndKeys, KeyTable,
    ::testing::Values(KeyRow{"aes-128-xts", Key::kRight}, KeyRow{"aes-128-xts", Key::kWrong},
                      KeyRow{"aes-128-xts", Key::kNone}, KeyRow{"aes-128-xts", Key::kEmptySecret},
                      KeyRow{"aes-128-xts", Key::kRightWithAClearSender}, KeyRow{"aes-128-gcm", Key::kRight},
                      KeyRow{"aes-128-gcm", Key::kWrong}, KeyRow{"aes-128-gcm", Key::kNone},
                      KeyRow{"aes-128-gcm", Key::kEmptySecret}, KeyRow{"aes-128-gcm", Key::kRightWithAClearSender},
                      KeyRow{"sm4-128-ecb", Key::kNone}, KeyRow{"aes-128-ecb", Key::kNone},
                      KeyRow{"clear", Key::kNoneInAClearChannel}),
    key_row_name);

}  // namespace
}  // namespace service_test
