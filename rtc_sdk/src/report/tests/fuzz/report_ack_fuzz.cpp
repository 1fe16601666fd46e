// Datagrams arriving on the report socket: the socket's length check, then
// the acknowledgement reader, never read past the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/report/report_datagram.h"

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
  return 0;
}
