// The start record of a test's engine: the tests' app id, one folder for its
// configuration and data (kept by the caller while the engine lives) and an
// extended handler.
#pragma once

#include <string>

#include "IRtcEngineEx.h"

namespace tavro {
namespace test_support {

inline rtc::RtcEngineContextEx testEngineContext(rtc::IRtcEngineEventHandlerEx* handler, const std::string& dir) {
  rtc::RtcEngineContextEx r{};
  r.eventHandler = handler;
  r.isExHandler = true;
  r.appId = "0123456789abcdef0123456789abcdef";
  r.configDir = dir.c_str();
  r.dataDir = dir.c_str();
  return r;
}

}  // namespace test_support
}  // namespace tavro
