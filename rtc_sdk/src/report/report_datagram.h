// The report datagram (a 20-byte little-endian header, an optional 16-bit
// payload length, then the payload) and the report server's
// acknowledgement, which repeats the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtc_sdk/src/report/report_types.h"

namespace tavro {
namespace commons {
class unpacker;
}  // namespace commons

namespace base {

struct ReportDatagramHeader {
  uint16_t length = 0;
  uint8_t version = 0;
  uint8_t flags = 0;
  uint32_t sequence = 0;
  uint32_t time = 0;
  uint32_t extra0 = 0;
  uint32_t extra1 = 0;
};

constexpr size_t kReportHeaderSize = 20;
// The 16-bit length field bounds the whole datagram.
constexpr size_t kReportMaxDatagram = 0xFFFF;

// What the report service knows when it builds one datagram.
struct ReportDatagramFields {
  int reportTypeSetting = 0;  // 0: version 4; 1, 2: version 6; 2 adds the payload length
  bool kept = false;          // kept for retransmission: asks for an acknowledgement
  ReportLevel level = REPORT_LEVEL_0;
  uint32_t sequence = 0;
  uint32_t timeSec = 0;
  const ExtraReportData* extra = nullptr;
};

uint8_t reportVersion(int reportTypeSetting);
// (level x 2) + 1 when kept, else 0.
uint8_t reportFlags(bool kept, ReportLevel level);
// The whole datagram; empty when the payload does not fit the length field.
std::string buildReportDatagram(const ReportDatagramFields& fields, const void* payload, size_t size);

// Reads an acknowledgement's header from an unpacker at offset 2 (the
// length was read by the socket's handler). False, with nothing read past
// the datagram, when fewer than 20 bytes arrived.
bool readReportAck(commons::unpacker& u, ReportDatagramHeader& out);

}  // namespace base
}  // namespace tavro
