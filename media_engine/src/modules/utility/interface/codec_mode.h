// The process-wide codec mode: true is the engine's own packet format
// ("evp"), false the standard codecs over RTP. True when the process starts.
#pragma once

namespace TavroRTC {

bool IsEvpCodecMode();
void SetEvpCodecMode(bool evp);

// The process-wide media-engine mode value (0, 1 or 2) that "che.engine_mode"
// selects; 1 until it is set.
int MediaEngineModeValue();
void SetMediaEngineModeValue(int mode);

// The copy of the engine context's application mode (1 live) that setting
// the client role takes; 0 until it is set.
int ProcessApplicationMode();
void SetProcessApplicationMode(int mode);

// Set while the codec was chosen through the live-role codec indexes.
bool IsLiveRoleCodecMode();
void SetLiveRoleCodecMode(bool on);

}  // namespace TavroRTC
