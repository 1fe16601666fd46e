// Test double: a loopback stand-in of one VUR media server, built on the
// project's packet classes. One UDP socket on 127.0.0.1 (ephemeral port)
// answers the session packets, relays media and data streams between the
// members of a channel, answers retransmission requests from its cache (or
// relays them to the media's owner) and records every datagram. A control
// API (any thread) sets answer codes, silences users, impairs each
// direction and pushes server events. Its socket buffers are large enough
// for a production channel's rates on a busy machine (15 Mbit/s and more).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace test_support {

// A users list as the stand-in answers it: one datagram while it fits in
// kUsersListPartBytes, else parts of even size under it (a part of one
// entry only when the whole list is one), in the list's order.
constexpr size_t kUsersListPartBytes = 1400;
std::vector<std::vector<rtc::protocol::PUserStreamInfo>> users_list_parts(
    const std::vector<rtc::protocol::PUserStreamInfo>& entries);

// Where the cid of a packet a client sends sits, its uid right after: past
// the header, but for the capability packets (their seq first).
size_t client_cid_offset(uint16_t uri);

class VurStandIn {
 public:
  enum Direction { kToServer = 0, kToClient = 1 };

  // One datagram as it crossed the socket (or was refused or dropped).
  struct Datagram {
    Direction direction = kToServer;
    int64_t atMs = 0;      // the stand-in's steady clock
    uint32_t uid = 0;      // the member it came from or went to, 0 unknown
    commons::ip::sockaddr_t peer{};
    uint16_t service = 0;
    uint16_t uri = 0;
    std::string bytes;
    std::string dropped;   // empty when delivered; else why not
    // Uri 34: the carried report packet, whole.
    uint16_t innerUri = 0;
    std::string inner;
  };

  struct Counters {
    uint64_t received = 0;         // datagrams that reached the socket
    uint64_t sent = 0;             // datagrams that left it
    uint64_t lengthMismatch = 0;   // length field is not the datagram's size
    uint64_t serviceMismatch = 0;  // service id other than 1
    uint64_t malformed = 0;        // fields run past the end
    uint64_t unknownUri = 0;
    uint64_t lost[2] = {0, 0};     // dropped by the loss setting, per direction
    uint64_t burstLost[2] = {0, 0};  // of those, dropped in bursts
    uint64_t reordered[2] = {0, 0};  // held back for later ones to overtake
    uint64_t rexferRequests = 0;   // retransmission requests received (audio and video)
    // Numbers those asked for that the media's owner had not sent yet.
    uint64_t rexferUnsent = 0;
    uint64_t rexferAnswered = 0;   // answers sent to requesters: cached, or the owner's relayed
    uint64_t blackholed = 0;       // not sent to a silenced member
    uint64_t damagedCopies = 0;    // bit-flipped copies sent (not in the record)
    uint64_t strangerDatagrams = 0;  // sent from the stranger's port (not in the record)
  };

