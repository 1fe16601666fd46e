#include "rtc_sdk/src/call/broadcast_helper.h"

#include <utility>

namespace tavro {
namespace rtc {

BroadcastHelper::BroadcastHelper(std::unique_ptr<BroadcastHelper>& owner, base::IRtcClock& clock, int count,
                                 unsigned periodMs, const commons::packet& payload, Send send)
    : owner_(owner), remaining_(count), serviceId_(payload.service_id), uri_(payload.uri), send_(std::move(send)) {
  this->send();
  timer_ = clock.createTimer([this] { onTimer(); }, periodMs, true);
}

void BroadcastHelper::send() {
  commons::packet header(serviceId_, uri_);
  commons::packer p;
  header.pack(p);
  if (send_) send_(std::string(p.buffer(), p.length()));
}

void BroadcastHelper::onTimer() {
  if (remaining_ > 0) {
    --remaining_;
    send();
    return;
  }
  timer_.reset();
  owner_.reset();  // deletes this; nothing of it is touched afterwards
}

}  // namespace rtc
}  // namespace tavro
