// The channel script local_channel plays: members with their times and the
// VUR stand-in's silence and loss windows, read from JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace tools {

struct ChannelScript {
  struct Member {
    uint32_t uid = 0;
    std::string account;      // empty: a uid member
    int64_t joinMs = 0;
    int64_t leaveMs = -1;     // -1: stays
    int64_t stopPingMs = -1;  // -1: pings while joined
    uint32_t streams = 0;     // 1 audio, 2 low video, 4 high video
    // A file of audio datagrams the member sends from its join, one a line:
    // "<ms after the join> <seq> <codec> <media ts> <payload in hex>", the
    // payload as the one-frame audio datagram carries it. Empty: none.
    std::string audioPackets;
  };
  struct Window {
    enum Kind { kSilence, kLoss, kDamage, kForgedLists, kHold, kStranger, kMisplaced, kReplay } kind = kSilence;
    uint32_t uid = 0;       // silence, hold: 0 the whole server; damage, stranger, forged_lists, misplaced, replay: the member hit
    uint32_t copies = 0;    // damage, replay: bit-flipped copies per datagram; stranger: datagrams per datagram
    uint32_t seed = 1;      // replay: of the copies' choice and flips
    uint32_t exact = 0;     // replay: unflipped copies of broadcasts per datagram besides
    bool ahead = false;     // damage: the copies go before the datagram
    bool lose = false;      // misplaced: the packet each copy names reaches the member only when it asks
    bool copy = true;       // misplaced: false loses those packets alone, sending no copy
    bool toClient = true;   // loss: the direction
    double rate = 0;        // loss in [0, 1]
    double burst = 0;       // loss: the share lost in bursts besides, in [0, 1]
    uint32_t burstLength = 4;
    uint32_t reorderMs = 0; // loss: a tenth of the datagrams held this much longer
    int64_t fromMs = 0;
    int64_t toMs = 0;
  };

  // A member with media: a synthetic_sender process started at its join
  // and ended (SIGTERM) at its leave. One uid may join again after it left.
  struct Sender {
    uint32_t uid = 0;
    int64_t joinMs = 0;
    int64_t leaveMs = -1;  // -1: stays
    std::string audio = "OPUS";  // OPUS, AACLC, ZELA or none
    std::string video = "H264";  // H264, VP8 or none
    std::string profile = "live";  // live or communication
    uint32_t width = 320, height = 180, fps = 15, bitrateKbps = 400;
    double toneHz = 440;
    double level = 0.25;
    int64_t markerMs = -1;  // from its join; -1 none
    // The channel encryption it sends with: a mode name of the engine's
    // ("aes-128-xts" ...) and its secret; both empty: in clear.
    std::string encryption;
    std::string secret;
    struct Mute {
      int64_t fromMs = 0, toMs = 0;  // script times
    };
    std::vector<Mute> mutes;
    // Subscribes to the others' audio and video; off, the relay carries
    // nothing to it.
    bool receive = false;
    // Sends video encoded ahead of time (a live encoder answers key-frame
    // requests): a cheap sender.
    bool replay = false;
    // Senders of this entry, uids uid, uid + 1, ...: past one, a replay
    // group sends one real sender's captured stay over a link per member
    // (tools/replay_group.h).
    uint32_t count = 1;
    // A file of video datagrams (the capture form of tools/replay_group.h)
    // that the entry sends in place of its own video: its senders replay
    // the capture of one real sender with these instead.
    std::string foreign;
    bool replayed() const { return count > 1 || !foreign.empty(); }
  };

  // The VUR stand-in's answer to logins: uid 0 every member without a
  // result of its own.
  struct LoginResult {
    uint32_t uid = 0;
    uint32_t res = 0;
  };

  // The access point's answer to a registration of this account.
  struct Registration {
    std::string account;
    uint32_t uid = 0;
  };

  std::string channel = "demo";
  int64_t durationMs = 60000;  // from the program's start
  // Not 0: the members' and windows' times count from this uid's login to
  // the VUR stand-in (until then the script stands at 0), so a slowly
  // starting client meets the script's times after its own join.
  uint32_t clockFromLoginUid = 0;
  std::vector<Member> members;
  std::vector<Sender> senders;
  std::vector<Window> windows;
  std::vector<LoginResult> loginResults;
  std::vector<Registration> registrations;

  // False with a message naming the field on anything out of shape.
  static bool parse(const std::string& json, ChannelScript* out, std::string* error);
};

}  // namespace tools
}  // namespace tavro
