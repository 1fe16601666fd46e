// The process-wide codec mode: true is the engine's own packet format
// ("evp"), false the standard codecs over RTP. True when the process starts.
#pragma once

namespace TavroRTC {

bool IsEvpCodecMode();
void SetEvpCodecMode(bool evp);

}  // namespace TavroRTC
