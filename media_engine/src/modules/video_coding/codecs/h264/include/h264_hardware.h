// Hardware codec probes: this system has no hardware H.264/H.265 codecs.
#pragma once

namespace TavroRTC {

class VideoDecoder;

VideoDecoder* CreateH264HardwareDecoder();
bool IsH264HardwareEncoderAvailable();
bool IsH265HardwareEncoderAvailable();
bool IsH264HardwareDecoderAvailable();
bool IsH265HardwareDecoderAvailable();

}  // namespace TavroRTC
