// Feeds arbitrary access units to the decoder wrapper; the first byte picks
// H.264 or H.265. Both decoders persist, so state carries across inputs.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

#include "modules/video_coding/codecs/h264/include/avc_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AvcDecoderHandle* h264 = [] {
    av_log_set_level(AV_LOG_QUIET);
    return initAvcDecoder(0x48323634);
  }();
  static AvcDecoderHandle* hevc = initAvcDecoder(0x48455643);
  if (size < 2 || size > (1u << 20)) return 0;
  AvcDecodedPicture picture{};
  AvcDecoderHandle* handle = (data[0] & 1) ? hevc : h264;
  if (decodeOneAvcFrame(handle, data + 1, static_cast<int32_t>(size - 1), &picture) == 1) {
    // Touch the last row of every plane: the record must describe real memory.
    volatile uint8_t sink = 0;
    const int rows = (picture.height + 1) / 2;
    sink ^= picture.planeY[(picture.height - 1) * picture.strideY + picture.width - 1];
    sink ^= picture.planeU[(rows - 1) * picture.strideU + (picture.width + 1) / 2 - 1];
    sink ^= picture.planeV[(rows - 1) * picture.strideV + (picture.width + 1) / 2 - 1];
    (void)sink;
  }
  return 0;
}
