// The engine's assembly: the call-service creators and the ZEZI client's
// environment that the product installs. Linking the assembly's objects
// into a program installs them before main; a test may call
// installEngineAssembly itself.
#pragma once

#include "rtc_sdk/src/call/call_services.h"

namespace tavro {
namespace rtc {

// The creators of the neighbours the product has: the media-server
// session (the ZEZI client and the VUR controller over the real call), the
// call's end statistics, the media engine adapter over the real media
// engine and the tracer manager. The rest stay absent.
CallServiceCreators assembledCallServiceCreators();

// Installs the media engine's assembly, the creators above and the ZEZI
// client's environment maker.
void installEngineAssembly();

}  // namespace rtc
}  // namespace tavro
