// Key-frame, codec-header and output-format helpers of the codec graph.
#pragma once

#include <cstdint>
#include <string>

#include "core_service/codec/AVData.h"

namespace tavro {
namespace Corvel2 {

// First byte of the next start code 00 00 01 at or after p, one byte earlier
// when a zero at or after p precedes it (00 00 00 01); end when none.
const uint8_t* findStartCode(const uint8_t* p, const uint8_t* end);

bool isVideoKeyFrame(const AVData* data);

// Extension after the last dot; "pcm" maps to "s16le"; empty without a dot.
std::string getFormatName(const std::string& file_name);

// Fills header with the parameter sets at the head of a video key frame
// (VP8: the 7 bytes after the frame tag). -1 when data is not a key frame.
int getCodecHeader(std::string& header, const AVData* data);

// True when data is a key frame whose head differs from a non-empty header.
bool isCodecHeaderChanged(const std::string& header, const AVData* data);

}  // namespace Corvel2
}  // namespace tavro
