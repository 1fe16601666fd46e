// The messaging service's application interface: the service, its messages,
// the event handler the application implements, and the channel interfaces,
// which are declared but carry no behaviour.
#pragma once

namespace tavro {
namespace quor {

enum LOGIN_ERR_CODE {
  LOGIN_ERR_ALREADY_LOGGED_IN = 2,
  LOGIN_ERR_CONNECTION_LOST = 8,
};

enum CONNECTION_STATE {
  CONNECTION_STATE_RECONNECTED = 1,
  CONNECTION_STATE_LOST = 2,
  CONNECTION_STATE_ABORTED = 3,
};

enum PEER_MESSAGE_STATE {
  PEER_MESSAGE_REFUSED_LOCALLY = 1,
  PEER_MESSAGE_REFUSED_BY_SERVER = 2,
  PEER_MESSAGE_ACCEPTED = 3,
  PEER_MESSAGE_TIMED_OUT = 4,
};

class IMessage {
 public:
  // The caller owns the message and destroys it through the destructor.
  static IMessage* createMessage();

  virtual ~IMessage() {}
  virtual long long getMessageId() const = 0;
  virtual int getMessageType() const = 0;
  virtual void setText(const char* text) = 0;
  virtual const char* getText() const = 0;
  virtual void release() = 0;
};

class IChannelEventHandler {
 public:
  virtual ~IChannelEventHandler() {}
};

class IChannelAttributes {
 public:
  static IChannelAttributes* createChannelAttributes();

  virtual int addAttribute(const char* key, const char* value) = 0;
  virtual int removeAttribute(const char* key) = 0;
  virtual int getAttributesSize() const = 0;
  virtual void getAttributes(int size, char** keys, char** values) const = 0;
  virtual const char* getAttributeValue(const char* key) const = 0;
  virtual int release() = 0;

 protected:
  ~IChannelAttributes() {}
};

class IChannel {
 public:
  virtual void setEventHandler(IChannelEventHandler* handler) = 0;
  virtual int join() = 0;
  virtual int leave() = 0;
  virtual int sendMessage(const IMessage* message) = 0;
  virtual int updateAttributes(IChannelAttributes* attributes, long long& requestId) = 0;
  virtual int deleteAttributes(IChannelAttributes* attributes, long long& requestId) = 0;
  virtual const char* getId() const = 0;
  // Ends the application's use of the channel; no channel exists yet.
  virtual void release() = 0;

 protected:
  ~IChannel() {}
};

class IChannelMember {
 public:
  virtual ~IChannelMember() {}
  virtual const char* getMemberId() const = 0;
  virtual const char* getChannelId() const = 0;
  virtual void release() = 0;
};

class IQuorServiceEventHandler {
 public:
  virtual ~IQuorServiceEventHandler() {}
  virtual void onLoginSuccess() {}
  virtual void onLoginFailure(LOGIN_ERR_CODE /*code*/) {}
  virtual void onLogout() {}
  virtual void onConnectionStateChanged(CONNECTION_STATE /*state*/) {}
  virtual void onSendMessageState(long long /*messageId*/, PEER_MESSAGE_STATE /*state*/) {}
  virtual void onMessageReceivedFromPeer(const char* /*peerId*/, const IMessage* /*message*/) {}
};

class IQuorService {
 public:
  virtual ~IQuorService() {}
  virtual int initialize(const char* appId, IQuorServiceEventHandler* handler) = 0;
  virtual int release(bool sync) = 0;
  virtual int login(const char* token, const char* userId) = 0;
  virtual int logout() = 0;
  virtual int sendMessageToPeer(const char* peerId, const IMessage* message) = 0;
  virtual IChannel* createChannel(const char* channelId, IChannelEventHandler* handler) = 0;
};

}  // namespace quor
}  // namespace tavro
