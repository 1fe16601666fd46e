#include "rtc_sdk/src/quor/quor_chat_reporter.h"

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/ombris/protobuf-c/protobuf_wrapper.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_link_client.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace quor {

using base::makeProtobufInstance;
using base::ProtobufInstance;
using commons::log;

namespace {
constexpr int kRetries = 5;
constexpr base::ReportType kEvent = base::ReportType::REPORT_TYPE_EVENT;
using Index = ProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>;

std::string addressText(const commons::ip::sockaddr_t& a) { return commons::ip::from_address(a.sa); }
}  // namespace

QuorChatReporter::QuorChatReporter(QuorChatContext& chat) : chat_(chat) {
  auto& s = chat_.signals;
  s.loginRequested.connect(this, &QuorChatReporter::onLogin);
  s.logoutRequested.connect(this, &QuorChatReporter::onLogout);
  s.linkEvent.connect(this, &QuorChatReporter::onLinkEvent);
  s.apEvent.connect(this, &QuorChatReporter::onApEvent);
  s.txMessage.connect(this, &QuorChatReporter::onTxMessage);
  s.rxMessage.connect(this, &QuorChatReporter::onRxMessage);
  s.txMessageResult.connect(this, &QuorChatReporter::onTxMessageRes);
}

QuorChatReporter::~QuorChatReporter() = default;

bool QuorChatReporter::messageReportEnabled() const { return chat_.parameters->chat.msg_report_enabled.value(); }
bool QuorChatReporter::payloadReportEnabled() const {
  return chat_.parameters->chat.msg_payload_report_enabled.value();
}

template <class Item>
void QuorChatReporter::fillCommon(Item& item, Index& index) {
  item.setString("sid", chat_.session_id);
  if (!chat_.user_id.empty()) item.setString("userId", chat_.user_id);
  if (item.message_) {
    item.message_->lts = static_cast<int64_t>(chat_.context().clock()->wallMs());
    item.message_->elapse = static_cast<int64_t>(chat_.context().clock()->steadyMs()) - chat_.login_time;
  }
  index.setString("index1", chat_.user_id);
}

template <class Item>
void QuorChatReporter::finish(Item& item, Index& index) {
  index.PrePack(std::string());
  if (item.message_) item.message_->index = index.HandOver();
}

void QuorChatReporter::onLogin() {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__Session>();
  auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
  fillCommon(item, index);
  item.setString("appId", chat_.context().appId());
  item.setString("ver", chat_.context().versionText());
  if (item.message_) {
    item.message_->buildno = chat_.context().buildNumber();
    item.message_->os = 6;
  }
  finish(item, index);
  sendReport(item, 167, base::REPORT_LEVEL_0, kRetries, kEvent);
}

void QuorChatReporter::onLogout() {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__Logout>();
  auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
  fillCommon(item, index);
  finish(item, index);
  sendReport(item, 170, base::REPORT_LEVEL_0, kRetries, kEvent);
}

void QuorChatReporter::onApEvent(const rtc::signal::APEventData& event) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__ApEvent>();
  auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
  fillCommon(item, index);
  if (event.server) item.setString("apAddr", addressText(*event.server));
  if (!event.addresses.empty())
    if (std::vector<std::string>* list = item.getStringList("linkServerList"))
      for (const auto& a : event.addresses) list->push_back(a.ip);
  if (!event.localWanIp.empty()) item.setString("localWanIp", event.localWanIp);
  if (!event.ispName.empty()) item.setString("isp", event.ispName);
  if (item.message_) {
    item.message_->errcode = event.errorCode;
    item.message_->servererrcode = event.serverCode;
    item.message_->opid = static_cast<int64_t>(event.opId);
    item.message_->flag = static_cast<int32_t>(event.flag);
  }
  finish(item, index);
  sendReport(item, 168, base::REPORT_LEVEL_0, kRetries, kEvent);
}

void QuorChatReporter::onLinkEvent(const signal::LinkEventData& event) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__Link>();
  auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
  fillCommon(item, index);
  if (event.link) item.setString("destServerIp", addressText(event.link->server()));
  item.setString("ackedServerIp", event.address);
  if (item.message_) {
    item.message_->ec = event.code;
    item.message_->sc = event.value;
    item.message_->responsetime = static_cast<int32_t>(static_cast<uint32_t>(event.elapsed_ms));
  }
  finish(item, index);
  sendReport(item, 169, base::REPORT_LEVEL_0, kRetries, kEvent);
}

