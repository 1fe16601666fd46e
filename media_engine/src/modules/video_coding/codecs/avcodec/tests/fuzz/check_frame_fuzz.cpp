// libFuzzer entry for the receiver's frame check: the input is a sequence of
// frames separated by DE AD BE EF, checked in order by one H.264 and one
// H.265 parser so the picture buffers, the POC history and the SEI stores
// carry across frames. Every fourth frame is also rewritten.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "modules/video_coding/codecs/avcodec/parser_h265.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const uint8_t kMarker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  TavroRTC::ParserH264 parser;
  TavroRTC::ParserH265 parser265(size % 2 == 0 ? 0 : 1);
  parser265.SetTargetWidth(static_cast<int>(size % 97) * 8);
  parser265.SetTargetHeight(static_cast<int>(size % 89) * 8);
  size_t begin = 0;
  uint32_t id = 1;
  while (begin <= size) {
    size_t end = begin;
    while (end + 4 <= size && !(data[end] == kMarker[0] && data[end + 1] == kMarker[1] &&
                                data[end + 2] == kMarker[2] && data[end + 3] == kMarker[3])) {
      ++end;
    }
    if (end + 4 > size) end = size;
    const std::vector<uint8_t> frame(data + begin, data + end);
    const uint32_t fallback = frame.empty() ? 0 : frame.back() % 4;
    const int length = static_cast<int>(frame.size());
    parser.CheckFrame(frame.data(), length, id, fallback == 0 ? 0 : id - 1);
    parser265.CheckFrame(frame.data(), length, id, 0);
    ++id;
    parser.AllSlicesDecodable();
    parser.FirstReferenceFrameId();
    uint8_t taken[1024];
    parser.TakeSeiPayload(taken, sizeof(taken), 101);
    parser265.TakeSeiPayload(taken, sizeof(taken), 100);
    parser265.LastPoc();
    parser265.PictureWidth();
    if (id % 7 == 0) parser.ResetDpb();
    if (id % 4 == 0) {
      parser265.SetSeiPayload(taken, 5, 101);
      std::vector<uint8_t> out(frame.size() + 64);
      parser265.RewriteFrame(out.data(), static_cast<uint32_t>(out.size()), frame.data(),
                             static_cast<uint32_t>(frame.size()), id, false);
    }
    begin = end + 4;
  }
  return 0;
}