  VurStandIn();
  ~VurStandIn();
  VurStandIn(const VurStandIn&) = delete;
  VurStandIn& operator=(const VurStandIn&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // Where clients send to.
  commons::ip::sockaddr_t address() const;

  // ---- control ----
  // Result of later logins, for everyone or for one uid (overrides).
  void setLoginResult(uint32_t res);
  void setLoginResult(uint32_t uid, uint32_t res);
  // Nothing is sent to a blackholed member (replies and relays alike);
  // uid 0 silences the whole server.
  void setBlackhole(uint32_t uid, bool on);
  // Loss in [0, 1] with a fixed seed; delay in ms; reorder swaps each
  // datagram with the one after it (a lone one goes out 100 ms late).
  void setLoss(Direction d, double rate);
  void setDelay(Direction d, int ms);
  void setReorder(Direction d, bool on);
  // Bursts besides the random loss: on average `rate` of the datagrams,
  // lost in runs of `length`; rate 0 ends them.
  void setBurstLoss(Direction d, double rate, int length);
  // `fraction` of the datagrams held `ms` longer, so that later ones
  // overtake them; ms 0 ends it.
  void setReorderDelay(Direction d, int ms, double fraction);
  // After every datagram to `uid`, `copies` copies of it with one bit
  // flipped each (fixed seed), from the server's own address and port: a
  // forger on the path. `ahead` sends them before the datagram instead, as
  // a forger faster than the server does (or one whose copy outlives a lost
  // original). 0 ends it. The copies are counted, not recorded.
  void setDamage(uint32_t uid, int copies, bool ahead = false);
  // After every datagram to `uid`, `count` datagrams to it from a socket of
  // their own on 127.0.0.1 (another port, never the server's), in turn:
  // one of its records with a random body, a cut copy whose length says so, a
  // copy with one bit flipped, and a replay of one of the last 1024 datagrams
  // sent to it (fixed seed). 0 ends it. Counted, not recorded.
  void setStranger(uint32_t uid, int count);
  // Ahead of each users list it answers `uid`, a copy of that answer with
  // one bit of one entry's uid flipped (fixed seed), from the server's own
  // address and port: a forger that sees the request and answers first.
  // Counted as damaged copies.
  void setForgedUsersLists(uint32_t uid, bool on);
  // The stand-in keeps a sample of what it sent each member, of every uri,
  // from its first datagram on. While on, after every datagram to `uid`,
  // `copies` of those captured datagrams, each of a uri picked at random
  // among the uris sent it (so rare records are replayed as often as media)
  // and with one bit flipped, from the server's own address and port: a
  // forger that captured the server's datagrams and replays them damaged
  // (seeded by `seed`); then `exact` copies of captured broadcasts as they
  // were sent. 0 copies ends it. Counted as damaged copies.
  void setReplayedCopies(uint32_t uid, int copies, uint32_t seed, int exact = 0);
  // After the first packet of each video frame relayed to `uid`, a copy of
  // the frame before's last packet numbered as the packet that comes next,
  // from the server's own address and port: a copy damaged in its sequence
  // number alone, ahead of the packet whose slot it names. Counted as
  // damaged copies.
  // With `lose`, the packet each copy names does not reach the member until
  // it asks for it; without `copy`, that packet is lost and no copy sent.
  void setMisplacedCopies(uint32_t uid, bool on, bool lose = false, bool copy = true);
  // Runs `hook` on the stand-in's thread as each users-list request comes,
  // with the uid that asked (none: null); the answer goes the ms it returns
  // later (0: at once), the rest goes on meanwhile: a server slow to answer
  // while the asker is held up, say. It must not call the stand-in.
  void setUsersListHook(std::function<int(uint32_t uid)> hook);
  // On: 107 goes to the owner of the video, 129 as 26 to the owner of the
  // audio, and their answers back to the requesters (an audio answer to
  // every member that asked for one of its frames).
  void setRexferRelay(bool on);
  // The member's audio is relayed with this codec byte in place of its own
  // (a codec the sender cannot encode here); 0 relays it unchanged.
  void setAudioCodec(uint32_t uid, uint8_t codec);
  // Its thread reads nothing for `ms`, as on a machine too busy to run it;
  // what comes meanwhile waits in the socket's buffer.
  void stall(int ms);
  // For `ms` nothing the member sends is handled and nothing goes to it
  // (its server stalled while the others' went on): all of it waits, none
  // lost, and then is handled and sent in its order, each to the member's
  // address as the stand-in knows it then. The other members are served
  // meanwhile, so they go on sending all that time.
  void holdMember(uint32_t uid, int ms);
  // Later replies and relays leave from a new socket on a new port (the old
  // one still receives).
  bool changeSourcePort();
  uint16_t sourcePort() const;

  // Sends a packet to a member now (after the outbound impairments).
  bool push(uint32_t uid, const commons::packet& pk);
  bool pushConnectionReset(uint32_t uid, uint32_t reason, const std::string& oldServer = "",
                           const std::string& newServer = "");
  bool pushUserNotification(uint32_t uid, uint32_t code);
  bool pushTestCommand(uint32_t uid, const std::string& command);
  bool pushPrivilegeWillExpire(uint32_t uid, uint32_t code, const std::string& token,
                               const std::vector<rtc::protocol::PrivilegeExpireInfo>& infos);

  // ---- observation ----
  Counters counters() const;
  std::vector<Datagram> record() const;
  std::vector<uint32_t> members(uint32_t cid) const;
  // Per uid, the audio and video datagrams relayed to it (lost ones too).
  std::map<uint32_t, uint64_t> mediaSent() const;
  // Per owner of video, in relay mode: the numbers asked of it, its answers
  // relayed back, and of those the ones within 200 ms of their request and
  // the latest.
  struct VideoAnswers {
    uint64_t asked = 0;
    uint64_t answered = 0;
    uint64_t within200Ms = 0;
    int64_t latestMs = 0;
  };
  std::map<uint32_t, VideoAnswers> videoAnswers() const;
  // The stream bits `subscriber` receives from `publisher`.
  uint32_t subscription(uint32_t subscriber, uint32_t publisher) const;
  // Polls `done` every 5 ms until it holds or the time is up.
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
