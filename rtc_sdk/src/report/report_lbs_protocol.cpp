#include "rtc_sdk/src/report/report_lbs_protocol.h"

namespace tavro {
namespace base {
namespace protocol {

using rtc::protocol::operator<<;
using rtc::protocol::operator>>;

void PGetReportAPAddrsReq::marshall(commons::packer& p) const {
  packet::marshall(p);
  p << flag << ts << reserved << appId << cname << details;
}

void PGetReportAPAddrsReq::unmarshall(commons::unpacker& u) {
  packet::unmarshall(u);
  u >> flag >> ts >> reserved >> appId >> cname >> details;
}

void PGetReportAPAddrsRes::marshall(commons::packer& p) const {
  packet::marshall(p);
  p << code << flag << field3 << field4 << field5 << field6 << field7 << field8 << servers << details;
}

void PGetReportAPAddrsRes::unmarshall(commons::unpacker& u) {
  packet::unmarshall(u);
  u >> code >> flag >> field3 >> field4 >> field5 >> field6 >> field7 >> field8 >> servers >> details;
}

}  // namespace protocol
}  // namespace base
}  // namespace tavro
