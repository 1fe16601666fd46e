// The audio processing module's result codes, shared by its components.
#pragma once

namespace TavroRTC {

enum AudioProcessingError {
  kNoError = 0,
  kUnspecifiedError = -1,
  kCreationFailedError = -2,
  kUnsupportedComponentError = -4,
  kNullPointerError = -5,
  kBadParameterError = -6,
  kBadSampleRateError = -7,
  kBadDataLengthError = -8,
  kBadNumberChannelsError = -9,
  kStreamParameterNotSetError = -11,
  kNotEnabledError = -12,
  kBadStreamParameterWarning = -13,
  kFewerCoreInstancesError = -14,
};

}  // namespace TavroRTC