template <class Item>
void QuorChatReporter::fillMessage(Item& item, const message_packet_t& m) {
  if (item.message_) {
    item.message_->insid = static_cast<int64_t>(m.ins);
    item.message_->dialid = static_cast<int64_t>(m.dial);
    item.message_->seq = static_cast<int64_t>(m.seq);
    item.message_->dsttype = static_cast<int32_t>(m.type);
    item.message_->messageid = m.message_id;
  }
  if (!m.from.empty()) item.setString("srcId", m.from);
  if (!m.to.empty()) item.setString("dstId", m.to);
  if (!m.payload.empty() && payloadReportEnabled()) {
    if (m.payload.size() > kMaxPayloadReport) {
      log(commons::LOG_FILTER_WARN, "[quor-report] payload too large, shorten.");
      item.setString("payload", m.payload.substr(0, kMaxPayloadReport));
    } else {
      item.setString("payload", m.payload);
    }
  }
}

void QuorChatReporter::onTxMessage(const message_packet_t& m) {
  if (!messageReportEnabled()) return;
  auto item = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__TxMessage>();
  auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
  fillCommon(item, index);
  fillMessage(item, m);
  finish(item, index);
  sendReport(item, 171, base::REPORT_LEVEL_20, kRetries, kEvent);
}

void QuorChatReporter::onRxMessage(const message_packet_t& m) {
  if (!messageReportEnabled()) return;
  auto item = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__RxMessage>();
  auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
  fillCommon(item, index);
  fillMessage(item, m);
  finish(item, index);
  sendReport(item, 172, base::REPORT_LEVEL_20, kRetries, kEvent);
}

void QuorChatReporter::onTxMessageRes(const tx_message_res_t& r) {
  if (!messageReportEnabled() && r.state == 3) return;
  auto item = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__TxMessageRes>();
  auto index = makeProtobufInstance<Io__Tavro__Pb__Quorsdk__CommonIndex>();
  fillCommon(item, index);
  if (item.message_) {
    item.message_->insid = static_cast<int64_t>(r.ins);
    item.message_->dialid = static_cast<int64_t>(r.dial);
    item.message_->seq = static_cast<int64_t>(r.seq);
    item.message_->err_code = static_cast<int32_t>(r.state);
  }
  finish(item, index);
  sendReport(item, 175, base::REPORT_LEVEL_20, kRetries, kEvent);
}

int QuorChatReporter::sendReport(base::ProtobufInterface& item, int reportId, base::ReportLevel level, int retries,
                                 base::ReportType type) {
  std::string bytes;
  item.PackInstance(bytes);
  auto envelope = base::makeSharedProtobufInstance<Io__Tavro__Pb__Message__Message>();
  if (!envelope || !envelope->message_) return 0;
  envelope->message_->id = reportId;
  base::ProtobufWrapper::TransformStringToBytes(&envelope->message_->msg, bytes);
  base::BaseContext* service = chat_.context().serviceContext();
  std::shared_ptr<base::BaseServiceWorker> worker = service ? service->acquireDefaultWorker() : nullptr;
  if (!worker) return 0;
  std::weak_ptr<QuorChatReporter> weak = shared_from_this();
  worker->async_call([weak, envelope, level, retries, type, service]() {
    if (!weak.lock()) return;
    if (base::ReportService* reports = service->getReportService())
      do_sendReport(*envelope, *reports, level, type, retries);
  });
  return 0;
}

int QuorChatReporter::do_sendReport(ProtobufInstance<Io__Tavro__Pb__Message__Message>& envelope,
                                    base::ReportService& reportService, base::ReportLevel level,
                                    base::ReportType type, int retries) {
  std::string bytes;
  if (envelope.PackInstance(bytes) == 0) return -1;
  return reportService.sendReport(bytes.data(), bytes.size(), level, static_cast<int>(type), retries, nullptr);
}

}  // namespace quor
}  // namespace tavro
