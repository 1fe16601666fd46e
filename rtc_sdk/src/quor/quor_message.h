// The message object and the inert channel classes.
#pragma once

#include <cstdint>
#include <string>

#include "rtc_sdk/src/quor/IQuorService.h"

namespace tavro {
namespace quor {

class MessageImpl : public IMessage {
 public:
  // Takes the next id of the process-wide counter (the first is 1).
  MessageImpl();
  long long getMessageId() const override { return id_; }
  int getMessageType() const override { return type_; }
  // Copies the text; the message becomes a text message (type 1).
  void setText(const char* text) override;
  const char* getText() const override { return text_.c_str(); }
  void release() override {}

 private:
  int32_t type_ = 0;
  int64_t id_;
  std::string text_;
};

class ChannelImpl : public IChannel {
 public:
  void setEventHandler(IChannelEventHandler*) override {}
  int join() override { return 0; }
  int leave() override { return 0; }
  int sendMessage(const IMessage*) override { return 0; }
  int updateAttributes(IChannelAttributes*, long long&) override { return 0; }
  int deleteAttributes(IChannelAttributes*, long long&) override { return 0; }
  const char* getId() const override { return ""; }
  void release() override {}
};

class ChannelMemberImpl : public IChannelMember {
 public:
  const char* getMemberId() const override { return nullptr; }
  const char* getChannelId() const override { return nullptr; }
  void release() override {}
};

class ChannelAttributesImpl : public IChannelAttributes {
 public:
  int addAttribute(const char*, const char*) override { return 0; }
  int removeAttribute(const char*) override { return 0; }
  int getAttributesSize() const override { return 0; }
  void getAttributes(int, char**, char**) const override {}
  const char* getAttributeValue(const char*) const override { return ""; }
  int release() override { return 0; }
};

}  // namespace quor
}  // namespace tavro
