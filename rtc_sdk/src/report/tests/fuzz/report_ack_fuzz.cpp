// Datagrams from outside: on the report socket the length check and the
// acknowledgement reader, on the load-balancer socket the reply reader;
// neither reads past the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/report/report_datagram.h"
#include "rtc_sdk/src/report/report_lbs_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  commons::ip::sockaddr_t from;
  std::memset(&from, 0, sizeof(from));
  from.sin.sin_family = AF_INET;
  commons::default_udp_packet_handler handler(
      [](commons::udp_server_base*, const commons::ip::sockaddr_t&, commons::unpacker& u, uint16_t, uint16_t) {
        base::ReportDatagramHeader h;
        base::readReportAck(u, h);
      });
  handler(nullptr, from, reinterpret_cast<const char*>(data), size);
  commons::default_udp_packet_handler lbs(
      [](commons::udp_server_base*, const commons::ip::sockaddr_t&, commons::unpacker& u, uint16_t, uint16_t) {
        base::protocol::PGetReportAPAddrsRes res;
        res.unmarshall(u);
      });
  lbs(nullptr, from, reinterpret_cast<const char*>(data), size);
  return 0;
}
