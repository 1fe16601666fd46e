#include "rtc_sdk/src/main/code_mapper.h"

#include <cstddef>
#include <utility>

namespace tavro {
namespace rtc {

namespace {

// Internal code -> delivered code. Where a key repeats, the first pair wins.
const std::pair<int, int> kErrorPairs[] = {
    {1002, 1002}, {1008, 1008}, {1011, 1011}, {1301, 1005}, {1210, 1005}, {1101, 1005},
    {1303, 1011}, {1306, 1008}, {1307, 1008}, {1351, 1005}, {1353, 1011}, {1354, 1011},
    {1355, 1008}, {1356, 1008}, {1108, 1005}, {1109, 1005}, {1151, 1005}, {1153, 1005},
    {1157, 1005}, {1213, 1005}, {1214, 1005}, {1221, 1005}, {1012, 1012}, {1017, 1017},
    {1018, 1017}, {1309, 1012}, {1311, 1012}, {1314, 1012}, {1357, 1012}, {1206, 1012},
    {1111, 1012}, {1115, 1017}, {1156, 1012}, {1009, 1009}, {1015, 1015}, {1319, 1009},
    {1320, 1015}, {1358, 1009}, {1112, 1009}, {1160, 1009}, {1219, 1015}, {1027, 1027},
    {1322, 1359}, {1323, 1360}, {1201, 1359}, {1033, 1359}, {1003, 1003}, {1501, 1501},
    {1502, 1502}, {1600, 1602}, {1601, 1601}, {1602, 1602}, {1603, 1602}, {101, 101},
    {102, 102},   {17, 17},     {18, 18},     {5, 4},       {119, 119},   {1001, 3},
    {109, 109},   {110, 110},   {109, 109},   {123, 123},   {120, 120},   {124, 124},
    {125, 125},   {126, 126},   {127, 127},   {128, 128},   {129, 129},
};

const std::pair<int, int> kWarningPairs[] = {
    {8, 8},       {16, 16},     {1019, 1019}, {1029, 1053}, {1030, 1053}, {1031, 1031},
    {1032, 1032}, {1051, 1051}, {1052, 1052}, {701, 701},   {8, 8},       {16, 16},
    {103, 103},   {104, 104},   {105, 105},   {106, 106},   {107, 107},   {118, 118},
    {121, 121},   {122, 122},   {1610, 1610}, {1611, 1610}, {1612, 1612},
};

template <class Map, std::size_t N>
Map build(const std::pair<int, int> (&pairs)[N]) {
  typedef typename Map::key_type Code;
  Map map;
  for (const auto& p : pairs) map.emplace(static_cast<Code>(p.first), static_cast<Code>(p.second));
  return map;
}

template <class Map, class Code>
bool look_up(const Map& map, Code code, Code& mapped) {
  auto it = map.find(code);
  if (it == map.end()) return false;
  mapped = it->second;
  return true;
}

}  // namespace

const std::unordered_map<ERROR_CODE_TYPE, ERROR_CODE_TYPE, TavroCodeMapper::CodeHash>
    TavroCodeMapper::s_errMap =
        build<std::unordered_map<ERROR_CODE_TYPE, ERROR_CODE_TYPE, TavroCodeMapper::CodeHash>>(
            kErrorPairs);

const std::unordered_map<WARN_CODE_TYPE, WARN_CODE_TYPE, TavroCodeMapper::CodeHash>
    TavroCodeMapper::s_warnMap =
        build<std::unordered_map<WARN_CODE_TYPE, WARN_CODE_TYPE, TavroCodeMapper::CodeHash>>(
            kWarningPairs);

bool TavroCodeMapper::getMappedErrorCode(ERROR_CODE_TYPE code, ERROR_CODE_TYPE& mapped) {
  return look_up(s_errMap, code, mapped);
}

bool TavroCodeMapper::getMappedWarningCode(WARN_CODE_TYPE code, WARN_CODE_TYPE& mapped) {
  return look_up(s_warnMap, code, mapped);
}

}  // namespace rtc
}  // namespace tavro
