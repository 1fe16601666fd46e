// The questions an access-point client has pending: packet, services still
// wanted, timing and counters, and each kind's fan-out policy.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rtc_sdk/src/ap/ap_protocol.h"

namespace tavro {
namespace base {

// First two and last two characters shown, every other one replaced by '*'.
std::string maskSecret(const std::string& text);

class IAPRequest {
 public:
  virtual ~IAPRequest() {}
  // The packet to send; some kinds also write their log line.
  virtual const commons::packet& getPacket() = 0;
  virtual int checkRequestValidity(std::string& reason) const = 0;
  virtual void setFlag(uint16_t flag) { flag_ = flag; }
  virtual uint32_t getAvailableUdpServers() const = 0;
  virtual uint32_t getAvailableTcpServers() const = 0;
  // Whether the client still works on it (the kind's own rule).
  virtual bool isWorking() const = 0;

  uint16_t flag() const { return flag_; }
  uint64_t ts() const { return ts_; }
  uint32_t increaseSuccess() { return ++success_count_; }
  uint32_t attempts() const { return attempt_count_; }
  void increaseAttempt() { ++attempt_count_; }

 protected:
  bool fannedOut() const { return getAvailableUdpServers() > 0 || getAvailableTcpServers() > 0; }

  uint16_t flag_ = 0;
  uint64_t ts_ = 0;
  uint32_t success_count_ = 0;
  uint32_t attempt_count_ = 1;
};

class InCallRequest : public IAPRequest {
 public:
  InCallRequest() {}
  explicit InCallRequest(const std::string& channel) : channel_(channel) {}
  // Whether anything changed; `now` is the steady clock in milliseconds.
  bool update(const std::string& channel, const std::string& key, uint32_t uid, uint32_t vid, uint16_t flag,
              const std::string& sid, const std::string& userAccount, uint64_t now);
  const commons::packet& getPacket() override { return packet_; }
  int checkRequestValidity(std::string& reason) const override;
  void setFlag(uint16_t flag) override;
  uint32_t getAvailableUdpServers() const override { return attempt_count_ <= 10 ? 3 : 1; }
  uint32_t getAvailableTcpServers() const override { return 1; }
  bool isWorking() const override { return flag_ != 0 && fannedOut(); }

  const std::string& channel() const { return channel_; }
  uint32_t vid() const { return vid_; }
  const rtc::protocol::PGetAPAddrsReq8& packet() const { return packet_; }
  bool operator==(const InCallRequest& o) const { return channel_ == o.channel_; }

 private:
  std::string channel_;
  std::string key_;
  std::string sid_;
  uint32_t uid_ = 0;
  uint32_t vid_ = 0;
  std::string user_account_;
  rtc::protocol::PGetAPAddrsReq8 packet_;
};

class CdsTdsRequest : public IAPRequest {
 public:
  CdsTdsRequest(std::map<std::string, std::string>& params, uint16_t cipher, uint16_t flag);
  const commons::packet& getPacket() override;
  int checkRequestValidity(std::string&) const override { return 0; }
  void setFlag(uint16_t flag) override;
  uint32_t getAvailableUdpServers() const override { return attempt_count_ <= 10 ? 3 : 0; }
  uint32_t getAvailableTcpServers() const override { return attempt_count_ <= 10 ? 1 : 0; }
  bool isWorking() const override { return flag_ != 0 && fannedOut(); }
  const rtc::protocol::PAPCdsTdsReq& packet() const { return packet_; }

 private:
  rtc::protocol::PAPCdsTdsReq packet_;
};

// Kinds with a working mark.
class MarkedRequest : public IAPRequest {
 public:
  void setWork() { working_ = true; }
  void setDone() { working_ = false; }
  bool isWorking() const override { return working_ && fannedOut(); }

 protected:
  bool working_ = false;
};

class ProxyRequest : public MarkedRequest {
 public:
  explicit ProxyRequest(const std::string& key);
  const commons::packet& getPacket() override;
  int checkRequestValidity(std::string&) const override { return 0; }
  uint32_t getAvailableUdpServers() const override { return attempt_count_ <= 10 ? 3 : 1; }
  uint32_t getAvailableTcpServers() const override { return attempt_count_ <= 10 ? 1 : 0; }

 private:
  rtc::protocol::PAPProxyAddrsReq packet_;
};

class WorkerManagerRequest : public MarkedRequest {
 public:
  WorkerManagerRequest(const std::string& serviceName, const std::string& request);
  bool update(const std::string& serviceName, const std::string& request);
  const commons::packet& getPacket() override;
  int checkRequestValidity(std::string&) const override { return 0; }
  uint32_t getAvailableUdpServers() const override { return attempt_count_ <= 10 ? 3 : 1; }
  uint32_t getAvailableTcpServers() const override { return 1; }
  const std::string& serviceType() const { return packet_.serviceName; }

 private:
  rtc::protocol::PGetAPAccountReq packet_;
};

class LastmileTestRequest : public MarkedRequest {
 public:
  explicit LastmileTestRequest(const std::string& key);
  const commons::packet& getPacket() override;
  int checkRequestValidity(std::string&) const override { return 0; }
  uint32_t getAvailableUdpServers() const override { return attempt_count_ <= 10 ? 3 : 0; }
  uint32_t getAvailableTcpServers() const override { return attempt_count_ <= 10 ? 1 : 0; }

 private:
  rtc::protocol::PGetAPAddrsReq7 packet_;
};

class UserAccountRequest : public IAPRequest {
 public:
  UserAccountRequest(const std::string& sid, const std::string& appId, const std::string& userAccount, uint64_t now);
  const commons::packet& getPacket() override;
  int checkRequestValidity(std::string&) const override { return 0; }
  uint32_t getAvailableUdpServers() const override { return attempt_count_ <= 10 ? 3 : 1; }
  uint32_t getAvailableTcpServers() const override { return 1; }
  bool isWorking() const override { return true; }
  const std::string& appid() const { return packet_.appId; }
  const std::string& userAccount() const { return packet_.userAccount; }

 private:
  rtc::protocol::PRegisterUserAccountReq packet_;
};

}  // namespace base
}  // namespace tavro
