// The jitter buffer's operation, output-mode and playout-mode values, exchanged between
// its decision logic, instance and signal operations.
#pragma once

namespace TavroRTC {

enum Operations {
  kUndefined = -1,
  kNormal = 0,
  kMerge,
  kExpand,
  kAccelerate,
  kPreemptiveExpand,
  kRfc3389Cng,
  kRfc3389CngNoPacket,
  kCodecInternalCng,
  kDtmf,
  kAlternativePlc,
  kAlternativePlcIncreaseTimestamp,
  kAudioRepetition,
  kAudioRepetitionIncreaseTimestamp,
};

enum Modes {
  kModeNormal = 0,
  kModeExpand,
  kModeMerge,
  kModeAccelerateSuccess,
  kModeAccelerateLowEnergy,
  kModeAccelerateFail,
  kModePreemptiveExpandSuccess,
  kModePreemptiveExpandLowEnergy,
  kModePreemptiveExpandFail,
  kModeRfc3389Cng,
  kModeCodecInternalCng,
  kModeDtmf,
};

enum DejitterPlayoutMode {
  kPlayoutOn = 0,
  kPlayoutFax = 1,
  kPlayoutOff = 2,
  kPlayoutStreaming = 3,
};

}  // namespace TavroRTC
