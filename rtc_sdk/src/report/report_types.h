// Levels, types and optional header values every report carries to the
// report service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {
namespace base {

enum ReportLevel { REPORT_LEVEL_0 = 0, REPORT_LEVEL_10 = 10, REPORT_LEVEL_20 = 20 };

// Not written into the datagram; travels beside it for the statistics.
enum class ReportType : int { REPORT_TYPE_ALL = 0, REPORT_TYPE_EVENT = 1, REPORT_TYPE_COUNTER = 2 };

// Hashes an enum class by its integer value.
struct EnumClassHash {
  template <typename T>
  std::size_t operator()(T t) const {
    return static_cast<std::size_t>(t);
  }
};

// Two header values a sender may attach; 0 and 0 when it gives none.
struct ExtraReportData {
  uint32_t extra0 = 0;
  uint32_t extra1 = 0;
};

}  // namespace base
}  // namespace tavro
