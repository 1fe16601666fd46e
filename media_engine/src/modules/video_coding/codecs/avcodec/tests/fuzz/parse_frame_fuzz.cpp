// libFuzzer entry for the H.264 frame parser and the rewrite of the encoder
// side. Built by the fuzz preset and run for a bounded time, e.g.
//   scripts/fuzz (or build/fuzz/.../video_avcodec_parse_frame_fuzz -max_total_time=60)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/avcodec/parser_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // Exact-size copy so any read past the input trips the sanitizer.
  const std::vector<uint8_t> in(data, data + size);
  TavroRTC::ParserH264 parser;
  parser.SetTargetWidth(320);
  parser.SetTargetHeight(176);
  const uint8_t payload[3] = {0, 0, 1};
  parser.SetSeiPayload(payload, sizeof(payload), 100);
  parser.SetSeiPayload(payload, sizeof(payload), 101);
  parser.ParseFrame(in.data(), static_cast<int>(in.size()));
  // A tight buffer sometimes, so the capacity checks are reached too.
  const size_t capacity = (size % 3 == 0) ? size / 2 : size + 4004;
  std::vector<uint8_t> out(capacity);
  parser.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), in.data(),
                      static_cast<uint32_t>(in.size()), 7, (size & 1) != 0);
  parser.SplitNalUnits(in.data(), static_cast<int>(in.size()));
  for (int i = 0; i < parser.NalUnitCount(); ++i) {
    if (uint64_t{parser.NalUnitOffset(i)} + parser.NalUnitLength(i) > size) __builtin_trap();
  }
  uint8_t taken[1024];
  parser.TakeSeiPayload(taken, sizeof(taken), 100);
  parser.TakeSeiPayload(taken, sizeof(taken), 101);
  parser.PictureWidth();
  parser.isSliceExist();
  return 0;
}
