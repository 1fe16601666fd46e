// Test double: a loopback stand-in of the channel-allocation (ZEZI)
// servers, built on the project's ZEZI packet classes. UDP and TCP share one
// ephemeral port on 127.0.0.1; extra listeners (e.g. 127.0.0.2, 127.0.0.3)
// take the same port and act as separate servers. Its thread "ZeziStandIn"
// answers 42 with 43, 28 with 29 or 39 and 38 with 39, and sends nothing
// unasked but what a test hands it to send (a forger of its address).
//
// Control API (any thread):
// - setBehavior(uri, b): the default answer of every request of that uri
//   (code, empty VUR list, silence, delay, truncation).
// - script(uri, steps): the next requests of that uri take one step each,
//   in order, before the default applies again.
// - the answer's contents: VUR port and addresses, WAN IP, ISP, country,
//   login hint, vid, the multi-IP detail 5, the find-VUR answer form.
// - answerEveryCopy(true) answers the UDP and TCP copies of one join alike;
//   by default only the first copy (same key, channel and uid within 2 s at
//   one listener) is answered.
// Every request is recorded, decoded where it decodes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"

namespace tavro {
namespace test_support {

class ZeziStandIn {
 public:
  struct Behavior {
    uint32_t code = 0;       // server code of the answer
    bool emptyList = false;  // code as given, but no VUR server
    bool silent = false;     // no answer at all
    int delayMs = 0;         // before the answer leaves
    size_t truncateBy = 0;   // bytes cut from the answer's end (length field kept true)
    bool closeAtOnce = false;  // TCP: the connection is closed instead of answered
  };

  struct Request {
    bool tcp = false;
    std::string listener;  // the stand-in address it reached
    uint16_t sourcePort = 0;
    uint16_t uri = 0;
    std::string bytes;
    int64_t atMs = 0;       // steady clock
    bool decoded = false;   // the request decoded whole
    bool answered = false;  // an answer was queued (not silent, not a copy)
    rtc::protocol::PCreateChannelAndGetAddrs_v5 create;  // uri 42
    std::string appId;                                   // uri 28 and 38
  };

  // `extra` loopback addresses get listeners on the same port.
  explicit ZeziStandIn(const std::vector<std::string>& extra = {});
  ~ZeziStandIn();
  ZeziStandIn(const ZeziStandIn&) = delete;
  ZeziStandIn& operator=(const ZeziStandIn&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1"; }

  // ---- control ----
  void setBehavior(uint16_t requestUri, const Behavior& b);
  void script(uint16_t requestUri, const std::vector<Behavior>& steps);
  // Port of the default VUR entry (127.0.0.1); the stand-in's port until set.
  void setVurPort(uint16_t port);
  // Replaces the default VUR entries of both answers (text, port).
  void setVurAddresses(const std::vector<std::pair<std::string, uint16_t>>& servers);
  void setWanIp(const std::string& ip);        // detail 1, "127.0.0.1" by default
  void setIspName(const std::string& name);    // detail 2, none by default
  void setCountry(const std::string& code);    // detail 3, none by default
  void setLoginHint(const std::string& text);  // detail 4, none by default
  void setMultiIpDetail(bool present);         // detail 5 "1", present by default
  void setVid(uint32_t vid);                   // detail 8 and the tickets' vid, 1 by default
  void setFindVurAnswerUri(uint16_t uri);      // 29 (default) or 39
  void answerEveryCopy(bool every);

  // Sends `bytes` as a datagram from the UDP socket of `listener` to
  // 127.0.0.1:`toPort`, as a forger of that server's address would; false
  // when it did not leave.
  bool sendFrom(const std::string& listener, uint16_t toPort, const std::string& bytes);

  // ---- observation ----
  // A UDP answer as it was queued: the listener it leaves from, where to.
  struct Answer {
    std::string listener;
    uint16_t toPort = 0;
    uint16_t uri = 0;
    std::string bytes;
  };
  std::vector<Answer> answers() const;
  std::vector<Request> requests() const;
  size_t count(uint16_t uri) const;
  // The channel id answered for a channel name: stable and non-zero.
  static uint32_t cidFor(const std::string& channel);
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
