#include "rtc_sdk/src/report/report_datagram.h"

#include <cstring>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace base {

namespace {

template <typename T>
void append(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));  // little-endian host, as on the wire
  out.append(bytes, sizeof(T));
}

}  // namespace

uint8_t reportVersion(int reportTypeSetting) { return reportTypeSetting == 0 ? 4 : 6; }

uint8_t reportFlags(bool kept, ReportLevel level) {
  return kept ? static_cast<uint8_t>(static_cast<int>(level) * 2 + 1) : 0;
}

std::string buildReportDatagram(const ReportDatagramFields& f, const void* payload, size_t size) {
  const bool withLength = f.reportTypeSetting == 2;
  const size_t header = kReportHeaderSize + (withLength ? 2 : 0);
  if (size > kReportMaxDatagram - header) return std::string();
  std::string out;
  out.reserve(header + size);
  append<uint16_t>(out, 0);
  append<uint8_t>(out, reportVersion(f.reportTypeSetting));
  append<uint8_t>(out, reportFlags(f.kept, f.level));
  append<uint32_t>(out, f.sequence);
  append<uint32_t>(out, f.timeSec);
  append<uint32_t>(out, f.extra ? f.extra->extra0 : 0);
  append<uint32_t>(out, f.extra ? f.extra->extra1 : 0);
  if (withLength) append<uint16_t>(out, static_cast<uint16_t>(size));
  if (size) out.append(static_cast<const char*>(payload), size);
  const uint16_t total = static_cast<uint16_t>(out.size());
  std::memcpy(&out[0], &total, 2);
  return out;
}

bool readReportAck(commons::unpacker& u, ReportDatagramHeader& out) {
  // A short datagram that satisfies its own declared length still ends
  // before the header does.
  if (u.position() != 2 || u.length() < kReportHeaderSize) return false;
  out = ReportDatagramHeader();
  commons::unpacker head(u);
  head.rewind(0);
  head >> out.length;
  u >> out.version >> out.flags >> out.sequence >> out.time >> out.extra0 >> out.extra1;
  return u.ok();
}

}  // namespace base
}  // namespace tavro
