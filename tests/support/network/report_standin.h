// Test doubles: loopback stand-ins of a report server and of the report
// load balancer, each on its own thread, built on the project's report
// datagram and load-balancer packet classes. Control from any thread;
// every arrival is recorded. Nothing is sent unasked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/report/report_lbs_protocol.h"

namespace tavro {
namespace test_support {

class ReportServerStandIn {
 public:
  enum AckPolicy { kAll, kNone, kDropFirst, kListedOnly, kTwice, kLate, kOtherPort, kDamaged, kShort };

  struct Datagram {
    std::string bytes;
    bool valid = false;  // length, version, flags (and the u16 at 20 when told) hold
    uint8_t version = 0;
    uint8_t flags = 0;
    uint32_t sequence = 0;
    std::string payload;
    uint16_t sourcePort = 0;
    // The payload read as a report envelope and its item by the id.
    bool envelope = false;
    int32_t reportId = 0;
    bool itemDecoded = false;  // else only the raw item bytes are kept
    std::string item;
  };

  // Binds exactly ip:port (0: an ephemeral port).
  ReportServerStandIn(const std::string& ip, uint16_t port);
  ~ReportServerStandIn();
  ReportServerStandIn(const ReportServerStandIn&) = delete;
  ReportServerStandIn& operator=(const ReportServerStandIn&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }

  // Setting 2: the u16 at offset 20 must equal the payload's length.
  void setReportTypeSetting(int setting);
  // `k` for kDropFirst; `lateMs` for kLate.
  void setPolicy(AckPolicy policy, uint32_t k = 0, int lateMs = 0);
  void setListed(const std::set<uint32_t>& sequences);

  std::vector<Datagram> received() const;
  size_t acksSent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

class LbsStandIn {
 public:
  enum Mode { kAnswer, kSilent, kOtherPort };

  struct Request {
    base::protocol::PGetReportAPAddrsReq req;
    bool parsed = false;
    std::string bytes;
  };

  // Binds exactly ip:port.
  explicit LbsStandIn(const std::string& ip, uint16_t port = 9700);
  ~LbsStandIn();
  LbsStandIn(const LbsStandIn&) = delete;
  LbsStandIn& operator=(const LbsStandIn&) = delete;

  bool ok() const { return fd_ >= 0; }

  void setMode(Mode mode);
  // The answer to every request: code, flag, records and detail 1.
  void setAnswer(const base::protocol::PGetReportAPAddrsRes& res);
  // Bytes cut from the answer's end, with its length field made to match.
  void setCut(size_t bytes);

  std::vector<Request> requests() const;
  // The answer as it would leave now (before any cut).
  std::string answerBytes() const;

  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int fd_ = -1;
};

}  // namespace test_support
}  // namespace tavro
