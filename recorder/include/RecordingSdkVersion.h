// The version of the recording SDK these headers belong to; the same as the
// installed package's (pkg-config tavro-recording-sdk, CMake
// TavroRecordingSdk). A change of the major number breaks compiled programs.
#ifndef TAVRO_RECORDING_SDK_VERSION_H_
#define TAVRO_RECORDING_SDK_VERSION_H_

#define TAVRO_RECORDING_SDK_VERSION_MAJOR 0
#define TAVRO_RECORDING_SDK_VERSION_MINOR 1
#define TAVRO_RECORDING_SDK_VERSION_PATCH 0
#define TAVRO_RECORDING_SDK_VERSION "0.1.0"

#endif  // TAVRO_RECORDING_SDK_VERSION_H_
