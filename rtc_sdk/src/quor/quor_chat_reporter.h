// Report items of one messaging login: session, access-point answer, link,
// logout, messages sent and received and send results; built on the
// messaging worker, sent from the service context's default worker.
#pragma once

#include <memory>
#include <string>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk/src/quor/quor_records.h"
#include "rtc_sdk/src/report/report_types.h"

namespace tavro {
namespace base {
class ReportService;
}
namespace quor {

class QuorChatContext;

class QuorChatReporter : public sigslot::has_slots<sigslot::thread::st>,
                         public std::enable_shared_from_this<QuorChatReporter> {
 public:
  static constexpr size_t kMaxPayloadReport = 800;

  explicit QuorChatReporter(QuorChatContext& chat);
  ~QuorChatReporter() override;
  QuorChatReporter(const QuorChatReporter&) = delete;
  QuorChatReporter& operator=(const QuorChatReporter&) = delete;

  void onLogin();
  void onLogout();
  void onApEvent(const rtc::signal::APEventData& event);
  void onLinkEvent(const signal::LinkEventData& event);
  void onTxMessage(const message_packet_t& m);
  void onRxMessage(const message_packet_t& m);
  void onTxMessageRes(const tx_message_res_t& r);

  int sendReport(base::ProtobufInterface& item, int reportId, base::ReportLevel level, int retries,
                 base::ReportType type);
  static int do_sendReport(base::ProtobufInstance<Io__Tavro__Pb__Message__Message>& envelope,
                           base::ReportService& reportService, base::ReportLevel level, base::ReportType type,
                           int retries);
  bool messageReportEnabled() const;
  bool payloadReportEnabled() const;

 private:
  template <class Item>
  void fillCommon(Item& item, base::ProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>& index);
  template <class Item>
  void finish(Item& item, base::ProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>& index);
  template <class Item>
  void fillMessage(Item& item, const message_packet_t& m);

  QuorChatContext& chat_;
};

}  // namespace quor
}  // namespace tavro
