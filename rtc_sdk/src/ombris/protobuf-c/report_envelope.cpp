#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"

namespace tavro {
namespace base {

std::string packReportEnvelope(int32_t id, const std::string& item) {
  auto envelope = makeProtobufInstance<Io__Tavro__Pb__Message__Message>();
  std::string out;
  if (!envelope.message_) return out;
  envelope.message_->id = id;
  // The envelope owns the copy; its free function releases it.
  ProtobufWrapper::TransformStringToBytes(&envelope.message_->msg, item);
  if (!item.empty() && !envelope.message_->msg.data) return out;  // a half envelope is never sent
  envelope.PackInstance(out);
  return out;
}

std::string packReportEnvelope(int32_t id, ProtobufInterface& item) {
  std::string bytes;
  item.PackInstance(bytes);
  return packReportEnvelope(id, bytes);
}

void CounterBatch::add(int64_t lts, int32_t id, int32_t value, bool tagged) {
  auto& item = emplaceProtobufInstance(items_);
  if (!item.message_) return;  // no memory: the counter is dropped, the batch goes on
  item.message_->lts = lts;
  item.message_->id = id;
  item.message_->value = value;
  if (tagged) item.message_->tagerrorcode = kTagErrorCode;
}

std::string CounterBatch::packEnvelope(const std::string& sid, uint32_t peer) {
  auto counter = makeProtobufInstance<Io__Tavro__Pb__Counter__Counter>();
  std::string out;
  if (counter.message_) {
    counter.setString("sid", sid);
    if (peer != 0) counter.message_->peer = static_cast<int64_t>(peer);  // widened without sign
    if (handOverChildren(counter.message_->n_items, counter.message_->items, items_)) out = packReport(counter);
  }
  items_.clear();
  return out;
}

}  // namespace base
}  // namespace tavro
