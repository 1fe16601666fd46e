#include "modules/video_coding/codecs/h264/include/h264_hardware.h"

namespace TavroRTC {

VideoDecoder* CreateH264HardwareDecoder() { return nullptr; }
bool IsH264HardwareEncoderAvailable() { return false; }
bool IsH265HardwareEncoderAvailable() { return false; }
bool IsH264HardwareDecoderAvailable() { return false; }
bool IsH265HardwareDecoderAvailable() { return false; }

}  // namespace TavroRTC
