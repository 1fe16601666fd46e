// The envelope every report item travels in, and the counter batch; the same
// in every reporter that sends reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "rtc_sdk/src/ombris/protobuf-c/protobuf_interface.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"

namespace tavro {
namespace base {

// The packed envelope of an already packed item: `id`, then the item as
// `msg` unless it is empty. Empty only when there is nothing to send.
std::string packReportEnvelope(int32_t id, const std::string& item);

// Packs the item through its wrapper first.
std::string packReportEnvelope(int32_t id, ProtobufInterface& item);

// The envelope of a message under its own report id.
template <class T>
std::string packReport(ProtobufInstance<T>& item) {
  static_assert(ProtobufMaker<T>::kReportId > 0, "travels only inside another message");
  return packReportEnvelope(ProtobufMaker<T>::kReportId, item);
}

// Counters of one call, or of one remote user in it, sent as one Counter.
class CounterBatch {
 public:
  static constexpr int32_t kTagErrorCode = 6;

  // tagged: a statistics counter or one handed in from outside the call.
  void add(int64_t lts, int32_t id, int32_t value, bool tagged);
  size_t size() const { return items_.size(); }

  // The Counter of sid (and peer, the remote user, unless 0) with the items
  // in the order added, in its envelope; the batch is empty afterwards.
  std::string packEnvelope(const std::string& sid, uint32_t peer);

 private:
  std::list<ProtobufInstance<Io__Tavro__Pb__Counter__CounterItem>> items_;
};

}  // namespace base
}  // namespace tavro
