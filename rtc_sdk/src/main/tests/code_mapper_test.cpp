#include "rtc_sdk/src/main/code_mapper.h"

#include <gtest/gtest.h>

namespace {

using tavro::ERROR_CODE_TYPE;
using tavro::WARN_CODE_TYPE;
using tavro::rtc::TavroCodeMapper;

const int kDropped = -1;
const int kUntouched = 424242;

struct Case {
  int code;
  int delivered;  // kDropped: never reaches the application
};

TEST(TavroCodeMapperTest, ErrorsAreFoldedOrDropped) {
  const Case cases[] = {
      {1301, 1005}, {1101, 1005}, {1351, 1005}, {1001, 3},     {5, 4},
      {1322, 1359}, {1323, 1360}, {1033, 1359}, {1201, 1359},  {1600, 1602},
      {1603, 1602}, {1018, 1017}, {1115, 1017}, {1306, 1008},  {1303, 1011},
      {1206, 1012}, {1160, 1009}, {1219, 1015}, {110, 110},    {109, 109},
      {129, 129},   {17, 17},     {1027, 1027},
      // Not keys, including delivered codes that are only values.
      {1004, kDropped}, {1010, kDropped}, {1013, kDropped}, {2, kDropped},
      {1005, kDropped}, {3, kDropped},    {4, kDropped},    {1359, kDropped},
      {0, kDropped},    {-1, kDropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ERROR_CODE_TYPE mapped = static_cast<ERROR_CODE_TYPE>(kUntouched);
    bool found = TavroCodeMapper::getMappedErrorCode(static_cast<ERROR_CODE_TYPE>(c.code), mapped);
    EXPECT_EQ(found, c.delivered != kDropped);
    EXPECT_EQ(static_cast<int>(mapped), found ? c.delivered : kUntouched);
  }
}

TEST(TavroCodeMapperTest, WarningsAreFoldedOrDropped) {
  const Case cases[] = {
      {1029, 1053}, {1030, 1053}, {1611, 1610}, {1610, 1610}, {1612, 1612},
      {8, 8},       {16, 16},     {103, 103},   {107, 107},   {701, 701},
      {1019, 1019}, {122, 122},
      {108, kDropped}, {120, kDropped}, {1053, kDropped}, {0, kDropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    WARN_CODE_TYPE mapped = static_cast<WARN_CODE_TYPE>(kUntouched);
    bool found = TavroCodeMapper::getMappedWarningCode(static_cast<WARN_CODE_TYPE>(c.code), mapped);
    EXPECT_EQ(found, c.delivered != kDropped);
    EXPECT_EQ(static_cast<int>(mapped), found ? c.delivered : kUntouched);
  }
}

}  // namespace
