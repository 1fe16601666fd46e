#include "rtc_sdk/src/quor/quor_message.h"

#include <atomic>

namespace tavro {
namespace quor {

namespace {
std::atomic<int64_t> g_next_message_id{1};
}  // namespace

IMessage* IMessage::createMessage() { return new MessageImpl(); }

IChannelAttributes* IChannelAttributes::createChannelAttributes() { return nullptr; }

MessageImpl::MessageImpl() : id_(g_next_message_id.fetch_add(1)) {}

void MessageImpl::setText(const char* text) {
  text_ = text ? text : "";
  type_ = 1;
}

}  // namespace quor
}  // namespace tavro
